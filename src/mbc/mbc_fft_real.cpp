// Real-frame wrappers of the compressor's transform over its state: the
// frame goes through the transform's network and permutation, and the
// spectrum's magnitude estimate.
//
// Gain staging: the forward sum of 256 points grows by up to 256; the
// forward and the inverse wrapper each divide by 16, so a frame that goes
// through both comes back at unity (256 / (16 * 16) = 1).
#include "common/fixed_point.h"
#include "fft/mbc_fft_orders.h"
#include "tavrorec_fft.h"
#include "tavrorec_mbc.h"

namespace {

using namespace tavro;

// The state's transform is usable at this order: the caller's order matches
// the state's, and the hand-scheduled network supports it.
bool orderUsable(const MbcParam *state, int32_t order) {
    return order == state->fftOrder && order >= mbcfft::kMinSchedOrder &&
           order <= mbcfft::kMaxOrder;
}

}  // namespace

extern "C" {

// re: real frame (PCM) -> re, im: DFT / 16 (arithmetic shift); mag: fftAbs.
TAVROREC_EXPORT void fft_SB5(MbcParam *state, int32_t order, int32_t *re, int32_t *im,
                             int16_t *mag) {
    if (!orderUsable(state, order)) return;
    fft_init(&state->fftHandle, state->fftOrder, state->bitRevTable);
    const int32_t n = 1 << order;
    FftComplex32 *buf = state->fftBuf;
    for (int32_t i = 0; i < n; ++i) {
        buf[i].re = re[i];
        buf[i].im = 0;
    }
    Mevo_NRSS_gfft_dfreq_frwd_asm(&state->fftHandle, buf);
    fft_permute(&state->fftHandle, buf);
    for (int32_t i = 0; i < n; ++i) {
        re[i] = shr32(buf[i].re, 4);
        im[i] = shr32(buf[i].im, 4);
    }
    fftAbs(re, im, mag, n);
}

// The forward network of the conjugate spectrum: its real part is N times
// the real part of the inverse DFT. re <- that / 16, clamped to 16 bits.
TAVROREC_EXPORT void ifft_SB5(MbcParam *state, int32_t order, int32_t *re, int32_t *im) {
    if (!orderUsable(state, order)) return;
    fft_init(&state->fftHandle, state->fftOrder, state->bitRevTable);
    const int32_t n = 1 << order;
    FftComplex32 *buf = state->fftBuf;
    for (int32_t i = 0; i < n; ++i) {
        buf[i].re = re[i];
        buf[i].im = neg32w(im[i]);
    }
    Mevo_NRSS_gfft_dfreq_frwd_asm(&state->fftHandle, buf);
    fft_permute(&state->fftHandle, buf);
    for (int32_t i = 0; i < n; ++i) re[i] = sat16(shr32(buf[i].re, 4));
}

}  // extern "C"
