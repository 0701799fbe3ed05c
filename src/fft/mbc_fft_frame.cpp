// The real-frame wrappers of the compressor's transform on the plain
// network (the portable path of fft_SB5 and ifft_SB5).
#include "common/fixed_point.h"
#include "fft/mbc_fft_simd.h"
#include "tavrorec_fft.h"

namespace tavro {
namespace mbcfft {

// re: real frame (PCM) -> re, im: DFT / 16 (arithmetic shift); mag: fftAbs.
void fftSb5Portable(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    fft_init(state->fftHandle, state->fftOrder, state->bitRevTable);
    const int32_t n = 1 << state->fftOrder;
    FftComplex32 *buf = state->fftBuf;
    for (int32_t i = 0; i < n; ++i) {
        buf[i].re = re[i];
        buf[i].im = 0;
    }
    Mevo_NRSS_gfft_dfreq_frwd_asm(state->fftHandle, buf);
    fft_permute(state->fftHandle, buf);
    for (int32_t i = 0; i < n; ++i) {
        re[i] = shr32(buf[i].re, 4);
        im[i] = shr32(buf[i].im, 4);
    }
    fftAbs(re, im, mag, n);
}

// The forward network of the conjugate spectrum: its real part is N times
// the real part of the inverse DFT. re <- that / 16, clamped to 16 bits.
void ifftSb5Portable(const MbcFftFrame *state, int32_t *re, int32_t *im) {
    fft_init(state->fftHandle, state->fftOrder, state->bitRevTable);
    const int32_t n = 1 << state->fftOrder;
    FftComplex32 *buf = state->fftBuf;
    for (int32_t i = 0; i < n; ++i) {
        buf[i].re = re[i];
        buf[i].im = neg32w(im[i]);
    }
    Mevo_NRSS_gfft_dfreq_frwd_asm(state->fftHandle, buf);
    fft_permute(state->fftHandle, buf);
    for (int32_t i = 0; i < n; ++i) re[i] = sat16(shr32(buf[i].re, 4));
}

}  // namespace mbcfft
}  // namespace tavro
