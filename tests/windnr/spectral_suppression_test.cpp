// Spectral suppression: the low-bin cut, the gain curve, the suppression
// amount with its reciprocal, the phase measurement and the phase spread,
// whole hops of identical, independent and silent channels, strength 0,
// set-up, and the bound of the phase-spread bins at every rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/digest.h"
#include "tavrorec_windnr.h"
#include "windnr/spectral_kernels_internal.h"

namespace {

using Spectrum = std::vector<ComplexInt>;

std::unique_ptr<Velmira_WindNR> makeObject(int rate) {
    auto obj = std::make_unique<Velmira_WindNR>();
    obj->Init(rate, VELMIRA_WINDNR_FRAME);
    return obj;
}

Spectrum randomSpectrum(tavrotest::Rng& rng, int amp) {
    Spectrum s(257);
    for (auto& c : s) c = {rng.range(-amp, amp), rng.range(-amp, amp)};
    return s;
}

int32_t amountOf(Velmira_WindNR& obj, int32_t p, ComplexInt c, int32_t prob) {
    int32_t g = -1;
    obj.SpectralProcessing_Suppression(&g, &p, &c, prob, 1);
    return g;
}

int32_t curveOf(Velmira_WindNR& obj, int32_t amount, int32_t strength) {
    int32_t g = -1;
    obj.SpectralProcessing_GainCurve(&g, &amount, strength, 1);
    return g;
}

constexpr int32_t kStrength1 = 18022, kStrength10 = 32768;

TEST(SpectralSuppression, LowBinCutFactorsByStrengthIndex) {
    const int32_t factors[11][2] = {{32768, 32768}, {30312, 31132}, {27856, 29496}, {25400, 27860},
                                    {22944, 26224}, {20488, 24588}, {18032, 22952}, {15576, 21316},
                                    {13120, 19680}, {10664, 18044}, {8208, 16408}};
    auto obj = makeObject(48000);
    for (int index = 0; index <= 10; ++index) {
        SCOPED_TRACE(index);
        // 32768 times a Q15 factor is the factor; the sign is kept.
        Spectrum s(257, ComplexInt{32768, -32768});
        s[4] = {1000, -1000};
        obj->SpectralProcessing_LowBinCut(s.data(), index);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s[k].re, factors[index][0]);
            EXPECT_EQ(s[k].im, -factors[index][0]);
        }
        EXPECT_EQ(s[3].re, factors[index][1]);
        EXPECT_EQ(s[3].im, -factors[index][1]);
        EXPECT_EQ(s[4].re, 1000) << "bins from 4 up are not cut";
    }
}

TEST(SpectralSuppression, GainCurveIsAQuarterCircleWithAFloor) {
    auto obj = makeObject(48000);
    // (amount, gain) at full strength.
    const int32_t points[][2] = {{0, 2048},   {791, 1911},  {792, 1910}, {1462, 1462},
                                 {1910, 791}, {2009, 224},  {2048, 2},   {81, 2034}};
    for (const auto& p : points) EXPECT_EQ(curveOf(*obj, p[0], kStrength10), p[1]) << p[0];
    // Non-increasing over the whole range, never below the floor 2, and
    // close to the circle x^2 + y^2 = 2048^2.
    int32_t last = 2048;
    for (int32_t x = 0; x <= 2048; ++x) {
        const int32_t y = curveOf(*obj, x, kStrength10);
        ASSERT_LE(y, last) << x;
        ASSERT_GE(y, 2) << x;
        const double r = std::hypot(x, y) / 2048.0;
        ASSERT_GT(r, 0.98) << x;
        ASSERT_LT(r, 1.05) << x;
        last = y;
    }
    // The strength scales the amount first; out may equal in.
    std::vector<int32_t> v = {2048, 2009, 0};
    obj->SpectralProcessing_GainCurve(v.data(), v.data(), kStrength1, 3);
    EXPECT_EQ(v[0], 1687);  // x = 1126
    EXPECT_EQ(v[1], 1701);  // x = 1104
    EXPECT_EQ(v[2], 2048);
}

