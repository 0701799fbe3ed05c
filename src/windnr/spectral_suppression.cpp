// Spectral suppression of wind noise reduction. Once per hop it receives
// the two channels' spectra (bins 0..H) and attenuates them in place, from
//   - the smoothed per-bin powers and cross spectrum of the two channels;
//   - the phase spread: the mean squared hop-to-hop change of the
//     inter-channel phase over the low bins that carry power, normalised so
//     that 8192 (Q13) is the spread of uniformly random phase; wind makes
//     the microphones incoherent and the phase erratic. It gives the wind
//     probability P (Q11);
//   - per bin, the incoherent power: the part of a channel's power not
//     matched by the cross spectrum.
// The suppression amount (incoherent power plus P times the rest, relative
// to the channel's power, Q11) is scaled by the strength (Q15) and mapped
// through a quarter-circle gain curve to a Q11 gain. Before that the four
// lowest bins are cut by an amount growing with the strength index.
//
// Shifts are arithmetic; products of two 32-bit values are formed in 64
// bits and the shifted result keeps its low 32 bits.
#include <cstdint>
#include <cstring>

#include "common/fixed_point.h"
#include "windnr/windnr_kernels.h"
#include "windnr/spectral_kernels_internal.h"
#include "tavrorec_windnr.h"

namespace {

using namespace tavro;

// Strength by index, Q15: 0, then 0.55 to 1.0 in steps of 0.05.
constexpr int kStrengthCount = 11;
constexpr int32_t kStrength[kStrengthCount] = {0,     18022, 19660, 21299, 22937, 24576,
                                               26214, 27852, 29491, 31129, 32768};

// Phase constants: windnr/spectral_kernels_internal.h.
using tavro::windnr::kAtanQ13;
using tavro::windnr::kAtanSteps;
using tavro::windnr::kHalfPiQ13;
using tavro::windnr::kPiQ13;
using tavro::windnr::kTwoPiQ13;

// Magnitude, reciprocal and gain-curve constants: windnr/spectral_kernels_internal.h.
using tavro::windnr::kCurveFloor;
using tavro::windnr::kCurveSegmentQ15;
using tavro::windnr::kCurveThresholdQ15;
using tavro::windnr::kMagMax;
using tavro::windnr::kMagMin;
using tavro::windnr::kRecip0;
using tavro::windnr::kRecip1;
using tavro::windnr::kRecip2;
using tavro::windnr::kRecip3;
// Significance threshold of a bin's power, 0.01 (-20 dB) of the peak, Q15.
constexpr int32_t kSignificance = qConst(0.01, 15);
// Retention of the phase-spread smoothing, Q15.
constexpr int32_t kSpreadRetention = qConst(0.8, 15);
// Largest number of bins in the phase-spread measurement: the previous
// phase holds 256 bins.
constexpr int kMaxPhaseBins = 256;

// Phase of (x, y) by 13 vectoring iterations, Q13 radians, about
// atan2(y, x); 0 for (0, 0).
int32_t VectoringPhase(int32_t x, int32_t y) {
    if (x == 0 && y == 0) return 0;
    int32_t acc = 0;
    if (x < 0) {
        if (y > 0) {
            const int32_t t = x;
            x = y;
            y = neg32w(t);
            acc = -kHalfPiQ13;
        } else {
            const int32_t t = x;
            x = neg32w(y);
            y = t;
            acc = kHalfPiQ13;
        }
    }
    for (int i = 0; i < kAtanSteps; ++i) {
        const int32_t xs = shr32(x, i), ys = shr32(y, i);
        if (y >= 0) {
            x = add32w(x, ys);
            y = sub32w(y, xs);
            acc = sub32w(acc, kAtanQ13[i]);
        } else {
            x = sub32w(x, ys);
            y = add32w(y, xs);
            acc = add32w(acc, kAtanQ13[i]);
        }
    }
    return neg32w(acc);
}

}  // namespace

void Velmira_WindNR::SpectralProcessing_Init() {
    spectraRefs.powerLeft = power[kLeft];
    spectraRefs.powerRight = power[kRight];
    spectraRefs.cross = cross;
    std::memset(cross, 0, sizeof cross);
    std::memset(power, 0, sizeof power);
    std::memset(prevPhase, 0, sizeof prevPhase);
    // The rate is never 0 or below here (set-up stores 48000 instead); the
    // same default keeps this operation safe when called on its own.
    const int32_t rate = samplingRateHz > 0 ? samplingRateHz : 48000;
    lowBinCount = 2048000 / rate;
    phaseSpread = 0;
    Internal_SetPar(0);
}

void Velmira_WindNR::Internal_SetPar(int index) {
    strengthIndex = clamp(index, 0, kStrengthCount - 1);
}

