// Per-bin loops of the stereo spectral suppression, with one implementation
// per instruction set. Every implementation gives the portable one's values
// bit for bit (the bins are independent: vector lanes take several bins).
#ifndef TAVROREC_WINDNR_SPECTRAL_KERNELS_INTERNAL_H
#define TAVROREC_WINDNR_SPECTRAL_KERNELS_INTERNAL_H

#include <cstdint>

#include "common/fixed_point.h"
#include "tavrorec_windnr.h"

namespace tavro {
namespace windnr {

// Suppression constants shared by the implementations.
// Magnitude weights of max + min, Q15.
constexpr int32_t kMagMax = qConst(0.96043, 15);
constexpr int32_t kMagMin = qConst(0.39783, 15);
// Reciprocal polynomial 48 - 52x + 24x^2 - 4x^3 ~ 16/x, coefficients Q11.
constexpr int32_t kRecip0 = 48 * kQ11One, kRecip1 = -52 * kQ11One, kRecip2 = 24 * kQ11One,
                  kRecip3 = -4 * kQ11One;
static_assert(kMagMax == 31471 && kMagMin == 13036, "magnitude weights");
// Gain curve, stored in Q15: three thresholds, then (slope, offset) of four
// segments. Thresholds and offsets are used in Q11 (shifted right by 4),
// slopes as Q15 multipliers. A four-segment quarter circle through (0, 2048),
// (791, 1910), (1462, 1462), (1910, 791), reaching 0 at 2048.
constexpr int16_t kCurveThresholdQ15[3] = {12661, 23395, 30567};
constexpr int32_t kCurveSegmentQ15[4][2] = {
    {-5695, 32768}, {-21895, 39027}, {-49041, 58409}, {-188531, 188531}};
constexpr int32_t kCurveFloor = 2;  // about -60 dB
// atan(2^-i) in Q13 radians, i = 0..12, and pi / 2, pi, 2 pi in Q13.
constexpr int kAtanSteps = 13;
constexpr int32_t kAtanQ13[kAtanSteps] = {6434, 3798, 2007, 1019, 511, 256, 128,
                                          64,   32,   16,   8,    4,   2};
constexpr int32_t kHalfPiQ13 = 12868;
constexpr int32_t kPiQ13 = 25736;
constexpr int32_t kTwoPiQ13 = 51472;

// Powers and cross spectrum (left times conjugate right) of bins
// 0..bins-1, smoothed with retention 0.5 into pow* / crs; returns the
// largest smoothed power (at least `peak`).
using SpectraFn = int32_t (*)(const ComplexInt* left, const ComplexInt* right, int32_t* powL,
                              int32_t* powR, ComplexInt* crs, int bins, int32_t peak);
// One channel's gains (suppression amount, gain curve at the strength,
// into gains[0..bins)) applied to its spectrum x.
using ChannelGainsFn = void (*)(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs,
                                int32_t P, int32_t strength, ComplexInt* x, int bins);
// Both channels' gains as two ChannelGainsFn calls, left then right, give
// them (gains ends with the right channel's): the cross spectrum's
// magnitude is the same for both, so a level may form it once. Where a
// level has no such kernel the two calls are made.
using StereoGainsFn = void (*)(Velmira_WindNR& o, int32_t* gains, int32_t* powL, int32_t* powR, ComplexInt* crs,
                               int32_t P, int32_t strength, ComplexInt* left, ComplexInt* right, int bins);

// Hop-to-hop changes of the cross spectrum's phase over bins 0..bins-1:
// prevPhase takes the new phases; the squared changes (>> 13) of the bins
// where either power exceeds the threshold are added to *sum (wrapping)
// and counted in *significant.
using PhaseFn = void (*)(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                         int32_t threshold, int bins, int32_t* sum, int32_t* significant);

// (sum x 2490) / significant, the quotient truncated toward zero as by a
// 64-bit division (significant nonzero). Divisors 1..256, all a phase
// measurement can count, take two 32-bit divisions where the processor's
// word is 32 bits (a 64-bit division is a library routine of hundreds of
// instructions there); others, and 64-bit processors, one 64-bit division.
int64_t spreadQuotient(int32_t sum, int32_t significant);

void phaseChangesPortable(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                          int32_t threshold, int bins, int32_t* sum, int32_t* significant);
int32_t spectraPortable(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                        ComplexInt* crs, int bins, int32_t peak);
void channelGainsPortable(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                          int32_t strength, ComplexInt* x, int bins);
}  // namespace windnr
}  // namespace tavro

#endif
