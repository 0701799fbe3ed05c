// The other forms of the calibration biquad against the portable section:
// the one-channel vector sections behind the exported names, and the pair
// kernels that run both channels of an interleaved buffer together. Same
// output bytes and state slots on random, full-scale and extreme data
// (accumulators that wrap, outputs that saturate, any state), for blocks of
// every small length and streams of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/kernel_tables.h"
#include "common/simd_paths.h"
#include "miccal/biquad_internal.h"
#include "miccal/miccal_kernels.h"
#include "miccal/stereo_sections.h"
#include "signals.h"
#include "tavrorec_miccal.h"

namespace {

using tavro::miccal::BiquadCascadeFn;
using tavro::miccal::BiquadChain;
using tavro::miccal::BiquadPairFn;
using tavro::simd::Level;

struct PairKernel {
    const char *name;
    Level level;  // Portable: runs everywhere
    BiquadPairFn fn;
};

std::vector<PairKernel> pairKernels() {
    std::vector<PairKernel> all = {
        {"scalar pair", Level::Portable, tavro::miccal::biquadPairScalar},
    };
    std::vector<PairKernel> out;
    for (const auto &k : all)
        if (tavro::simd::supported(k.level)) out.push_back(k);
    return out;
}

struct Section {
    int32_t coef[5];
    int32_t state[5];
};

// Coefficient sets: the usual high-pass, pass-through, and random words of
// the full 32-bit range (sums that wrap the 64-bit accumulator only with
// states near the limits; outputs that saturate often).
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

std::vector<int16_t> samples(size_t n, uint32_t kind, tavrotest::Rng &r) {
    std::vector<int16_t> v(n);
    for (auto &s : v) s = kind % 4 == 3 ? ((r.next() & 1) ? -32768 : 32767) : r.sample();
    return v;
}

TEST(BiquadPaths, PairKernelsAgreeWithTwoPortableSections) {
    tavrotest::Rng r(2024);
    for (const PairKernel &k : pairKernels()) {
        for (uint32_t kind = 0; kind < 40; ++kind) {
            const Section L = section(kind, r), R = section(kind + 1, r);
            for (int n : {-1, 0, 1, 2, 3, 7, 64, 255}) {
                const auto buf = samples(2 * static_cast<size_t>(n > 0 ? n : 1) + 2, kind, r);
                std::vector<int16_t> a = buf, b = buf;
                Section la = L, ra = R, lb = L, rb = R;
                tavro::miccal::biquadPairPortable(a.data(), n, la.coef, la.state, ra.coef, ra.state);
                k.fn(b.data(), n, lb.coef, lb.state, rb.coef, rb.state);
                ASSERT_EQ(a, b) << k.name << " kind " << kind << " n=" << n;
                ASSERT_EQ(0, std::memcmp(la.state, lb.state, sizeof la.state)) << k.name << " left state";
                ASSERT_EQ(0, std::memcmp(ra.state, rb.state, sizeof ra.state)) << k.name << " right state";
            }
        }
    }
}

// The exported one-channel sections at every level this machine runs
// against the portable section, stereo (the other channel untouched) and
// mono, over a stream of calls of changing length.
TEST(BiquadPaths, ExportedSectionsAgreeAtEveryLevel) {
    tavrotest::LevelGuard guard;
    for (uint32_t kind = 0; kind < 20; ++kind) {
        tavrotest::Rng r(kind + 7);
        const Section s = section(kind, r);
        const auto input = samples(2 * 3000, kind, r);
        for (bool stereo : {true, false}) {
            auto run = [&](tavro::miccal::BiquadFn fn) {
                std::vector<int16_t> buf = input;
                Section st = s;
                tavrotest::Rng len(kind + 99);
                for (size_t pos = 0; pos < 3000;) {
                    const size_t l = std::min<size_t>(static_cast<size_t>(len.range(1, 300)), 3000 - pos);
                    fn(buf.data() + (stereo ? 2 : 1) * pos, static_cast<int>(l), st.coef, st.state);
                    pos += l;
                }
                buf.insert(buf.end(), reinterpret_cast<const int16_t *>(st.state),
                           reinterpret_cast<const int16_t *>(st.state) + 10);
                return buf;
            };
            const auto want = run(stereo ? tavro::miccal::biquadInterleavedPortable
                                         : tavro::miccal::biquadContiguousPortable);
            for (Level l : tavrotest::runnableLevels()) {
                tavro::simd::setLevel(l);
                EXPECT_EQ(run(stereo ? Mevo_BQ_narrow_sh2sh : Mevo_BQ_narrow_sh2sh_m), want)
                    << tavro::simd::levelName(l) << " kind " << kind << (stereo ? " stereo" : " mono");
            }
        }
    }
}

struct CascadeKernel {
    std::string name;
    Level level;
    BiquadCascadeFn fn;
};

// The scalar pair's cascade, then every cascade kernel the calibration's
// tables set at the levels this processor runs.
std::vector<CascadeKernel> cascadeKernels() {
    namespace mc = tavro::miccal;
    std::vector<CascadeKernel> out = {{"scalar cascade", Level::Portable, mc::biquadCascadeScalar}};
    for (const auto &k : tavrotest::tableKernels(mc::kernelsFor, &mc::Kernels::biquadCascade))
        out.push_back({k.name + " cascade", k.level, k.fn});
    return out;
}

// Three sections per channel; a chain of the first `count` of them.
struct Chains {
    Section sec[2][3];
    BiquadChain chain(int ch, int count) {
        BiquadChain c{};
        c.count = count;
        for (int s = 0; s < count; ++s) {
            c.coef[s] = sec[ch][s].coef;
            c.state[s] = sec[ch][s].state;
        }
        return c;
    }
};

// Every pair of chain lengths (0 to 3 sections per channel), on random,
// full-scale and extreme sections, for block lengths around the cascade's
// start-up and wind-down and for streams of calls of changing length: the
// bytes and every state slot of the portable sections.
TEST(BiquadPaths, CascadeKernelsAgreeWithPortableSections) {
    for (const CascadeKernel &k : cascadeKernels()) {
        for (uint32_t kind = 0; kind < 30; ++kind) {
            tavrotest::Rng r(kind * 31u + 5u);
            Chains init;
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 3; ++s) init.sec[ch][s] = section(kind + static_cast<uint32_t>(3 * ch + s), r);
            for (int countL = 0; countL <= 3; ++countL) {
                for (int countR = 0; countR <= 3; ++countR) {
                    // Single calls of every short length, then one stream.
                    // (Every length to 41 covers the kernels' lags and blocks of
                    // four steps with each remainder.)
                    std::vector<int> lengths = {-1, 0};
                    for (int n = 1; n <= 41; ++n) lengths.push_back(n);
                    for (int n : {63, 64, 65, 255, 512, 513}) lengths.push_back(n);
                    for (int stream = 0; stream < 2; ++stream) {
                        Chains a = init, b = init;
                        const auto input = samples(2 * 2000, kind, r);
                        std::vector<int16_t> xa = input, xb = input;
                        tavrotest::Rng len(kind + 3u);
                        size_t pos = 0;
                        for (size_t call = 0; pos < 1900; ++call) {
                            int n;
                            if (stream == 0) {
                                if (call >= lengths.size()) break;
                                n = lengths[call];
                                pos = 0;
                                a = init;
                                b = init;
                                xa = input;
                                xb = input;
                            } else {
                                n = len.range(1, 100);
                            }
                            tavro::miccal::biquadCascadePortable(xa.data() + 2 * pos, n, a.chain(0, countL),
                                                                 a.chain(1, countR));
                            k.fn(xb.data() + 2 * pos, n, b.chain(0, countL), b.chain(1, countR));
                            ASSERT_EQ(xa, xb) << k.name << " kind " << kind << " chains " << countL << "," << countR
                                              << " n=" << n << " at " << pos;
                            for (int ch = 0; ch < 2; ++ch)
                                for (int s = 0; s < 3; ++s)
                                    ASSERT_EQ(0, std::memcmp(a.sec[ch][s].state, b.sec[ch][s].state,
                                                             sizeof a.sec[ch][s].state))
                                        << k.name << " kind " << kind << " chains " << countL << "," << countR
                                        << " n=" << n << " state of channel " << ch << " section " << s;
                            if (stream == 1) pos += static_cast<size_t>(n);
                        }
                    }
                }
            }
        }
    }
}

