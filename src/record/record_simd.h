// Accelerated paths of the record level control's hot loops, chosen by the
// instruction-set level (common/simd_dispatch.h). Every path gives exactly
// the bytes of the stage's own scalar loop, which is the portable kernel;
// the chunked gain passes of the DRCs below (accelerated*Drc) run where
// the level has a vector gain pass and return false elsewhere, and the
// caller then runs its loop as before.
//
// What is accelerated, and why it is exact:
// - the pre-booster's second-order sections (one, or high-pass then
//   shelf) are the calibration's stereo sections (miccal/stereo_sections.h),
//   the same kernels the calibration runs at each level;
// - the frame peak: saturating magnitudes (-32768 reads 32767) and a maximum;
// - the RMS power's sum of squares (SSE2, NEON): the louder sample of each pair,
//   its conversion and its square four pairs at a time, exact in single
//   precision; the sum itself is formed in order, one addition at a time;
// - the Q15 input gain: 16 x 16 -> 32-bit products, bits 15..30 kept
//   (frame peak, input gain and Q11 gain pass 32 values a step on AVX-512);
// - the simplified DRC and the RMS-power DRC: the per-pair gain recurrence
//   runs first, scalar, over a chunk of pairs, and the series of gains is
//   then applied to the chunk in a vector pass (16 x 16 -> 32-bit products
//   shifted right by 11 and saturated to 16 bits). Where a frame's start
//   allows it (no distance to the target that saturates, no gain that
//   wraps, coefficients 0 .. 32767), the recurrence runs on the distance to
//   the target in an equivalent form without saturation or branches in its
//   serial chain, in two phases (below the target, then at or above it)
//   with the coefficient fixed in each; otherwise it runs step for step as
//   the stage's loop.
#ifndef TAVROREC_RECORD_SIMD_H
#define TAVROREC_RECORD_SIMD_H

#include <cstdint>

#include "common/fixed_point.h"
#include "common/simd_dispatch.h"

namespace tavro {
namespace miccal {
// The calibration's stereo sections (miccal/stereo_sections.h).
struct StereoBiquad;
struct SectionsLevels;
using StereoSectionsLevelsFn = SectionsLevels (*)(int16_t *x, int pairs, const StereoBiquad &a,
                                                  const StereoBiquad &b);
}  // namespace miccal
}  // namespace tavro

