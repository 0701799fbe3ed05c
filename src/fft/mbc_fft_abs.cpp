// Magnitude estimate of a spectrum of the compressor's transform.
#include "common/fixed_point.h"
#include "fft/mbc_fft_simd.h"
#include "tavrorec_fft.h"

using namespace tavro;

namespace tavro {
namespace mbcfft {
namespace {

// The estimate of bins i .. n - 1: the portable kernel from 0, and the
// tail the vector kernels leave.
void absFrom(const int32_t *re, const int32_t *im, int16_t *mag, int32_t i, int32_t n) {
    for (; i < n; ++i) {
        const int32_t a = abs32w(re[i]);
        const int32_t b = abs32w(im[i]);
        const int32_t hi = a > b ? a : b;
        const int32_t lo = a > b ? b : a;
        mag[i] = lo16(shr32(add32w(add32w(hi, shr32(lo, 2)), shr32(lo, 3)), 4));
    }
}

}  // namespace

int32_t absPortable(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n) {
    absFrom(re, im, mag, 0, n);
    return n;
}

}  // namespace mbcfft
}  // namespace tavro

extern "C" {

// max + 3/8 min of |re| and |im| (two's-complement magnitudes, sums wrap),
// divided by 16, low 16 bits kept: 2.8 % below to 6.8 % above |z| / 16.
TAVROREC_EXPORT void fftAbs(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n) {
    const int32_t done = n > 0 ? mbcfft::kernels().abs(re, im, mag, n) : 0;
    mbcfft::absFrom(re, im, mag, done, n);
}

}  // extern "C"