TEST(SpectralSuppression, FullWindProbabilityGivesAnAmountNearUnity) {
    auto obj = makeObject(48000);
    // P = 2048: the noise estimate is the whole power whatever the cross
    // spectrum, so the amount is p times the reciprocal of p.
    int32_t lo = 4096, hi = -1, g10lo = 4096, g10hi = -1, g1lo = 4096, g1hi = -1;
    for (int32_t p = 9; p < 363648; p += (p < 5000 ? 1 : 7)) {
        const int32_t a = amountOf(*obj, p, ComplexInt{p / 3, -p / 5}, 2048);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
        const int32_t g10 = curveOf(*obj, a, kStrength10), g1 = curveOf(*obj, a, kStrength1);
        g10lo = std::min(g10lo, g10);
        g10hi = std::max(g10hi, g10);
        g1lo = std::min(g1lo, g1);
        g1hi = std::max(g1hi, g1);
    }
    EXPECT_EQ(lo, 2009);
    EXPECT_EQ(hi, 2048);
    EXPECT_EQ(g10lo, 2);
    EXPECT_EQ(g10hi, 224);
    EXPECT_EQ(g1lo, 1687);
    EXPECT_EQ(g1hi, 1701);
    // Above that the reciprocal r = t >> e drops low bits of t and the
    // amount falls: 363647 -> 2019 but 363648 -> 2008 (r from 182 to 181),
    // then lower, and 0 once r is 0; exact powers of two keep 2048.
    const int32_t beyond[][2] = {{363647, 2019},  {363648, 2008},  {363661, 2008},
                                 {6291456, 1920}, {25165824, 1536}, {67108864, 2048},
                                 {67108865, 2048}, {67141632, 0},   {100000000, 0}};
    for (const auto& b : beyond) EXPECT_EQ(amountOf(*obj, b[0], ComplexInt{0, 0}, 2048), b[1]) << b[0];
}

TEST(SpectralSuppression, AmountIsTheIncoherentShareAtZeroProbability) {
    auto obj = makeObject(48000);
    for (int32_t p : {9, 100, 5000, 123456, 300000}) {
        SCOPED_TRACE(p);
        // Fully coherent (cross equal to the power): D = 4 % of p.
        const int32_t coherent = amountOf(*obj, p, ComplexInt{p, 0}, 0);
        if (p >= 100) {
            EXPECT_GE(coherent, 78);
            EXPECT_LE(coherent, 82);
        }
        // The magnitude estimate ignores the cross spectrum's sign and angle
        // class (max and min of the absolute parts).
        EXPECT_EQ(amountOf(*obj, p, ComplexInt{0, -p}, 0), coherent);
        // No cross spectrum: everything is incoherent.
        EXPECT_GE(amountOf(*obj, p, ComplexInt{0, 0}, 0), 2009);
        // Half probability: about halfway between D and p.
        if (p >= 100) {
            const int32_t half = amountOf(*obj, p, ComplexInt{p, 0}, 1024);
            EXPECT_NEAR(half, (coherent + 2048) / 2, 25);
        }
        // A cross spectrum larger than the power leaves D at 0.
        EXPECT_EQ(amountOf(*obj, p, ComplexInt{2 * p, 2 * p}, 0), 0);
    }
    for (int32_t p : {-100, 0, 1, 8}) EXPECT_EQ(amountOf(*obj, p, ComplexInt{0, 0}, 2048), 0) << p;
}

