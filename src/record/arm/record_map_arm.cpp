// The record level control's kernels on ARM with NEON. The simplified
// stages' series are not formed ahead here (record_simd.h).
#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

void stereoBiquadNeon(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr);
void stereoBiquadCascadeNeon(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                             const int32_t *coefB, int32_t *slB, int32_t *srB);
int16_t peakNeon(const int16_t *x, int n);
float louderSquaresNeon(const int16_t *x, int pairs);
void inputGainNeon(int16_t *x, int n, int16_t gain);
void gainQ11Neon(const int16_t *x, const int16_t *g, int16_t *y, int pairs);

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<StereoBiquadFn>().neon(stereoBiquadNeon).set(&k->stereoBiquad, l);
    simd::Versions<StereoBiquadCascadeFn>().neon(stereoBiquadCascadeNeon).set(&k->stereoBiquadCascade, l);
    simd::Versions<PeakFn>().neon(peakNeon).set(&k->peak, l);
    simd::Versions<LouderSquaresFn>().neon(louderSquaresNeon).set(&k->louderSquares, l);
    simd::Versions<InputGainFn>().neon(inputGainNeon).set(&k->inputGain, l);
    simd::Versions<GainQ11Fn>().neon(gainQ11Neon).set(&k->gainQ11, l);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