// The stereo sections the calibration offers (one section, two in a row),
// every kernel the tables set, against the portable ones: each channel
// with its own coefficient set, or both with one (the record stage's
// use), on random, full-scale and extreme sections, for every length
// around the kernels' lags and blocks and for streams of calls; bytes and
// every state slot.
TEST(BiquadPaths, StereoSectionKernelsAgreeWithPortableSections) {
    namespace mc = tavro::miccal;
    const auto one = tavrotest::tableKernels(mc::kernelsFor, &mc::Kernels::stereoSection);
    const auto two = tavrotest::tableKernels(mc::kernelsFor, &mc::Kernels::stereoSections);
    std::vector<int> lengths;
    for (int n = 1; n <= 41; ++n) lengths.push_back(n);
    for (int n : {63, 64, 65, 255, 512, 513}) lengths.push_back(n);
    for (uint32_t kind = 0; kind < 30; ++kind) {
        tavrotest::Rng r(kind * 17u + 3u);
        Section init[2][2];  // [section][channel]
        for (int u = 0; u < 2; ++u)
            for (int ch = 0; ch < 2; ++ch) init[u][ch] = section(kind + static_cast<uint32_t>(2 * u + ch), r);
        const bool shared = kind % 3 == 2;  // one coefficient set on both channels
        const auto input = samples(2 * 1200, kind, r);
        for (int sections : {1, 2}) {
            auto run = [&](auto fn, std::vector<int16_t> &x, Section (&sec)[2][2], int pos, int n) {
                auto biquad = [&](int u) {
                    return mc::StereoBiquad{{sec[u][0].coef, shared ? sec[u][0].coef : sec[u][1].coef},
                                            {sec[u][0].state, sec[u][1].state}};
                };
                if constexpr (std::is_same_v<decltype(fn), mc::StereoSectionFn>) {
                    fn(x.data() + 2 * pos, n, biquad(0));
                } else {
                    fn(x.data() + 2 * pos, n, biquad(0), biquad(1));
                }
            };
            auto check = [&](auto portable, const auto &kernels) {
                for (const auto &k : kernels) {
                    for (int stream = 0; stream < 2; ++stream) {
                        Section a[2][2], b[2][2];
                        std::memcpy(a, init, sizeof a);
                        std::memcpy(b, init, sizeof b);
                        std::vector<int16_t> xa = input, xb = input;
                        tavrotest::Rng len(kind + 11u);
                        int pos = 0;
                        for (size_t call = 0; stream == 0 ? call < lengths.size() : pos < 1100; ++call) {
                            int n = stream == 0 ? lengths[call] : len.range(1, 100);
                            if (stream == 0) {
                                std::memcpy(a, init, sizeof a);
                                std::memcpy(b, init, sizeof b);
                                xa = xb = input;
                            }
                            run(portable, xa, a, pos, n);
                            run(k.fn, xb, b, pos, n);
                            ASSERT_EQ(xa, xb) << k.name << " " << sections << " sections, kind " << kind << " n=" << n
                                              << " at " << pos;
                            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << k.name << " " << sections
                                                                      << " sections, state, kind " << kind << " n=" << n;
                            if (stream == 1) pos += n;
                        }
                    }
                }
            };
            if (sections == 1) {
                check(mc::StereoSectionFn{mc::stereoSectionPortable}, one);
            } else {
                check(mc::StereoSectionsFn{mc::stereoSectionsPortable}, two);
            }
        }
    }
}