TEST(SpectralSuppression, PhaseOfTheCrossSpectrumInEveryQuadrant) {
    auto obj = makeObject(48000);
    ASSERT_EQ(obj->lowBinCount, 42);
    // Left bin k at angle theta_k, right bin real: the cross spectrum
    // (left times conjugate right) has angle theta_k.
    const double pi = 3.14159265358979323846;
    Spectrum l(257, ComplexInt{0, 0}), r(257, ComplexInt{0, 0});
    std::vector<double> theta(42);
    for (int k = 0; k < 42; ++k) {
        theta[k] = -pi + (k + 0.5) * 2 * pi / 42;
        l[k] = {static_cast<int32_t>(std::lround(16384 * std::cos(theta[k]))),
                static_cast<int32_t>(std::lround(16384 * std::sin(theta[k])))};
        r[k] = {16384, 0};
    }
    obj->SpectralProcessing_stereo(l.data(), r.data());
    for (int k = 0; k < 42; ++k)
        EXPECT_NEAR(obj->prevPhase[k], theta[k] * 8192, 10) << "bin " << k;
    // Axis directions (the negative real axis comes out as -pi).
    struct Axis {
        ComplexInt l;
        int32_t phase;
    };
    for (const Axis& a : {Axis{{16384, 0}, 0}, Axis{{0, 16384}, 12868}, Axis{{0, -16384}, -12868},
                          Axis{{-16384, 0}, -25736}}) {
        auto o = makeObject(48000);
        Spectrum l2(257, ComplexInt{0, 0}), r2(257, ComplexInt{0, 0});
        l2[5] = a.l;
        r2[5] = {16384, 0};
        o->SpectralProcessing_stereo(l2.data(), r2.data());
        EXPECT_NEAR(o->prevPhase[5], a.phase, 10);
        EXPECT_EQ(o->prevPhase[6], 0) << "an empty bin has phase 0";
    }
}

TEST(SpectralSuppression, PhaseSpreadFollowsTheHopToHopRotation) {
    // Left rotates against right by delta per hop in every bin: the mean
    // squared change is delta^2 and the spread settles at
    // ((delta^2 >> 13) * 2490) >> 13. A quarter turn per hop is above the
    // 0.7 point (full wind probability), an eighth below 0.3 (none).
    const double pi = 3.14159265358979323846;
    struct Case {
        double delta;
        int32_t spread;
        bool wind;
    };
    for (const Case& c : {Case{pi / 2, 6143, true}, Case{pi / 4, 1535, false}}) {
        SCOPED_TRACE(c.delta);
        auto obj = makeObject(48000);
        obj->Internal_SetPar(10);
        Spectrum l, r(257, ComplexInt{12000, 0});
        for (int hop = 0; hop < 60; ++hop) {
            l.assign(257, ComplexInt{0, 0});
            for (int k = 0; k < 257; ++k) {
                const double a = hop * c.delta + 0.1 * k;
                l[k] = {static_cast<int32_t>(std::lround(12000 * std::cos(a))),
                        static_cast<int32_t>(std::lround(12000 * std::sin(a)))};
            }
            Spectrum rr = r;
            obj->SpectralProcessing_stereo(l.data(), rr.data());
        }
        EXPECT_NEAR(obj->phaseSpread, c.spread, 40);
        // The gains (of the right channel, processed last) are those of
        // probability 2048 or 0 for the final powers and cross spectrum.
        // With full probability every bin loses 19 dB or more; without, a
        // bin loses only its incoherent part, here the lag of the smoothed
        // cross spectrum behind the rotation (about 0.6 dB).
        for (int k = 4; k < 257; ++k) {
            const int32_t want =
                curveOf(*obj, amountOf(*obj, obj->power[1][k], obj->cross[k], c.wind ? 2048 : 0), kStrength10);
            ASSERT_EQ(obj->scratch.gains[k], want) << k;
            if (c.wind) {
                ASSERT_LE(want, 224) << k;
            } else {
                ASSERT_GE(want, 1900) << k;
            }
        }
    }
}

