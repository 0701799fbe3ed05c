// The record level control's kernels on x86-64, by level.
#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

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

void initArch(Kernels *k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Sse2)) {
        k->stereoBiquad = stereoBiquadSse2;
        k->stereoBiquadCascade = stereoBiquadCascadeSse2;
        k->peak = peakSse2;
        // AVX2 and AVX-512 keep the SSE2 sum: the in-order sum bounds it,
        // not the width.
        k->louderSquares = louderSquaresSse2;
        k->inputGain = inputGainSse2;
        k->gainQ11 = gainQ11Sse2;
        k->seriesAhead = true;
    }
    if (simd::reaches(l, simd::Level::Avx2)) {
        k->stereoBiquad = stereoBiquadAvx2;
        k->stereoBiquadCascade = stereoBiquadCascadeAvx2;
        k->peak = peakAvx2;
        k->inputGain = inputGainAvx2;
        k->gainQ11 = gainQ11Avx2;
    }
    if (simd::reaches(l, simd::Level::Avx512)) {
        k->stereoBiquad = stereoBiquadAvx512;
        k->stereoBiquadCascade = stereoBiquadCascadeAvx512;
        k->peak = peakAvx512;
        k->inputGain = inputGainAvx512;
        k->gainQ11 = gainQ11Avx512;
    }
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
