// Golden digests of the kernels and the calibration stage over fixed
// signals: the same digests hold on x86-64 and on ARM.
#include <gtest/gtest.h>

#include <vector>

#include "signals.h"
#include "tavrorec_miccal.h"

namespace {

using namespace miccaltest;

// Constant signals at both ends of the 16-bit range press on saturation, and silence shows whether
// the filters make output of their own. The order and lengths feed the digests, so changing either
// changes the expected values.
std::vector<std::vector<int16_t>> goldenSignals() {
    return {noise(4096, 1), std::vector<int16_t>(4096, 32767), std::vector<int16_t>(4096, -32768),
            std::vector<int16_t>(4096, 0), sine(4096, 48.0, 30000.0), sine(4096, 7.3, 32767.0), bursts(4096, 2)};
}

TEST(MicCalGolden, Kernels) {
    tavrotest::Digest d;
    const int32_t sets[][5] = {
        {1073741824, 0, 0, 0, 0},
        {1063849116, -2127698232, 1063849116, 2127607086, -1054047555},
        {2147483647, -2147483647, 1073741824, 2000000000, -1000000000},  // unstable on purpose
    };
    for (const auto &sig : goldenSignals()) {
        for (const auto &c : sets) {
            std::vector<int16_t> x = sig;
            int32_t st[5] = {};
            Mevo_BQ_narrow_sh2sh(x.data(), static_cast<int>(x.size() / 2), c, st);
            // The mono call reuses st and starts at an odd offset, so it carries on from the
            // stereo state and runs over a mix of filtered left and untouched right values.
            Mevo_BQ_narrow_sh2sh_m(x.data() + 1, 1000, c, st);
            d.add(x.data(), x.size());
            d.add(st, 5);
        }
        for (int K : {1, 16, 128, 512}) {
            auto h = noise(static_cast<size_t>(K), static_cast<uint32_t>(K));
            std::vector<int16_t> x = sig, hist(512, 0);
            // This filters the right channel, indices 1, 3 and so on up to 2999. The mono call
            // then covers indices 0 to 999 with the same history, so the order of the two calls
            // matters to the digest.
            FIRFilterExe(x.data() + 1, 1500, K, h.data(), hist.data());
            FIRFilterExe_m(x.data(), 1000, K, h.data(), hist.data());
            d.add(x.data(), x.size());
            d.add(hist.data(), hist.size());
        }
    }
    EXPECT_DIGEST(d, "321f9a1f19136c49");
}

TEST(MicCalGolden, Stage) {
    tavrotest::Digest d;
    std::vector<int16_t> firL(7 * 128), firR(7 * 128);
    const auto nl = noise(firL.size(), 5), nr = noise(firR.size(), 6);
    for (size_t i = 0; i < firL.size(); ++i) { firL[i] = static_cast<int16_t>(nl[i] / 64); firR[i] = static_cast<int16_t>(nr[i] / 64); }
    // The left FIR is close to a pass-through. The right one mainly delays by three samples and
    // scales by 12000 / 16384, about 0.73, so swapped channels would show.
    for (int k = 0; k < 7; ++k) { firL[static_cast<size_t>(k * 128)] = 16384; firR[static_cast<size_t>(k * 128 + 3)] = 12000; }
    std::vector<int32_t> sec(40);
    for (int k = 0; k < 8; ++k) for (int w = 0; w < 5; ++w) sec[static_cast<size_t>(5 * k + w)] = kHighPass[w];
    std::vector<int16_t> frame(1024);
    for (int mode : {2, 1}) {
        // The 0 switches off the left channel's second section, so the two channels run different
        // chains.
        MicCalibrationInit(&micCalibstr, 1, 128, firL.data(), 1, 128, firR.data(),
                           1, sec.data(), 1, sec.data(), 0, sec.data(), 1, sec.data(), 1, sec.data(), 1, sec.data());
        MicCalibrationConfigAll(&micCalibstr, 0, 1024, static_cast<int16_t>(mode), frame.data());
        for (const auto &sig : goldenSignals()) {
            for (size_t f = 0; f + 1024 <= sig.size(); f += 1024) {
                // Each signal makes four frames, which use codes 0 to 3. The stage is not set up
                // again between signals, so filter state runs on from one to the next.
                MicCalibrationSamplingRateConfig(&micCalibstr, static_cast<int16_t>((f / 1024) % 7));
                std::copy(sig.begin() + static_cast<long>(f), sig.begin() + static_cast<long>(f) + 1024, frame.begin());
                MicCalibrationExe(&micCalibstr);
                d.add(frame.data(), frame.size());
            }
        }
    }
    EXPECT_DIGEST(d, "e8bbf84baf2d4aa9");
}

}  // namespace
