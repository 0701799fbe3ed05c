// The record level control's kernels on ARM with NEON.
#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakNeon(const int16_t *x, int n);
float louderSquaresNeon(const int16_t *x, int pairs);
void inputGainNeon(int16_t *x, int n, int16_t gain);
void gainQ11Neon(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
FrameLevels gainedLevelsNeon(int16_t *x, int n, int16_t gain);
void seriesStepsNeon(SeriesLanes *s, int m0, int pairs, int16_t *const out[3], double factor0);

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<PeakFn>().neon(peakNeon).set(&k->peak, l);
    simd::Versions<LouderSquaresFn>().neon(louderSquaresNeon).set(&k->louderSquares, l);
    simd::Versions<InputGainFn>().neon(inputGainNeon).set(&k->inputGain, l);
    simd::Versions<GainQ11Fn>().neon(gainQ11Neon).set(&k->gainQ11, l);
    simd::Versions<GainedLevelsFn>().neon(gainedLevelsNeon).set(&k->gainedLevels, l);
    simd::Versions<SeriesStepsFn>().neon(seriesStepsNeon).set(&k->seriesSteps, l);
    // The simplified stages' series formed ahead, beside the RMS-power
    // stage's, all three in the lanes of seriesStepsNeon.
    k->seriesAhead = simd::reaches(l, simd::Level::Neon);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
