// The mirror cascade: one chain of sections for an interleaved buffer
// whose two channels are equal. The portable one must be the two-channel
// portable cascade of the same chain on both channels (each channel's bytes
// and the state it leaves), and every kernel the tables set must be the
// portable one: same bytes in both channels, same state slots, nothing read
// from the left values and nothing written past the frame, on random,
// full-scale and extreme sections, for every short length around the
// kernels' lags and for streams of calls of changing length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/kernel_tables.h"
#include "common/simd_paths.h"
#include "miccal/miccal_kernels.h"
#include "miccal/mirror_cascade.h"
#include "signals.h"

namespace {

namespace mc = tavro::miccal;
using mc::BiquadChain;

struct Section {
    int32_t coef[5];
    int32_t state[5];
};

// The usual high-pass, pass-through, random words of the full range, and
// the extremes (accumulators that wrap, outputs that saturate, any state).
Section section(uint32_t kind, tavrotest::Rng &r) {
    Section s{};
    if (kind % 3 == 0) {
        std::memcpy(s.coef, miccaltest::kHighPass, sizeof s.coef);
    } else if (kind % 3 == 1) {
        std::memcpy(s.coef, miccaltest::kUnity, sizeof s.coef);
    } else {
        for (auto &c : s.coef) c = static_cast<int32_t>(r.next());
    }
    for (auto &v : s.state) v = kind % 2 ? static_cast<int32_t>(r.next()) : 0;
    if (kind % 5 == 4) {
        for (auto &v : s.state) v = (r.next() & 1) ? INT32_MIN : INT32_MAX;
        for (auto &c : s.coef) c = (r.next() & 1) ? INT32_MIN : INT32_MAX;
    }
    return s;
}

// The first count sections of sec as a chain.
BiquadChain chainOf(Section *sec, int count) {
    BiquadChain c{};
    c.count = count;
    for (int s = 0; s < count; ++s) {
        c.coef[s] = sec[s].coef;
        c.state[s] = sec[s].state;
    }
    return c;
}

// Pairs of equal values (full-scale extremes for some kinds).
std::vector<int16_t> mirrored(size_t pairs, uint32_t kind, tavrotest::Rng &r) {
    std::vector<int16_t> v(2 * pairs);
    for (size_t i = 0; i < pairs; ++i) {
        const int16_t s = kind % 4 == 3 ? ((r.next() & 1) ? -32768 : 32767) : r.sample();
        v[2 * i] = v[2 * i + 1] = s;
    }
    return v;
}

constexpr int kLengths[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 31, 64, 255, 512};
constexpr int16_t kSentinel = 0x5A5A;

}  // namespace

// The definition: each channel is what the two-channel portable cascade
// gives it, and both channels' states end as the right one's.
TEST(MirrorCascade, PortableIsTheTwoChannelCascadeOnBothChannels) {
    for (uint32_t kind = 0; kind < 20; ++kind) {
        tavrotest::Rng r(kind * 17u + 3u);
        Section init[3];
        for (int s = 0; s < 3; ++s) init[s] = section(kind + static_cast<uint32_t>(s), r);
        for (int count = 0; count <= 3; ++count) {
            for (int n : kLengths) {
                Section one[3], left[3], right[3];
                std::memcpy(one, init, sizeof one);
                std::memcpy(left, init, sizeof left);
                std::memcpy(right, init, sizeof right);
                std::vector<int16_t> a = mirrored(600, kind, r);
                std::vector<int16_t> b = a;
                mc::mirrorCascadePortable(a.data(), n, chainOf(one, count));
                mc::biquadCascadePortable(b.data(), n, chainOf(left, count), chainOf(right, count));
                ASSERT_EQ(a, b) << "kind " << kind << " sections " << count << " n " << n;
                for (int s = 0; s < 3; ++s) {
                    ASSERT_EQ(0, std::memcmp(one[s].state, right[s].state, sizeof one[s].state));
                    ASSERT_EQ(0, std::memcmp(left[s].state, right[s].state, sizeof left[s].state));
                }
            }
        }
    }
}