TEST(SpectralSuppression, IdenticalChannelsAreBarelyTouched) {
    auto obj = makeObject(48000);
    obj->Internal_SetPar(10);
    tavrotest::Rng rng(21u);
    for (int hop = 0; hop < 20; ++hop) {
        Spectrum x = randomSpectrum(rng, 8000);
        Spectrum l = x, r = x;
        obj->SpectralProcessing_stereo(l.data(), r.data());
        // The cross spectrum is real and equals the power; the phase never
        // changes, so the spread and the wind probability stay 0.
        EXPECT_EQ(obj->phaseSpread, 0);
        for (int k = 0; k < 257; ++k) {
            ASSERT_EQ(obj->cross[k].im, 0);
            ASSERT_EQ(obj->cross[k].re, obj->power[0][k]);
            ASSERT_EQ(obj->power[0][k], obj->power[1][k]);
            ASSERT_EQ(l[k].re, r[k].re);
            ASSERT_EQ(l[k].im, r[k].im);
        }
        if (hop < 2) continue;
        // About -0.06 dB from bin 4 up (gain about 2034, amount about 81),
        // where the power is well above 8.
        for (int k = 4; k < 257; ++k) {
            if (obj->power[0][k] < 1000) continue;
            const int32_t g = obj->scratch.gains[k];
            ASSERT_GE(g, 2033) << k;
            ASSERT_LE(g, 2035) << k;
            ASSERT_EQ(l[k].re, static_cast<int32_t>((static_cast<int64_t>(x[k].re) * g) >> 11));
        }
    }
}

TEST(SpectralSuppression, IndependentChannelsRaiseTheWindProbability) {
    auto obj = makeObject(48000);
    obj->Internal_SetPar(10);
    tavrotest::Rng rng(22u);
    for (int hop = 0; hop < 40; ++hop) {
        Spectrum l = randomSpectrum(rng, 8000), r = randomSpectrum(rng, 8000);
        obj->SpectralProcessing_stereo(l.data(), r.data());
    }
    // Independent channels: the smoothed cross spectrum keeps half of its
    // last value, so its phase wanders less than uniformly random phase,
    // but the spread is well above the 0.3 point.
    EXPECT_GT(obj->phaseSpread, 3500);
    EXPECT_LT(obj->phaseSpread, 8192);
    // Each bin's gain lies between those of probability 0 and 2048, below
    // the probability-0 gain wherever the curve allows.
    Spectrum l = randomSpectrum(rng, 8000), r = randomSpectrum(rng, 8000);
    obj->SpectralProcessing_stereo(l.data(), r.data());
    int below = 0;
    for (int k = 0; k < 257; ++k) {
        if (obj->power[1][k] <= 8) continue;
        const int32_t g0 = curveOf(*obj, amountOf(*obj, obj->power[1][k], obj->cross[k], 0), kStrength10);
        const int32_t g1 = curveOf(*obj, amountOf(*obj, obj->power[1][k], obj->cross[k], 2048), kStrength10);
        ASSERT_LE(obj->scratch.gains[k], g0) << k;
        ASSERT_GE(obj->scratch.gains[k], g1) << k;
        below += obj->scratch.gains[k] < g0;
    }
    EXPECT_GT(below, 200);
}

TEST(SpectralSuppression, DigitalSilenceKeepsEveryBin) {
    auto obj = makeObject(48000);
    obj->Internal_SetPar(10);
    // Straight after set-up: all powers 0, every gain 2048, no significant bin.
    Spectrum l(257, ComplexInt{0, 0}), r(257, ComplexInt{0, 0});
    obj->SpectralProcessing_stereo(l.data(), r.data());
    for (int k = 0; k < 257; ++k) {
        ASSERT_EQ(obj->scratch.gains[k], 2048);
        ASSERT_EQ(obj->power[0][k], 0);
        ASSERT_EQ(l[k].re, 0);
    }
    EXPECT_EQ(obj->phaseSpread, 0);
    // After a left channel that flips sign every hop (phase jumps of pi),
    // silence: the powers decay toward 0 and the spread, with no
    // significant bin, decays by 0.8 per hop.
    tavrotest::Rng rng(23u);
    const Spectrum x = randomSpectrum(rng, 8000);
    for (int hop = 0; hop < 20; ++hop) {
        Spectrum a = x, b = x;
        if (hop % 2)
            for (auto& c : a) c = {-c.re, -c.im};
        obj->SpectralProcessing_stereo(a.data(), b.data());
    }
    ASSERT_GT(obj->phaseSpread, 5733);
    int hops = 0;
    bool decayed = false;
    for (; hops < 40 && !decayed; ++hops) {
        Spectrum a(257, ComplexInt{0, 0}), b(257, ComplexInt{0, 0});
        obj->SpectralProcessing_stereo(a.data(), b.data());
        decayed = std::all_of(obj->power[0], obj->power[0] + 257, [](int32_t p) { return p == 0; }) &&
                  std::all_of(obj->power[1], obj->power[1] + 257, [](int32_t p) { return p == 0; });
    }
    ASSERT_TRUE(decayed) << "powers reach 0 within 40 hops of silence";
    for (int hop = 0; hop < 3; ++hop) {
        const int32_t before = obj->phaseSpread;
        Spectrum a(257, ComplexInt{0, 0}), b(257, ComplexInt{0, 0});
        obj->SpectralProcessing_stereo(a.data(), b.data());
        EXPECT_EQ(obj->phaseSpread, static_cast<int32_t>((static_cast<int64_t>(before) * 26214) >> 15));
        for (int k = 0; k < 257; ++k) ASSERT_EQ(obj->scratch.gains[k], 2048);
    }
}

