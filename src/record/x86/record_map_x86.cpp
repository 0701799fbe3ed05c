// The record level control's kernels on x86-64, by level.
#include "record/record_simd.h"

#include "miccal/stereo_sections.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakSse2(const int16_t *x, int n);
float louderSquaresSse2(const int16_t *x, int pairs);
void inputGainSse2(int16_t *x, int n, int16_t gain);
FrameLevels gainedLevelsSse2(int16_t *x, int n, int16_t gain);
void gainQ11Sse2(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
int16_t peakAvx2(const int16_t *x, int n);
void inputGainAvx2(int16_t *x, int n, int16_t gain);
void gainQ11Avx2(const int16_t *x, const int16_t *g, int16_t *y, int pairs);
int16_t gainQ11PeakAvx2(const int16_t *x, const int16_t *g, int16_t *y, int pairs, int16_t peak);
void seriesStepsAvx2(SeriesLanes *s, int m0, int pairs, int16_t *const out[3], double factor0);
int16_t peakAvx512(const int16_t *x, int n);
void inputGainAvx512(int16_t *x, int n, int16_t gain);
void gainQ11Avx512(const int16_t *x, const int16_t *g, int16_t *y, int pairs);

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<PeakFn>().sse2(peakSse2).avx2(peakAvx2).avx512(peakAvx512).set(&k->peak, l);
    // AVX2 and AVX-512 keep the SSE2 sum: the in-order sum bounds it, not
    // the width.
    simd::Versions<LouderSquaresFn>().sse2(louderSquaresSse2).set(&k->louderSquares, l);
    simd::Versions<InputGainFn>().sse2(inputGainSse2).avx2(inputGainAvx2).avx512(inputGainAvx512).set(&k->inputGain, l);
    simd::Versions<GainQ11Fn>().sse2(gainQ11Sse2).avx2(gainQ11Avx2).avx512(gainQ11Avx512).set(&k->gainQ11, l);
    // One pass for the input gain, peak and sum of squares: the in-order
    // sum bounds it at every level, and the rest hides under it.
    simd::Versions<GainedLevelsFn>().sse2(gainedLevelsSse2).set(&k->gainedLevels, l);
    // AVX-512 keeps the AVX2 series: four lanes hold the three series.
    simd::Versions<SeriesStepsFn>().avx2(seriesStepsAvx2).set(&k->seriesSteps, l);
    k->seriesAhead = simd::reaches(l, simd::Level::Sse2);
    // The sections with the levels at AVX2: the in-order sum runs beside
    // the sections' feedback chain. AVX-512 keeps its own sections.
    simd::Versions<miccal::StereoSectionsLevelsFn>().avx2(miccal::stereoSectionsLevelsAvx2).set(&k->sectionsLevels, l);
    if (simd::reaches(l, simd::Level::Avx512)) k->sectionsLevels = nullptr;
    // The gain pass with its output's peak at AVX2 (the next stage's
    // peak pass saved); AVX-512 keeps its gain pass and peak.
    simd::Versions<GainQ11PeakFn>().avx2(gainQ11PeakAvx2).set(&k->gainQ11Peak, l);
    if (simd::reaches(l, simd::Level::Avx512)) k->gainQ11Peak = nullptr;
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
