// Butterfly arithmetic of the compressor's transform, shared by the
// portable and the hand-scheduled networks so that both form every value
// the same way.
#ifndef TAVROREC_MBC_FFT_BUTTERFLY_H
#define TAVROREC_MBC_FFT_BUTTERFLY_H

#include <cstdint>

#include "common/fixed_point.h"
#include "fft/mbc_fft_orders.h"
#include "tavrorec_fft.h"

namespace tavro {
namespace mbcfft {

// Every product term of a twiddle is (2 v, wrapping) x coef >> 16 with the
// product in 64 bits and the low 32 bits kept: the Q15 product rounded
// toward minus infinity, formed on the doubled value.

// t = W * b with W = (c, s) from the table: the forward twiddle.
inline FftComplex32 twiddleFwd(FftComplex32 b, int32_t c, int32_t s) {
    const int32_t re2 = shl32w(b.re, 1), im2 = shl32w(b.im, 1);
    FftComplex32 t;
    t.re = add32w(mulShr32(re2, c, 16), mulShr32(im2, -s, 16));
    t.im = add32w(mulShr32(im2, c, 16), mulShr32(re2, s, 16));
    return t;
}

// t = conj(W) * b: the conjugate twiddle.
inline FftComplex32 twiddleConj(FftComplex32 b, int32_t c, int32_t s) {
    const int32_t re2 = shl32w(b.re, 1), im2 = shl32w(b.im, 1);
    FftComplex32 t;
    t.re = add32w(mulShr32(re2, c, 16), mulShr32(im2, s, 16));
    t.im = add32w(mulShr32(im2, c, 16), mulShr32(re2, -s, 16));
    return t;
}

// t = -j * b (group 1 of the forward network, exact).
inline FftComplex32 mulMinusJ(FftComplex32 b) {
    FftComplex32 t;
    t.re = b.im;
    t.im = neg32w(b.re);
    return t;
}

// t = +j * b (group 1 of the conjugate network, exact).
inline FftComplex32 mulPlusJ(FftComplex32 b) {
    FftComplex32 t;
    t.re = neg32w(b.im);
    t.im = b.re;
    return t;
}

// a <- a + t, b <- a - t, wrapping at 32 bits.
inline void butterfly(FftComplex32* a, FftComplex32* b, FftComplex32 t) {
    const FftComplex32 av = *a;
    a->re = add32w(av.re, t.re);
    a->im = add32w(av.im, t.im);
    b->re = sub32w(av.re, t.re);
    b->im = sub32w(av.im, t.im);
}

// The twiddle W(g) (or its conjugate) applied to b, with the exact forms of
// groups 0 and 1.
template <bool Conj>
inline FftComplex32 groupTwiddle(FftComplex32 b, int32_t g, const int16_t* tw) {
    if (g == 0) return b;
    if (g == 1) return Conj ? mulPlusJ(b) : mulMinusJ(b);
    const int32_t c = tw[2 * g];
    const int32_t s = tw[2 * g + 1];
    return Conj ? twiddleConj(b, c, s) : twiddleFwd(b, c, s);
}

}  // namespace mbcfft
}  // namespace tavro

#endif