void Velmira_WindNR::SpectralProcessing_LowBinCut(ComplexInt* spectrum, int index) {
    // Q15 factors: bins 0..2 fall to 0.25 and bin 3 to 0.5 at index 10.
    const int32_t fa = lo32(kQ15One - shr64(205 * (static_cast<int64_t>(24537) * index), 11));
    const int32_t fb = lo32(kQ15One - shr64(205 * (static_cast<int64_t>(16345) * index), 11));
    for (int k = 0; k < 4; ++k) {
        const int32_t f = k < 3 ? fa : fb;
        spectrum[k].re = mulShr32(spectrum[k].re, f, 15);
        spectrum[k].im = mulShr32(spectrum[k].im, f, 15);
    }
}

void Velmira_WindNR::SpectralProcessing_Suppression(int32_t* gains, int32_t* pow,
                                                    ComplexInt* crs, int32_t P, int count) {
    for (int k = 0; k < count; ++k) {
        const int32_t p = pow[k];
        // The reciprocal is only formed for powers above 8.
        if (p <= 8) {
            gains[k] = 0;
            continue;
        }
        // |cross| ~ 0.96043 max + 0.39783 min.
        const int32_t ar = abs32w(crs[k].re), ai = abs32w(crs[k].im);
        const int32_t u = ar > ai ? ar : ai, s = ar > ai ? ai : ar;
        const int32_t mag = add32w(mulShr32r(add32w(u, u), kMagMax, 16),
                                   mulShr32r(add32w(s, s), kMagMin, 16));
        // Incoherent power, and the noise estimate between it (P = 0) and
        // the whole power (P = 2048).
        int32_t d = sub32w(p, mag);
        if (d < 0) d = 0;
        int32_t nz = add32w(d, mulShr32(sub32w(p, d), P, 11));
        if (nz < 0) nz = 0;
        // r ~ 2^26 / p: p normalised to m in 2048..4095, the polynomial
        // gives t ~ 2^26 / m, and the exponent is undone.
        const int e = bitLength(p) - 12;
        const int32_t m = e >= 0 ? shr32(p, e) : shl32w(p, -e);
        const int32_t inner2 = add32w(kRecip2, mulShr32(m, kRecip3, 11));
        const int32_t inner1 = add32w(kRecip1, mulShr32(m, inner2, 11));
        const int32_t t = add32w(kRecip0, mulShr32(m, inner1, 11));
        const int32_t r = e >= 0 ? shr32(t, e) : shl32w(t, -e);
        // Nz / p in Q11.
        gains[k] = clamp(mulShr32(nz, r, 15), 0, kQ11One);
    }
}

void Velmira_WindNR::SpectralProcessing_GainCurve(int32_t* out, int32_t* in, int32_t strength,
                                                  int count) {
    const int32_t t0 = shr32(kCurveThresholdQ15[0], 4);
    const int32_t t1 = shr32(kCurveThresholdQ15[1], 4);
    const int32_t t2 = shr32(kCurveThresholdQ15[2], 4);
    for (int k = 0; k < count; ++k) {
        const int32_t x = shr32(mul32w(in[k], strength), 15);
        int seg = 0;
        if (x > t0) seg = 1;
        if (x > t1) seg = 2;
        if (x > t2) seg = 3;
        const int32_t slope = kCurveSegmentQ15[seg][0];
        const int32_t offset = shr32(kCurveSegmentQ15[seg][1], 4);
        const int32_t y = add32w(offset, mulShr32r(add32w(x, x), slope, 16));
        out[k] = y < kCurveFloor ? kCurveFloor : y;
    }
}

void Velmira_WindNR::SpectralProcessing_stereo(ComplexInt* left, ComplexInt* right) {
    const int h = fftLength / 2;
    const int bins = h + 1;
    int32_t* const powL = spectraRefs.powerLeft;
    int32_t* const powR = spectraRefs.powerRight;
    ComplexInt* const crs = spectraRefs.cross;

    // 1. Low-bin cut.
    SpectralProcessing_LowBinCut(left, strengthIndex);
    SpectralProcessing_LowBinCut(right, strengthIndex);

    // 2. Powers and cross spectrum (left times conjugate right), smoothed
    //    with retention 0.5; M is the largest new power.
    const int32_t peak = tavro::windnr::kernels().spectra(left, right, powL, powR, crs, bins, 0);

    // 3. Significance threshold: 0.01 of the peak (-20 dB).
    const int32_t threshold = mulShr32(peak, kSignificance, 15);

    // 4. Hop-to-hop phase changes over the low bins. The bins are limited
    //    to those that exist (H + 1) and to the 256 previous phases; beyond
    //    H + 1 the powers and cross spectrum would be zero and contribute
    //    nothing, so the limit changes no result at a supported rate.
    int phaseBins = lowBinCount;
    if (phaseBins > bins) phaseBins = bins;
    if (phaseBins > kMaxPhaseBins) phaseBins = kMaxPhaseBins;
    int32_t sum = 0;
    int32_t significant = 0;
    tavro::windnr::kernels().phaseChanges(crs, prevPhase, powL, powR, threshold, phaseBins, &sum, &significant);

    // 5. Mean squared change, normalised: 2490 = 8192 * 3 / pi^2.
    const int32_t v =
        significant == 0 ? 0 : lo32(shr64(tavro::windnr::spreadQuotient(sum, significant), 13));

    // 6. Smoothing with retention 0.8.
    phaseSpread = add32w(v, mulShr32(sub32w(phaseSpread, v), kSpreadRetention, 15));

    // 7. Wind probability, Q11: 0 up to a spread of 0.3, rising to 1 at 0.7.
    int32_t prob;
    if (phaseSpread <= 2458) {
        prob = 0;
    } else if (phaseSpread <= 5733) {
        prob = mulShr32(5121, sub32w(phaseSpread, 2458), 13);
    } else {
        prob = kQ11One;
    }

    // 8, 9. Per channel: amounts, gain curve at the strength, gains applied.
    int32_t* const gains = scratch.gains;
    const int32_t strength = kStrength[clamp(strengthIndex, 0, kStrengthCount - 1)];
    ComplexInt* const spectra[2] = {left, right};
    int32_t* const powers[2] = {powL, powR};
    const tavro::windnr::Kernels& k = tavro::windnr::kernels();
    if (k.stereoGains != nullptr) {
        k.stereoGains(*this, gains, powL, powR, crs, prob, strength, left, right, bins);
        return;
    }
    for (int c = 0; c < 2; ++c) k.channelGains(*this, gains, powers[c], crs, prob, strength, spectra[c], bins);
}

