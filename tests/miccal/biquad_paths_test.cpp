// The other forms of the calibration biquad against the portable section:
// the one-channel vector sections behind the exported names, and the pair
// kernels that run both channels of an interleaved buffer together. Same
// output bytes and state slots on random, full-scale and extreme data
// (accumulators that wrap, outputs that saturate, any state), for blocks of
// every small length and streams of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/simd_paths.h"
#include "miccal/biquad_internal.h"
#include "signals.h"
#include "tavrorec_miccal.h"

namespace {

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
#if defined(__ARM_NEON)
        {"neon pair", Level::Neon, tavro::miccal::biquadPairNeon},
#endif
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

}  // namespace
