// Portable butterfly networks of the compressor's transform: one butterfly
// per step, order 2..8.
//
// Stage s (0..order-1) has 2^s groups; group g covers the 2h points from
// 2gh (h = N / 2^(s+1)) and pairs x[2gh + i] with x[2gh + i + h]. Each
// butterfly forms t = W(g) * b and replaces (a, b) by (a + t, a - t).
#include "fft/mbc_fft_butterfly.h"
#include "tavrorec_fft.h"

namespace {

using namespace tavro::mbcfft;

template <bool Conj>
void portableNetwork(const FftHandle *h, FftComplex32 *x) {
    const int32_t order = h->order;
    if (order < kMinOrder || order > kMaxOrder || h->twiddles == nullptr) return;
    const int16_t *tw = h->twiddles;
    const int32_t n = 1 << order;
    for (int32_t s = 0; s < order; ++s) {
        const int32_t half = n >> (s + 1);
        const int32_t groups = 1 << s;
        for (int32_t g = 0; g < groups; ++g) {
            FftComplex32 *a = x + 2 * g * half;
            for (int32_t i = 0; i < half; ++i) {
                const FftComplex32 t = groupTwiddle<Conj>(a[i + half], g, tw);
                butterfly(&a[i], &a[i + half], t);
            }
        }
    }
}

}  // namespace

extern "C" {

TAVROREC_EXPORT void gfft_dfreq_frwd(const FftHandle *h, FftComplex32 *x) {
    portableNetwork<false>(h, x);
}

// Negates the first point's imaginary part N times (an even count, so the
// point is as it was) and runs the forward network: the forward transform.
TAVROREC_EXPORT void gfft_dfreq_inv(const FftHandle *h, FftComplex32 *x) {
    const int32_t order = h->order;
    if (order < kMinOrder || order > kMaxOrder || h->twiddles == nullptr) return;
    const int32_t n = 1 << order;
    for (int32_t i = 0; i < n; ++i) x[0].im = tavro::neg32w(x[0].im);
    portableNetwork<false>(h, x);
}

}  // extern "C"
