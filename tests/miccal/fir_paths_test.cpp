// The vector FIR kernels against the portable kernel: same output bytes,
// same history, same untouched samples of the other channel, for every
// filter length class (1..512, padded and unpadded), blocks shorter than the
// filter and not whole vectors, full-range data whose sums wrap, and
// streams of calls that carry the history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kernel_tables.h"
#include "common/simd_paths.h"
#include "miccal/fir_internal.h"
#include "miccal/miccal_kernels.h"
#include "signals.h"
#include "tavrorec_miccal.h"

// Every kernel of the struct has its parity test in this program (the FIRs here, the biquads and stereo sections in biquad_paths_test.cpp, the mirror cascades in mirror_cascade_test.cpp):
// a kernel added to the struct fails here until its test is written.
static_assert(sizeof(tavro::miccal::Kernels) == 9 * sizeof(void *), "a kernel without a parity test");

namespace {

using tavro::miccal::FirFn;
using tavro::simd::Level;

struct Kernel {
    std::string name;
    Level level;
    FirFn interleaved, contiguous;
};

// The FIR kernels the calibration's tables set at the levels this
// processor runs.
std::vector<Kernel> vectorKernels() {
    namespace mc = tavro::miccal;
    const auto il = tavrotest::tableKernels(mc::kernelsFor, &mc::Kernels::firInterleaved);
    const auto co = tavrotest::tableKernels(mc::kernelsFor, &mc::Kernels::firContiguous);
    EXPECT_EQ(il.size(), co.size()) << "every level with an interleaved FIR has a contiguous one";
    std::vector<Kernel> out;
    for (size_t i = 0; i < il.size() && i < co.size(); ++i) {
        EXPECT_EQ(il[i].level, co[i].level);
        out.push_back({il[i].name, il[i].level, il[i].fn, co[i].fn});
    }
    return out;
}

enum class Data { Random, FullScale, Extreme };

std::vector<int16_t> values(size_t n, Data d, uint32_t seed) {
    tavrotest::Rng r(seed);
    std::vector<int16_t> v(n);
    for (auto &s : v) {
        switch (d) {
            case Data::Random: s = static_cast<int16_t>(r.sample() / 4); break;
            case Data::FullScale: s = r.sample(); break;
            // The corners: every product is +-2^30 or 2^30 - 2^15, so the
            // sums wrap many times over a long filter.
            case Data::Extreme: s = (r.next() & 1) ? -32768 : 32767; break;
        }
    }
    return v;
}

// One call of each kernel from the same buffer and history; compares the
// whole interleaved buffer (so the other channel must be untouched) and the
// whole history array.
void expectSameCall(const Kernel &k, bool stereo, int n, int K, const std::vector<int16_t> &h,
                    const std::vector<int16_t> &buf, const std::vector<int16_t> &hist) {
    std::vector<int16_t> a = buf, b = buf, ha = hist, hb = hist;
    if (stereo) {
        tavro::miccal::firInterleavedPortable(a.data(), n, K, h.data(), ha.data());
        k.interleaved(b.data(), n, K, h.data(), hb.data());
    } else {
        tavro::miccal::firContiguousPortable(a.data(), n, K, h.data(), ha.data());
        k.contiguous(b.data(), n, K, h.data(), hb.data());
    }
    ASSERT_EQ(a, b) << k.name << (stereo ? " stereo" : " mono") << " n=" << n << " K=" << K;
    ASSERT_EQ(ha, hb) << k.name << " history, n=" << n << " K=" << K;
}

TEST(FirPaths, EveryLengthAndBlockAgreesWithPortable) {
    std::vector<int> lengths;
    for (int K = 1; K <= 40; ++K) lengths.push_back(K);
    for (int K : {47, 48, 63, 64, 65, 100, 127, 128, 129, 255, 256, 257, 300, 495, 496, 497, 511, 512})
        lengths.push_back(K);
    const int blocks[] = {0, 1, 2, 3, 5, 7, 9, 15, 17, 33, 255, 256, 257, 515};
    for (const Kernel &k : vectorKernels()) {
        for (Data d : {Data::Random, Data::FullScale, Data::Extreme}) {
            for (int K : lengths) {
                const auto h = values(static_cast<size_t>(K), d, 7u * static_cast<uint32_t>(K) + 1u);
                const auto hist = values(512, d, 11u * static_cast<uint32_t>(K) + 3u);
                for (int n : blocks) {
                    if (K > 100 && n < 255 && n % 2 == 0) continue;  // enough short blocks
                    const auto buf = values(2 * static_cast<size_t>(n) + 2, d, static_cast<uint32_t>(n * 613 + K));
                    expectSameCall(k, true, n, K, h, buf, hist);
                    expectSameCall(k, false, n, K, h, buf, hist);
                }
            }
        }
    }
}

// Arguments the kernels refuse leave buffer and history as they are.
TEST(FirPaths, RefusedArgumentsTouchNothing) {
    const auto h = values(513, Data::FullScale, 5);
    const auto hist = values(512, Data::FullScale, 6);
    const auto buf = values(64, Data::FullScale, 8);
    for (const Kernel &k : vectorKernels()) {
        expectSameCall(k, true, 16, 0, h, buf, hist);
        expectSameCall(k, true, 16, 513, h, buf, hist);
        expectSameCall(k, false, -1, 8, h, buf, hist);
    }
}

// A stream cut into calls of changing length, the history carried from call
// to call: every kernel and the exported names at every level give the
// portable stream.
TEST(FirPaths, StreamsOfCallsAgreeAtEveryLevel) {
    tavrotest::LevelGuard guard;
    const size_t n = 4800;
    for (int K : {3, 31, 128, 512}) {
        for (Data d : {Data::Random, Data::Extreme}) {
            const auto h = values(static_cast<size_t>(K), d, 90u + static_cast<uint32_t>(K));
            const auto input = values(2 * n, d, 91u + static_cast<uint32_t>(K));
            auto run = [&](bool stereo, auto call) {
                std::vector<int16_t> buf = input, hist(512, 0);
                tavrotest::Rng r(static_cast<uint32_t>(K) + 17u);
                for (size_t pos = 0; pos < n;) {
                    size_t len = static_cast<size_t>(r.range(0, 2 * K + 20));
                    if (len > n - pos) len = n - pos;
                    call(stereo ? buf.data() + 2 * pos : buf.data() + pos, static_cast<int>(len), hist.data(), stereo);
                    pos += len;
                }
                buf.insert(buf.end(), hist.begin(), hist.end());
                return buf;
            };
            for (bool stereo : {true, false}) {
                const auto want = run(stereo, [&](int16_t *x, int len, int16_t *hs, bool s) {
                    (s ? tavro::miccal::firInterleavedPortable : tavro::miccal::firContiguousPortable)(
                        x, len, K, h.data(), hs);
                });
                for (Level l : tavrotest::runnableLevels()) {
                    tavro::simd::setLevel(l);
                    const auto got = run(stereo, [&](int16_t *x, int len, int16_t *hs, bool s) {
                        (s ? FIRFilterExe : FIRFilterExe_m)(x, len, K, h.data(), hs);
                    });
                    EXPECT_EQ(got, want) << tavro::simd::levelName(l) << " K=" << K << (stereo ? " stereo" : " mono");
                }
            }
        }
    }
}

}  // namespace
