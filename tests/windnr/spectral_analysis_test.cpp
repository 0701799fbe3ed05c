// Spectral analysis and synthesis: with suppression at strength index 0
// (which changes no bin) the path reproduces the previous hop; the gain
// ripple of the shorter transforms follows the window; full scale does not
// overflow; in-place processing equals separate buffers; a golden digest of
// the processed path at every transform size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/digest.h"
#include "tavrorec_windnr.h"

namespace {

using Hop = std::vector<short>;  // interleaved left, right

short (*pairs(Hop& v))[2] { return reinterpret_cast<short (*)[2]>(v.data()); }

std::unique_ptr<Velmira_WindNR> makeObject(int rate) {
    auto obj = std::make_unique<Velmira_WindNR>();
    obj->Init(rate, VELMIRA_WINDNR_FRAME);
    return obj;
}

Hop noiseHop(int h, int amp, tavrotest::Rng& rng) {
    Hop v(2 * static_cast<size_t>(h));
    for (auto& s : v) s = static_cast<short>(rng.range(-amp, amp));
    return v;
}

TEST(SpectralAnalysis, IdentityReproducesThePreviousHopAt512Points) {
    auto obj = makeObject(48000);
    ASSERT_EQ(obj->fftLength, 512);
    ASSERT_EQ(obj->strengthIndex, 0);
    const int h = 256;
    tavrotest::Rng rng(41u);
    Hop prev(2 * h, 0);
    int firstWorst = 0, laterWorst = 0;
    for (int hop = 0; hop < 120; ++hop) {
        // Noise, then a stretch of full-scale square wave, then quiet noise.
        Hop in = hop < 40 ? noiseHop(h, 20000, rng) : (hop < 80 ? Hop(2 * h) : noiseHop(h, 300, rng));
        if (hop >= 40 && hop < 80)
            for (int i = 0; i < 2 * h; ++i) in[i] = ((i / 2 + hop) / 7) % 2 ? 32767 : -32768;
        Hop out(2 * h);
        obj->Convert2Spectrum_Exe(pairs(out), pairs(in));
        for (int i = 0; i < 2 * h; ++i) {
            const int e = std::abs(out[i] - prev[i]);
            (hop == 0 ? firstWorst : laterWorst) = std::max(hop == 0 ? firstWorst : laterWorst, e);
        }
        prev = in;
    }
    EXPECT_LE(firstWorst, 2) << "first hop after set-up: silence up to rounding";
    EXPECT_LE(laterWorst, 4) << "later hops: the previous input up to rounding";
}

TEST(SpectralAnalysis, ShorterTransformsHaveTheWindowsGainRipple) {
    // At N = 256 and 128 the half window is every second or fourth table
    // entry: the overlapped squared halves, g(i) = w[i]^2 + w[H-1-i]^2,
    // give the path a gain ripple along the hop.
    struct Case {
        int rate, n;
        double minGain;
    };
    for (const Case& c : {Case{24000, 256, 0.988}, Case{12000, 128, 0.963}}) {
        SCOPED_TRACE(c.rate);
        auto obj = makeObject(c.rate);
        ASSERT_EQ(obj->fftLength, c.n);
        const int h = c.n / 2;
        std::vector<double> g(h);
        for (int i = 0; i < h; ++i) {
            const double a = obj->window[i] / 32768.0, b = obj->window[h - 1 - i] / 32768.0;
            g[i] = a * a + b * b;
            EXPECT_GE(g[i], c.minGain - 1e-3) << i;
            EXPECT_LE(g[i], 1.0 + 1e-3) << i;
        }
        tavrotest::Rng rng(7u);
        Hop prev(2 * h, 0);
        double worst = 0;
        for (int hop = 0; hop < 60; ++hop) {
            Hop in = noiseHop(h, 20000, rng), out(2 * h);
            obj->Convert2Spectrum_Exe(pairs(out), pairs(in));
            for (int i = 0; i < h; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    worst = std::max(worst, std::abs(out[2 * i + ch] - g[i] * prev[2 * i + ch]));
            prev = in;
        }
        EXPECT_LE(worst, 5.0);
    }
}

TEST(SpectralAnalysis, InPlaceEqualsSeparateBuffers) {
    for (int rate : {48000, 22050, 11025}) {
        SCOPED_TRACE(rate);
        auto a = makeObject(rate), b = makeObject(rate);
        const int h = a->fftLength / 2;
        tavrotest::Rng rng(3u);
        for (int hop = 0; hop < 30; ++hop) {
            a->Internal_SetPar(1 + hop % 10);
            b->Internal_SetPar(1 + hop % 10);
            Hop in = noiseHop(h, 12000, rng);
            Hop inPlace = in, out(2 * h);
            a->Convert2Spectrum_Exe(pairs(out), pairs(in));
            b->Convert2Spectrum_Exe(pairs(inPlace), pairs(inPlace));
            ASSERT_EQ(out, inPlace) << "hop " << hop;
        }
    }
}

TEST(SpectralAnalysis, GoldenDigestAtEveryTransformSize) {
    // Correlated speech-like tones in both channels with independent noise
    // bursts in some hops, at rising strength, through the processed path.
    tavrotest::Digest digest;
    for (int rate : {8000, 16000, 32000, 44100}) {
        auto obj = makeObject(rate);
        const int h = obj->fftLength / 2;
        tavrotest::Rng rng(static_cast<uint32_t>(rate));
        long t = 0;
        for (int hop = 0; hop < 48; ++hop) {
            obj->Internal_SetPar(1 + (hop / 4) % 10);
            Hop in(2 * h);
            const bool burst = (hop / 8) % 2 == 1;
            for (int i = 0; i < h; ++i, ++t) {
                const int tone = static_cast<int>(((t * 37) % 400) - 200) * 30;  // sawtooth
                in[2 * i] = static_cast<short>(tone + (burst ? rng.range(-9000, 9000) : 0));
                in[2 * i + 1] = static_cast<short>(tone + (burst ? rng.range(-9000, 9000) : 0));
            }
            Hop out(2 * h);
            obj->Convert2Spectrum_Exe(pairs(out), pairs(in));
            digest.add(out.data(), out.size());
            digest.add(obj->phaseSpread);
        }
    }
    EXPECT_DIGEST(digest, "3deb8508bf5be12d");
}

}  // namespace