TEST(SpectralSuppression, StrengthIndexZeroChangesNothing) {
    auto obj = makeObject(44100);
    tavrotest::Rng rng(24u);
    for (int hop = 0; hop < 10; ++hop) {
        // Independent channels: even full wind probability changes nothing.
        const Spectrum x = randomSpectrum(rng, 30000), y = randomSpectrum(rng, 30000);
        Spectrum l = x, r = y;
        obj->SpectralProcessing_stereo(l.data(), r.data());
        for (int k = 0; k < 257; ++k) {
            ASSERT_EQ(l[k].re, x[k].re);
            ASSERT_EQ(l[k].im, x[k].im);
            ASSERT_EQ(r[k].re, y[k].re);
            ASSERT_EQ(r[k].im, y[k].im);
        }
    }
}

TEST(SpectralSuppression, SetUpAndStrengthIndex) {
    const int32_t rates[][2] = {{8000, 256},  {11025, 185}, {12000, 170}, {16000, 128}, {22050, 92},
                                {24000, 85},  {32000, 64},  {44100, 46},  {48000, 42},  {96000, 21},
                                {0, 42},      {-44100, 42}};
    for (const auto& rc : rates) {
        auto obj = makeObject(rc[0]);
        EXPECT_EQ(obj->lowBinCount, rc[1]) << rc[0];
    }
    auto obj = makeObject(48000);
    for (const auto& ir : {std::pair<int, int>{-3, 0}, {0, 0}, {5, 5}, {10, 10}, {11, 10}, {1 << 30, 10}}) {
        obj->Internal_SetPar(ir.first);
        EXPECT_EQ(obj->strengthIndex, ir.second) << ir.first;
    }
    // Init clears every smoothed state and the strength.
    tavrotest::Rng rng(25u);
    for (int hop = 0; hop < 5; ++hop) {
        Spectrum l = randomSpectrum(rng, 8000), r = randomSpectrum(rng, 8000);
        obj->SpectralProcessing_stereo(l.data(), r.data());
    }
    obj->Init(48000, VELMIRA_WINDNR_FRAME);
    EXPECT_EQ(obj->strengthIndex, 0);
    EXPECT_EQ(obj->phaseSpread, 0);
    EXPECT_TRUE(std::all_of(obj->prevPhase, obj->prevPhase + 256, [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(obj->power[0], obj->power[0] + 257, [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(obj->cross, obj->cross + 257, [](ComplexInt c) { return c.re == 0 && c.im == 0; }));
    EXPECT_EQ(obj->spectraRefs.powerLeft, obj->power[0]);
    EXPECT_EQ(obj->spectraRefs.powerRight, obj->power[1]);
    EXPECT_EQ(obj->spectraRefs.cross, obj->cross);
}

// Runs hops of independent spectra through an object, returning a digest of
// the processed spectra, the phase spread and the previous phases.
std::string runHops(Velmira_WindNR& obj, uint32_t seed) {
    tavrotest::Digest d;
    tavrotest::Rng rng(seed);
    obj.Internal_SetPar(7);
    for (int hop = 0; hop < 12; ++hop) {
        Spectrum l = randomSpectrum(rng, 6000), r = randomSpectrum(rng, 6000);
        obj.SpectralProcessing_stereo(l.data(), r.data());
        for (const auto& c : l) d.add(c.re), d.add(c.im);
        for (const auto& c : r) d.add(c.re), d.add(c.im);
        d.add(obj.phaseSpread);
    }
    d.add(obj.prevPhase, 256);
    return d.hex();
}

TEST(SpectralSuppression, PhaseBinsStayWithinTheSpectrumAndThePreviousPhases) {
    // Rates below 8000 outside the table run with the 48 kHz transform
    // (H + 1 = 257 bins) but count 2048000 / rate > 256 low bins: the
    // measurement covers the 256 bins that hold a previous phase, exactly
    // as a 48 kHz object measuring 256 bins.
    for (int rate : {4000, 5000, 1000, 1}) {
        SCOPED_TRACE(rate);
        auto low = makeObject(rate);
        ASSERT_EQ(low->fftLength, 512);
        ASSERT_GT(low->lowBinCount, 256);
        auto ref = makeObject(48000);
        ref->lowBinCount = 256;
        const int32_t stateBefore = low->stState;
        const int32_t* const processedBefore = reinterpret_cast<const int32_t*>(low->stProcessed);
        EXPECT_EQ(runHops(*low, 31u), runHops(*ref, 31u));
        EXPECT_NE(low->prevPhase[255], 0) << "the last previous phase is in use";
        EXPECT_EQ(low->stState, stateBefore) << "members after the previous phases are untouched";
        EXPECT_EQ(reinterpret_cast<const int32_t*>(low->stProcessed), processedBefore);
    }
    // At rates of the table where the count exceeds H + 1 (12 kHz and
    // below), the bins beyond H + 1 would hold zero and contribute nothing:
    // measuring H + 1 bins gives the same results.
    for (int rate : {8000, 11025, 12000}) {
        SCOPED_TRACE(rate);
        auto obj = makeObject(rate);
        const int bins = obj->fftLength / 2 + 1;
        ASSERT_GT(obj->lowBinCount, bins);
        auto ref = makeObject(rate);
        ref->lowBinCount = bins;
        EXPECT_EQ(runHops(*obj, 32u), runHops(*ref, 32u));
        for (int k = bins; k < 256; ++k) ASSERT_EQ(obj->prevPhase[k], 0) << k;
    }
}

// The phase spread's quotient is the 64-bit division's, truncated toward
// zero, for every sum (the whole 32-bit range: the sum wraps) and every
// divisor a measurement can count (1..256), and for divisors beyond that;
// on 32-bit processors the counted divisors take the long division.
TEST(SpectralSuppression, SpreadQuotientIsTheWholeDivision) {
    tavrotest::Rng rng(2490u);
    std::vector<int32_t> sums = {0, 1, -1, 2, -2, 8191, -8191, 1 << 19, -(1 << 19), (1 << 24) - 1,
                                 -(1 << 24), 20697856, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    for (int i = 0; i < 48; ++i) sums.push_back(static_cast<int32_t>(rng.next()));
    for (int i = 0; i < 48; ++i) sums.push_back(rng.range(0, 1 << 25));
    std::vector<int32_t> divisors;
    for (int32_t d = 1; d <= 300; ++d) divisors.push_back(d);
    for (int32_t d : {-1, -2, -255, -256, -257, 65536, INT32_MAX, INT32_MIN}) divisors.push_back(d);
    for (const int32_t d : divisors)
        for (const int32_t sum : sums)
            ASSERT_EQ(tavro::windnr::spreadQuotient(sum, d), static_cast<int64_t>(sum) * 2490 / d)
                << sum << " / " << d;
}

}  // namespace
