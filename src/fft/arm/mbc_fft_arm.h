// The compressor transform's NEON kernels, for the map.
#ifndef TAVROREC_FFT_MBC_FFT_ARM_H
#define TAVROREC_FFT_MBC_FFT_ARM_H

#include <cstdint>

#include "fft/mbc_fft_simd.h"

namespace tavro {
namespace mbcfft {

void stagesNeon(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj);
int32_t absNeon(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n);
void fftSb5Neon(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5Neon(const MbcFftFrame *state, int32_t *re, int32_t *im);
// The hop's transforms (inputs within the hop's ranges).
void fftSb5HopNeon(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5HopNeon(const MbcFftFrame *state, int32_t *re, int32_t *im);

}  // namespace mbcfft
}  // namespace tavro

#endif
