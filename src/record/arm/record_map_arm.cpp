// The record level control's kernels on ARM with NEON. The simplified
// stages' series are not formed ahead here (record_simd.h).
#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakNeon(const int16_t *x, int n);
float louderSquaresNeon(const int16_t *x, int pairs);
void inputGainNeon(int16_t *x, int n, int16_t gain);
void gainQ11Neon(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
FrameLevels gainedLevelsNeon(int16_t *x, int n, int16_t gain);

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<PeakFn>().neon(peakNeon).set(&k->peak, l);
    simd::Versions<LouderSquaresFn>().neon(louderSquaresNeon).set(&k->louderSquares, l);
    simd::Versions<InputGainFn>().neon(inputGainNeon).set(&k->inputGain, l);
    simd::Versions<GainQ11Fn>().neon(gainQ11Neon).set(&k->gainQ11, l);
    simd::Versions<GainedLevelsFn>().neon(gainedLevelsNeon).set(&k->gainedLevels, l);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