// The stereo sections' entries at every level this machine runs: the
// one-channel section's counts (below 1 pair one pair, below 0 none), each
// channel with its own section.
TEST(BiquadPaths, StereoSectionEntriesKeepTheSectionCounts) {
    namespace mc = tavro::miccal;
    tavrotest::LevelGuard guard;
    tavrotest::Rng r(91);
    Section init[2][2];
    for (int u = 0; u < 2; ++u)
        for (int ch = 0; ch < 2; ++ch) init[u][ch] = section(static_cast<uint32_t>(2 * u + ch + 1), r);
    const auto input = samples(8, 0, r);
    auto biquad = [](Section (&sec)[2][2], int u) {
        return mc::StereoBiquad{{sec[u][0].coef, sec[u][1].coef}, {sec[u][0].state, sec[u][1].state}};
    };
    for (int n : {-1, 0, 1, 3}) {
        for (int sections : {1, 2}) {
            Section want[2][2];
            std::memcpy(want, init, sizeof want);
            std::vector<int16_t> expected = input;
            for (int u = 0; u < sections; ++u)
                for (int ch = 0; ch < 2; ++ch)
                    mc::biquadInterleavedPortable(expected.data() + ch, n, want[u][ch].coef, want[u][ch].state);
            for (Level l : tavrotest::runnableLevels()) {
                tavro::simd::setLevel(l);
                Section got[2][2];
                std::memcpy(got, init, sizeof got);
                std::vector<int16_t> x = input;
                if (sections == 1) {
                    mc::stereoSection(x.data(), n, biquad(got, 0));
                } else {
                    mc::stereoSections(x.data(), n, biquad(got, 0), biquad(got, 1));
                }
                EXPECT_EQ(x, expected) << tavro::simd::levelName(l) << " n=" << n << " " << sections << " sections";
                EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << tavro::simd::levelName(l) << " n=" << n;
            }
        }
    }
}

}  // namespace