namespace tavro {
namespace record {
namespace simd_kernels {

// Largest magnitude of x[0 .. n-1], -32768 counting 32767; n >= 0.
using PeakFn = int16_t (*)(const int16_t *x, int n);
// Single-precision sum, in order, of the squares of the louder sample of each
// of the pairs (scaled by 2^-15), starting from 0.
using LouderSquaresFn = float (*)(const int16_t *x, int pairs);
// x[i] = low 16 bits of (x[i] * gain) >> 15, i < n.
using InputGainFn = void (*)(int16_t *x, int n, int16_t gain);
// The gain g[m] of each pair m < pairs on both its values:
// y[2m + c] = sat16((x[2m + c] * g[m]) >> 11); y may equal x.
using GainQ11Fn = void (*)(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
// GainQ11Fn, returning the larger of peak (0 .. 32767) and the largest
// magnitude of y[0 .. 2 pairs - 1] (as PeakFn).
using GainQ11PeakFn = int16_t (*)(const int16_t *x, const int16_t *g, int16_t *y, int pairs, int16_t peak);

// The scalar loops, from value i to n: the portable path of the frame peak
// and the RMS power's sum (from 0), and the kernels' tails. Internal
// linkage: the files of wider instruction sets compile them with those sets
// enabled, and a shared out-of-line copy could then reach a processor
// without them.
namespace {
inline int16_t peakTail(const int16_t *x, int i, int n, int32_t peak) {
    for (; i < n; ++i) {
        const int32_t a = abs32w(x[i]);
        if (a > peak) peak = a;
    }
    return sat16(peak);
}
inline float louderSquaresTail(const int16_t *x, int k, int pairs, float sum) {
    for (; k < pairs; ++k) {
        const int32_t l = x[2 * k], r = x[2 * k + 1];
        // The louder sample (the right one unless the left is strictly
        // louder), chosen by a mask: a branch here follows the signal and
        // mispredicts about every other pair.
        const int32_t left = -static_cast<int32_t>(abs32w(l) > abs32w(r));
        const float v = static_cast<float>(r ^ ((l ^ r) & left)) * 3.0517578125e-05f;  // 2^-15
        sum = sum + v * v;
    }
    return sum;
}
inline void inputGainTail(int16_t *x, int i, int n, int16_t gain) {
    for (; i < n; ++i) x[i] = lo16(mulShr16(x[i], gain, 15));
}
inline void gainQ11Tail(const int16_t *x, const int16_t *g, int16_t *y, int m, int pairs) {
    for (; m < pairs; ++m) {
        y[2 * m] = sat16(mulShr16(x[2 * m], g[m], 11));
        y[2 * m + 1] = sat16(mulShr16(x[2 * m + 1], g[m], 11));
    }
}
}  // namespace

// The RMS-power stage's first look at its frame, in one pass: the input
// gain on every value (as InputGainFn), then the largest magnitude of the
// result (as PeakFn) and its sum of squares (as LouderSquaresFn); n even.
struct FrameLevels {
    float squares;
    int16_t peak;
};
using GainedLevelsFn = FrameLevels (*)(int16_t *x, int n, int16_t gain);

// Three gain series in the distance form of the gain step, side by side:
// series 0 is the RMS-power DRC's (its coefficients fixed), series 1 and 2
// the simplified stages' (their step coefficient min(ramp x m, rise or
// fall) at pair m of the frame). Series s holds the distance d[s] = T[s] -
// G within +-(2^31 - 1) (distanceFormHolds), coefficients 0 .. 32767, ramp
// 0 .. 32767 per pair; a step reads its coefficient, rise or fall, from the
// distance's sign before it (fall below 0).
struct SeriesLanes {
    int64_t d[3];
    int32_t T[3], rise[3], fall[3];
    int32_t ramp;
};
// Steps of the three series for the pairs m0 .. m0 + pairs - 1 of the frame
// (m0 + pairs <= 4096): out[s][j] is series s's gain (bits 16..31 of T - D)
// after the step of pair m0 + j, series 0's taken through the output factor
// (the low 16 bits of the truncated double product).
using SeriesStepsFn = void (*)(SeriesLanes *s, int m0, int pairs, int16_t *const out[3], double factor0);

// Whether a build can have the fused forms below (sectionsLevels,
// gainQ11Peak): x86-64 only, so that elsewhere the stage's code that
// hands their results on compiles away.
#if defined(__x86_64__)
constexpr bool kFusedForms = true;
#else
constexpr bool kFusedForms = false;
#endif

// The stage's kernels at one level.
struct Kernels {
    PeakFn peak;
    LouderSquaresFn louderSquares;
    InputGainFn inputGain;
    GainQ11Fn gainQ11;
    SeriesStepsFn seriesSteps;
    // Null where the level has no one-pass form (inputGain, peak and
    // louderSquares then run one after the other).
    GainedLevelsFn gainedLevels;
    // Whether the simplified stages' gain series are formed ahead, beside
    // the main stage's (simpleDrcSeriesPossible).
    bool seriesAhead;
    // The pre-booster's two sections with the RMS-power stage's input gain
    // and levels formed in the same pass, or null (the sections, then
    // gainedLevels or its parts, one after the other).
    miccal::StereoSectionsLevelsFn sectionsLevels;
    // The gain pass with the peak of its outputs, or null (the gain pass,
    // then the next stage's peak).
    GainQ11PeakFn gainQ11Peak;
};

// The portable kernels: the scalar loops above from their start.
int16_t peakPortable(const int16_t *x, int n);
float louderSquaresPortable(const int16_t *x, int pairs);
void inputGainPortable(int16_t *x, int n, int16_t gain);
void gainQ11Portable(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
int16_t gainQ11PeakPortable(const int16_t *x, const int16_t *g, int16_t *y, int pairs, int16_t peak);
// The three series one step at a time, as the stage's loops step them.
void seriesStepsPortable(SeriesLanes *s, int m0, int pairs, int16_t *const out[3], double factor0);

// The kernels of level l (any level, for tests).
Kernels kernelsFor(simd::Level l);
// Replaces in *k each kernel that has a version level l reaches: the map
// of the architecture this build targets (x86/record_map_x86.cpp,
// arm/record_map_arm.cpp, generic/record_map_generic.cpp).
void initArch(Kernels *k, simd::Level l);

extern const simd::KernelsByLevel<Kernels> kByLevel;
// The kernels of the level in force.
inline const Kernels &kernels() { return kByLevel(); }

}  // namespace simd_kernels

// One section on both channels of pairs interleaved pairs, sl / sr the
// state slots (five words) of the left and the right channel (the exported
// biquad's counts: below 1 pair one pair is filtered, below 0 none): the
// calibration's stereo section with coef on both channels.
void stereoBiquad(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
// Section A, then section B, on both channels (two sections in a row).
void stereoBiquadCascade(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                         const int32_t *coefB, int32_t *slB, int32_t *srB);
// The simplified DRC's loop over n values (whole pairs): gain moved from *G
// towards T, step coefficient rise or fall ramped up by rampPerPair per pair,
// gain applied in Q11.
bool acceleratedSimpleDrc(int16_t *samples, int n, int32_t T, int16_t rise, int16_t fall,
                          int32_t rampPerPair, int32_t *G);
// The RMS-power DRC's loop over n values (whole pairs): gain moved from *G
// towards T, applied in Q11 after the factor outputFactor to the delayed
// frame, which then takes the current one.
struct SimpleDrcSeries;
// With ahead (two series, see below), the simplified stages' series are
// formed beside the pass's own.
bool acceleratedRmsDrc(int16_t *samples, int16_t *delay, int n, int32_t T, int16_t rise,
                       int16_t fall, double outputFactor, int32_t *G, SimpleDrcSeries *ahead = nullptr);

// A simplified DRC's gain series for a frame, formed before the frame's
// samples are known: the series depends only on the target, the state and
// the coefficients, so two stages' series can run side by side, each with
// the target it is expected to have. ready: formed (in the distance form
// the accelerated pass would take); G: the state the series leaves behind.
struct SimpleDrcSeries {
    int32_t T, G;
    int16_t rise, fall;
    int16_t *gains;  // n / 2 of them
    bool ready;
    // Where the stage before formed it: the peak of the frame this stage
    // will see (its input), peakKnown then true.
    int16_t inputPeak;
    bool peakKnown;
};
// Whether series are formed ahead at the level in force: where the map's
// seriesAhead is set (x86-64 from SSE2, ARM at NEON, where the three series
// run side by side); elsewhere the stages run one after the other.
bool simpleDrcSeriesPossible();
// Forms both series ahead[0], ahead[1] of a frame of n values (whole
// pairs) side by side, where simpleDrcSeriesPossible().
void simpleDrcSeriesPair(int n, int32_t rampPerPair, SimpleDrcSeries *ahead);
// Applies a ready series to the frame (the simplified DRC with its target
// T and state, as acceleratedSimpleDrc would) and leaves its state in *G;
// true where the level's gain pass formed the output's peak, in *peak.
bool applySimpleDrcSeries(int16_t *samples, int n, const SimpleDrcSeries &s, int32_t *G, int16_t *peak);

}  // namespace record
}  // namespace tavro

#endif
