// The compressor transform's x86-64 kernels (SSE2, AVX2, AVX-512), for the
// map and for the files that run one another's stages: the SSE2 file holds
// the real-frame wrappers of SSE2 and AVX2's other orders, the AVX-512 file
// falls back to the AVX2 ones.
#ifndef TAVROREC_FFT_MBC_FFT_X86_H
#define TAVROREC_FFT_MBC_FFT_X86_H

#include <cstdint>

#include "fft/mbc_fft_simd.h"

namespace tavro {
namespace mbcfft {

void stagesSse2(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj);
void stagesAvx2(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj);
int32_t absSse2(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n);
int32_t absAvx2(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n);
void permute256Sse2(FftComplex32 *x);
void fftSb5Sse2(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5Sse2(const MbcFftFrame *state, int32_t *re, int32_t *im);
// The AVX2 network runs the whole 256-point network in three passes (other
// runs take its stage code); its wrappers fuse the input, the permutation,
// the output and the magnitudes into those passes at 256 points, and take
// the SSE2 file's wrappers around stagesAvx2 (the Other forms) at the other
// orders.
void fftSb5Avx2(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5Avx2(const MbcFftFrame *state, int32_t *re, int32_t *im);
void fftSb5OtherAvx2(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5OtherAvx2(const MbcFftFrame *state, int32_t *re, int32_t *im);
// The AVX-512 network runs the whole 256-point network (other runs take
// stagesAvx2); its wrappers fuse the input, the permutation, the output
// and the magnitudes into the network's passes at 256 points.
void stagesAvx512(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj);
void fftSb5Avx512(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5Avx512(const MbcFftFrame *state, int32_t *re, int32_t *im);

}  // namespace mbcfft
}  // namespace tavro

#endif
