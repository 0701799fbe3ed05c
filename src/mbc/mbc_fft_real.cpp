// Real-frame wrappers of the compressor's transform over its state: the
// frame goes through the transform's network and permutation, and the
// spectrum's magnitude estimate.
//
// Gain staging: the forward sum of 256 points grows by up to 256; the
// forward and the inverse wrapper each divide by 16, so a frame that goes
// through both comes back at unity (256 / (16 * 16) = 1).
#include "common/fixed_point.h"
#include "fft/mbc_fft_orders.h"
#include "fft/mbc_fft_simd.h"
#include "mbc/mbc_simd.h"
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

// The state's fields that the transform works on.
mbcfft::MbcFftFrame frameOf(MbcParam *state) {
    return {state->fftOrder, &state->fftHandle, state->bitRevTable, state->fftBuf};
}

}  // namespace

extern "C" {

// re: real frame (PCM) -> re, im: DFT / 16 (arithmetic shift); mag: fftAbs.
TAVROREC_EXPORT void fft_SB5(MbcParam *state, int32_t order, int32_t *re, int32_t *im,
                             int16_t *mag) {
    if (!orderUsable(state, order)) return;
    const mbcfft::MbcFftFrame frame = frameOf(state);
    mbcfft::kernels().fftSb5(&frame, re, im, mag);
}

// The forward network of the conjugate spectrum: its real part is N times
// the real part of the inverse DFT. re <- that / 16, clamped to 16 bits.
TAVROREC_EXPORT void ifft_SB5(MbcParam *state, int32_t order, int32_t *re, int32_t *im) {
    if (!orderUsable(state, order)) return;
    const mbcfft::MbcFftFrame frame = frameOf(state);
    mbcfft::kernels().ifftSb5(&frame, re, im);
}

}  // extern "C"

namespace tavro {
namespace mbc {

// fft_SB5 / ifft_SB5 for the hop loop, whose inputs stay within the ranges
// that the hop's transform kernels rely on.
void fftSb5Hop(MbcParam *state, int32_t *re, int32_t *im, int16_t *mag) {
    if (!orderUsable(state, state->fftOrder)) return;
    const mbcfft::MbcFftFrame frame = frameOf(state);
    mbcfft::kernels().fftSb5Hop(&frame, re, im, mag);
}

void ifftSb5Hop(MbcParam *state, int32_t *re, int32_t *im) {
    if (!orderUsable(state, state->fftOrder)) return;
    const mbcfft::MbcFftFrame frame = frameOf(state);
    mbcfft::kernels().ifftSb5Hop(&frame, re, im);
}

}  // namespace mbc
}  // namespace tavro