namespace tavro {
namespace windnr {

int32_t spectraPortable(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                        ComplexInt* crs, int bins, int32_t peak) {
    for (int k = 0; k < bins; ++k) {
        const ComplexInt l = left[k], r = right[k];
        const int32_t pl = lo32(shr64(add64w(mul32x64(l.re, l.re), mul32x64(l.im, l.im)), 11));
        const int32_t pr = lo32(shr64(add64w(mul32x64(r.re, r.re), mul32x64(r.im, r.im)), 11));
        powL[k] = add32w(pl, shr32(sub32w(powL[k], pl), 1));
        powR[k] = add32w(pr, shr32(sub32w(powR[k], pr), 1));
        const int32_t cre = lo32(shr64(add64w(mul32x64(l.re, r.re), mul32x64(l.im, r.im)), 11));
        const int32_t cim = lo32(shr64(sub64w(mul32x64(l.im, r.re), mul32x64(l.re, r.im)), 11));
        crs[k].re = add32w(cre, shr32(sub32w(crs[k].re, cre), 1));
        crs[k].im = add32w(cim, shr32(sub32w(crs[k].im, cim), 1));
        if (powL[k] > peak) peak = powL[k];
        if (powR[k] > peak) peak = powR[k];
    }
    return peak;
}

void channelGainsPortable(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                          int32_t strength, ComplexInt* x, int bins) {
    o.SpectralProcessing_Suppression(gains, pow, crs, P, bins);
    o.SpectralProcessing_GainCurve(gains, gains, strength, bins);
    for (int k = 0; k < bins; ++k) {
        x[k].re = mulShr32(x[k].re, gains[k], 11);
        x[k].im = mulShr32(x[k].im, gains[k], 11);
    }
}

int64_t spreadQuotient(int32_t sum, int32_t significant) {
    const int64_t x = mul32x64(sum, 2490);
#if UINTPTR_MAX > 0xffffffffu
    return x / significant;
#else
    if (significant < 1 || significant > 256) return x / significant;
    // Long division of |x| < 2^43 in base 2^24: the high digit a1 < 2^19,
    // its remainder below the divisor (< 2^8), so r1 2^24 + a0 < 2^32 and
    // its quotient below 2^24. C's truncation: the magnitude's quotient
    // with the dividend's sign.
    const uint64_t a = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const uint32_t d = static_cast<uint32_t>(significant);
    const uint32_t a1 = static_cast<uint32_t>(a >> 24), a0 = static_cast<uint32_t>(a) & 0xffffffu;
    const uint32_t q1 = a1 / d, r1 = a1 - q1 * d;
    const uint32_t q0 = (r1 << 24 | a0) / d;
    const int64_t q = static_cast<int64_t>(static_cast<uint64_t>(q1) << 24 | q0);
    return x < 0 ? -q : q;
#endif
}

void phaseChangesPortable(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                          int32_t threshold, int bins, int32_t* sum, int32_t* significant) {
    for (int k = 0; k < bins; ++k) {
        const int32_t a = VectoringPhase(crs[k].re, crs[k].im);
        int32_t d = sub32w(a, prevPhase[k]);
        prevPhase[k] = a;
        if (d > kPiQ13) {
            d = sub32w(d, kTwoPiQ13);
        } else if (d < -kPiQ13) {
            d = add32w(d, kTwoPiQ13);
        }
        if (powL[k] > threshold || powR[k] > threshold) {
            *sum = add32w(*sum, shr32(mul32w(d, d), 13));
            *significant += 1;
        }
    }
}

}  // namespace windnr
}  // namespace tavro
