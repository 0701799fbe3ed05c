// Spectral analysis and synthesis: with suppression at strength index 0
// (which changes no bin) the path reproduces the previous hop; the gain
// ripple of the shorter transforms follows the window; full scale does not
// overflow; in-place processing equals separate buffers; a golden digest of
// the processed path at every transform size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Low-frequency band noise: white noise through a one-pole low-pass
// (corner near 1 kHz at 48 kHz) minus a slower one (near 120 Hz), so that
// little of it falls into the four lowest bins, which the low-bin cut
// attenuates whatever the channels hold.
struct LowNoise {
    tavrotest::Rng rng;
    int64_t fast[2] = {0, 0}, slow[2] = {0, 0};
    explicit LowNoise(uint32_t seed) : rng(seed) {}
    short next(int ch) {
        const int64_t x = rng.range(-32768, 32767) * 256;
        fast[ch] += (x - fast[ch]) >> 3;
        slow[ch] += (x - slow[ch]) >> 6;
        const int64_t v = ((fast[ch] - slow[ch]) >> 8) * 2;
        return static_cast<short>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
};

TEST(SpectralAnalysis, IncoherentLowFrequencyNoiseIsSuppressedAndCoherentAudioKept) {
    for (bool independent : {true, false}) {
        SCOPED_TRACE(independent ? "independent channels" : "identical channels");
        auto obj = makeObject(48000);
        obj->Internal_SetPar(10);
        LowNoise noise(independent ? 61u : 62u);
        const int h = 256;
        Hop prev(2 * h, 0);
        double inEnergy = 0, outEnergy = 0;
        for (int hop = 0; hop < 120; ++hop) {
            Hop in(2 * h), out(2 * h);
            for (int i = 0; i < h; ++i) {
                in[2 * i] = noise.next(0);
                in[2 * i + 1] = independent ? noise.next(1) : in[2 * i];
            }
            obj->Convert2Spectrum_Exe(pairs(out), pairs(in));
            if (hop >= 20) {
                for (int i = 0; i < 2 * h; ++i) {
                    inEnergy += static_cast<double>(prev[i]) * prev[i];
                    outEnergy += static_cast<double>(out[i]) * out[i];
                }
            }
            prev = in;
        }
        ASSERT_GT(inEnergy, 0);
        const double lossDb = 10 * std::log10(inEnergy / std::max(outEnergy, 1.0));
        if (independent) {
            // The smoothed cross spectrum of independent channels still holds
            // about half the power, and the phase spread stays between the
            // 0.3 and 0.7 points: a partial cut of about 4 dB.
            EXPECT_GT(lossDb, 3.0) << "incoherent noise is attenuated";
        } else {
            // About 0.06 dB from the coherent bins plus the low-bin cut of
            // the little energy in bins 0..3.
            EXPECT_LT(lossDb, 1.0) << "coherent audio passes nearly unchanged";
            EXPECT_EQ(obj->phaseSpread, 0);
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