TEST(MirrorCascade, KernelsOfEveryLevelGiveThePortableBytes) {
    const auto kernels = tavrotest::tableKernels(mc::kernelsFor, &mc::Kernels::mirrorCascade);
    for (const auto &k : kernels) {
        // A level without a mirror cascade (null) computes such frames as
        // two channels; there is nothing of its own to compare.
        if (k.fn == nullptr) continue;
        for (uint32_t kind = 0; kind < 30; ++kind) {
            tavrotest::Rng r(kind * 31u + 5u);
            Section init[3];
            for (int s = 0; s < 3; ++s) init[s] = section(kind + static_cast<uint32_t>(s), r);
            for (int count = 0; count <= 3; ++count) {
                for (int stream = 0; stream < 2; ++stream) {
                    Section a[3], b[3];
                    std::memcpy(a, init, sizeof a);
                    std::memcpy(b, init, sizeof b);
                    const std::vector<int16_t> input = mirrored(2000, kind, r);
                    std::vector<int16_t> xa = input, xb = input;
                    // The kernel reads only the right values: the left ones
                    // of its copy are scrambled.
                    for (size_t i = 0; i < xb.size(); i += 2) xb[i] = static_cast<int16_t>(xb[i] ^ 0x1234);
                    xa.push_back(kSentinel);
                    xb.push_back(kSentinel);
                    tavrotest::Rng len(kind + 7u);
                    size_t pos = 0;
                    for (size_t call = 0; pos < 1900; ++call) {  // pos: pairs
                        int n;
                        if (stream == 0) {
                            if (call >= sizeof kLengths / sizeof kLengths[0]) break;
                            n = kLengths[call];
                        } else {
                            n = len.range(1, 100);
                        }
                        const size_t at = stream == 0 ? 0 : 2 * pos;  // values
                        if (stream == 0) {
                            std::memcpy(a, init, sizeof a);
                            std::memcpy(b, init, sizeof b);
                            xa.assign(input.begin(), input.end());
                            xa.push_back(kSentinel);
                            xb = xa;
                            for (size_t i = 0; i + 1 < xb.size(); i += 2) xb[i] = static_cast<int16_t>(xb[i] ^ 0x1234);
                        }
                        // Past the frame in xb: the pair after it, kept apart.
                        const size_t end = at + 2 * static_cast<size_t>(n < 1 ? 1 : n);
                        if (n >= 0 && end < xb.size() - 1) xb[end] = xa[end] = kSentinel;
                        mc::mirrorCascadePortable(xa.data() + at, n, chainOf(a, count));
                        k.fn(xb.data() + at, n, chainOf(b, count));
                        const size_t stop = n < 0 || count == 0 ? at : end;
                        for (size_t i = at; i < stop; ++i)
                            ASSERT_EQ(xa[i], xb[i]) << k.name << " kind " << kind << " sections " << count
                                                    << " n " << n << " value " << i;
                        if (n >= 0 && end < xb.size() - 1) {
                            ASSERT_EQ(xb[end], kSentinel) << "written past the frame";
                        }
                        for (int s = 0; s < 3; ++s)
                            ASSERT_EQ(0, std::memcmp(a[s].state, b[s].state, sizeof a[s].state))
                                << k.name << " kind " << kind << " sections " << count << " n " << n << " section " << s;
                        if (stream == 1) pos += static_cast<size_t>(n);
                    }
                }
            }
        }
    }
}

namespace {

// Mirrored frames for the silence test: random, all zero, zero but the
// first pair, zero but the last pair (the one the kernels' last steps
// filter), full-scale extremes.
std::vector<int16_t> mirroredFrame(size_t pairs, uint32_t shape, tavrotest::Rng &r) {
    std::vector<int16_t> v = mirrored(pairs, shape == 4 ? 3u : 0u, r);
    if (shape >= 1 && shape <= 3) {
        std::fill(v.begin(), v.end(), int16_t{0});
        const size_t at = shape == 2 ? 0 : pairs - 1;
        if (shape != 1) v[2 * at] = v[2 * at + 1] = static_cast<int16_t>(r.range(1, 3));
    }
    return v;
}

constexpr int kTrailLengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 17, 160, 511};

}  // namespace

