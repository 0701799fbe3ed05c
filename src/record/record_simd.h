// Accelerated paths of the record level control's hot loops, chosen by the
// instruction-set level (common/simd_level.h). Every path gives exactly the
// bytes of the stage's own scalar loop, which stays the portable path: each
// accelerated* call below returns false when the level in force has no
// kernel for it, and the caller then runs its loop as before.
//
// What is accelerated, and why it is exact:
// - the pre-booster's second-order sections: the left and the right channel
//   run in two lanes of 32 x 32 -> 64-bit products that wrap like the scalar
//   accumulator; output, feedback word and error word are taken from the
//   accumulator exactly as the scalar section takes them;
//   where two sections follow each other (high-pass, then shelf), AVX2 runs
//   the second a few pairs behind the first, four lanes of independent
//   recurrences; SSE2 runs the four recurrences in one scalar loop; NEON
//   hands each pair from the first section to the second in registers;
//   AVX-512 carries four times the accumulator (its fed-back word is then
//   one 64-bit arithmetic shift away) and widens and stores the pairs of
//   the two sections block by block;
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
#include "common/simd_level.h"

namespace tavro {
namespace record {
namespace simd_kernels {

// pairs >= 1 interleaved pairs at x, filtered in place; sl / sr the state
// slots (five words) of the left and the right channel.
using StereoBiquadFn = void (*)(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
// Section A then section B on both channels of pairs >= 1 pairs.
using StereoBiquadCascadeFn = void (*)(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA,
                                       int32_t *srA, const int32_t *coefB, int32_t *slB, int32_t *srB);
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
        const int16_t l = x[2 * k], r = x[2 * k + 1];
        const float v = static_cast<float>(abs32w(l) > abs32w(r) ? l : r) * 3.0517578125e-05f;  // 2^-15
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

// Tables by level; entry 0 (portable) is empty: the portable path is the
// stage's own loop.
extern const StereoBiquadFn kStereoBiquad[simd::kLevelCount];
extern const StereoBiquadCascadeFn kStereoBiquadCascade[simd::kLevelCount];
extern const PeakFn kPeak[simd::kLevelCount];
extern const LouderSquaresFn kLouderSquares[simd::kLevelCount];
extern const InputGainFn kInputGain[simd::kLevelCount];
extern const GainQ11Fn kGainQ11[simd::kLevelCount];

#if defined(__x86_64__)
void stereoBiquadSse2(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
void stereoBiquadCascadeSse2(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                             const int32_t *coefB, int32_t *slB, int32_t *srB);
int16_t peakSse2(const int16_t *x, int n);
float louderSquaresSse2(const int16_t *x, int pairs);
void inputGainSse2(int16_t *x, int n, int16_t gain);
void gainQ11Sse2(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
void stereoBiquadAvx2(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
void stereoBiquadCascadeAvx2(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                             const int32_t *coefB, int32_t *slB, int32_t *srB);
int16_t peakAvx2(const int16_t *x, int n);
void inputGainAvx2(int16_t *x, int n, int16_t gain);
void gainQ11Avx2(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
void stereoBiquadAvx512(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
void stereoBiquadCascadeAvx512(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                               const int32_t *coefB, int32_t *slB, int32_t *srB);
int16_t peakAvx512(const int16_t *x, int n);
void inputGainAvx512(int16_t *x, int n, int16_t gain);
void gainQ11Avx512(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
#endif
#if defined(__ARM_NEON)
void stereoBiquadNeon(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
void stereoBiquadCascadeNeon(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                             const int32_t *coefB, int32_t *slB, int32_t *srB);
int16_t peakNeon(const int16_t *x, int n);
float louderSquaresNeon(const int16_t *x, int pairs);
void inputGainNeon(int16_t *x, int n, int16_t gain);
void gainQ11Neon(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
#endif

}  // namespace simd_kernels

// One section on both channels of pairs >= 1 interleaved pairs.
bool acceleratedStereoBiquad(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
// Section A, then section B, on both channels (two sections in a row).
bool acceleratedStereoBiquadCascade(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA,
                                    int32_t *srA, const int32_t *coefB, int32_t *slB, int32_t *srB);
bool acceleratedPeak(const int16_t *x, int n, int16_t *peak);
bool acceleratedLouderSquares(const int16_t *x, int pairs, float *sum);
bool acceleratedInputGain(int16_t *x, int n, int16_t gain);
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
};
// Whether series are formed ahead on this build and level: on x86-64
// where the level has an accelerated gain pass. On ARM the stages run one
// after the other (a series formed for a target that then differs costs
// instructions there).
bool simpleDrcSeriesPossible();
// Forms both series ahead[0], ahead[1] of a frame of n values (whole
// pairs) side by side, where simpleDrcSeriesPossible().
void simpleDrcSeriesPair(int n, int32_t rampPerPair, SimpleDrcSeries *ahead);
// Applies a ready series to the frame (the simplified DRC with its target
// T and state, as acceleratedSimpleDrc would) and leaves its state in *G.
void applySimpleDrcSeries(int16_t *samples, int n, const SimpleDrcSeries &s, int32_t *G);

}  // namespace record
}  // namespace tavro

#endif