// The definition of the mirror cascade with a trailing section: the
// two-channel portable cascade of the chain, the record stage's silence
// test of what it gives (every value of the frame zero), then the
// two-channel portable section on both channels with the same state in
// each slot.
TEST(MirrorCascadeTrail, PortableIsTheCascadeThenTheSilenceTestThenTheSection) {
    int silent = 0, heard = 0;
    for (uint32_t kind = 0; kind < 20; ++kind) {
        tavrotest::Rng r(kind * 13u + 1u);
        Section init[4];
        for (int s = 0; s < 4; ++s) init[s] = section(kind + static_cast<uint32_t>(s), r);
        for (int count = 0; count <= 3; ++count) {
            for (int n : kTrailLengths) {
                Section one[4], left[4], right[4];
                std::memcpy(one, init, sizeof one);
                std::memcpy(left, init, sizeof left);
                std::memcpy(right, init, sizeof right);
                std::vector<int16_t> a = mirroredFrame(static_cast<size_t>(n) + 1, kind % 5, r);
                std::vector<int16_t> b = a;
                const bool quiet = mc::mirrorCascadeTrailPortable(a.data(), a.data(), n, chainOf(one, count),
                                                                  one[count].coef, one[count].state);
                mc::biquadCascadePortable(b.data(), n, chainOf(left, count), chainOf(right, count));
                bool zero = true;
                for (int i = 0; i < 2 * n; ++i) zero = zero && b[static_cast<size_t>(i)] == 0;
                mc::biquadPairPortable(b.data(), n, left[count].coef, left[count].state, right[count].coef,
                                       right[count].state);
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " sections " << count << " n " << n);
                ASSERT_EQ(a, b);
                ASSERT_EQ(quiet, zero);
                (quiet ? silent : heard) += 1;
                for (int s = 0; s <= count; ++s) {
                    ASSERT_EQ(0, std::memcmp(one[s].state, right[s].state, sizeof one[s].state));
                    ASSERT_EQ(0, std::memcmp(left[s].state, right[s].state, sizeof left[s].state));
                }
            }
        }
    }
    EXPECT_GT(silent, 0);
    EXPECT_GT(heard, 0);
}

TEST(MirrorCascadeTrail, KernelsOfEveryLevelGiveThePortableBytesAndSilence) {
    const auto kernels = tavrotest::tableKernels(mc::kernelsFor, &mc::Kernels::mirrorCascadeTrail);
    int compared = 0;
    for (const auto &k : kernels) {
        // A level without one (null) runs the two stages apart.
        if (k.fn == nullptr) continue;
        for (uint32_t kind = 0; kind < 40; ++kind) {
            tavrotest::Rng r(kind * 29u + 11u);
            Section init[4];
            for (int s = 0; s < 4; ++s) init[s] = section(kind + static_cast<uint32_t>(s), r);
            for (int count = 0; count <= 3; ++count) {
                for (int n : kTrailLengths) {
                    Section a[4], b[4];
                    std::memcpy(a, init, sizeof a);
                    std::memcpy(b, init, sizeof b);
                    std::vector<int16_t> xa = mirroredFrame(static_cast<size_t>(n), kind % 5, r);
                    xa.push_back(kSentinel);
                    xa.push_back(kSentinel);
                    std::vector<int16_t> xb = xa;
                    // The kernel reads only the right values.
                    for (size_t i = 0; i < 2 * static_cast<size_t>(n); i += 2) xb[i] = static_cast<int16_t>(xb[i] ^ 0x1234);
                    const std::vector<int16_t> input = xb;
                    // Odd kinds write to a frame apart, which the kernel
                    // only writes, and leave the input as it is.
                    const bool apart = kind % 2 == 1;
                    std::vector<int16_t> yb(xb.size(), kSentinel);
                    for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) yb[i] = static_cast<int16_t>(r.next());
                    const bool qa = mc::mirrorCascadeTrailPortable(xa.data(), xa.data(), n, chainOf(a, count),
                                                                   a[count].coef, a[count].state);
                    const bool qb = k.fn(xb.data(), apart ? yb.data() : xb.data(), n, chainOf(b, count), b[count].coef,
                                         b[count].state);
                    SCOPED_TRACE(::testing::Message() << k.name << " kind " << kind << " sections " << count << " n " << n
                                                      << (apart ? " apart" : " in place"));
                    if (apart) {
                        ASSERT_EQ(xb, input) << "input written";
                        ASSERT_EQ(xa, yb) << "bytes differ or written past the frame";
                    } else {
                        ASSERT_EQ(xa, xb) << "bytes differ or written past the frame";
                    }
                    ASSERT_EQ(qa, qb) << "silence differs";
                    for (int s = 0; s <= count; ++s) ASSERT_EQ(0, std::memcmp(a[s].state, b[s].state, sizeof a[s].state));
                    ++compared;
                }
            }
        }
    }
    // NEON, SSE2 and AVX2 have the kernel: a run with one of them that
    // compared nothing has lost it.
    bool vectorLevel = false;
    for (tavro::simd::Level l : tavrotest::acceleratedLevels())
        vectorLevel = vectorLevel || l == tavro::simd::Level::Neon || l == tavro::simd::Level::Sse2 ||
                      l == tavro::simd::Level::Avx2;
    if (vectorLevel) {
        EXPECT_GT(compared, 0);
    }
}
