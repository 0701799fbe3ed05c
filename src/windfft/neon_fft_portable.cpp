// Portable passes of the vectorised transform: the same butterflies in the
// same order of stages as the NEON passes, one element at a time. Both give
// identical results on every input, including inputs whose sums wrap.
#include <cstdint>

#include "common/fixed_point.h"
#include "windfft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {
namespace {

// Butterfly with table twiddle (c, s), Q31, R = mulQ31r (the rounding
// doubling multiply-high):
//   t = (R(b.re, c) - R(b.im, s), R(b.re, s) + R(b.im, c)); a, b = a + t, a - t.
// a, b = a + t, a - t for the product t = (tr, ti) of b (wrapping).
inline void combine(int32_t* re, int32_t* im, int ia, int ib, int32_t tr, int32_t ti) {
    const int32_t ar = re[ia], ai = im[ia];
    re[ia] = add32w(ar, tr);
    im[ia] = add32w(ai, ti);
    re[ib] = sub32w(ar, tr);
    im[ib] = sub32w(ai, ti);
}

inline void butterfly(int32_t* re, int32_t* im, int ia, int ib, int32_t c, int32_t s) {
    const int32_t br = re[ib], bi = im[ib];
    combine(re, im, ia, ib, sub32w(mulQ31r(br, c), mulQ31r(bi, s)), add32w(mulQ31r(br, s), mulQ31r(bi, c)));
}

// Butterfly with W = 1: t = b.
inline void butterflyOne(int32_t* re, int32_t* im, int ia, int ib) { combine(re, im, ia, ib, re[ib], im[ib]); }

// Butterfly with W = -j: t = (b.im, -b.re).
// (a + t and a - t wrap the same as a.im - b.re and a.im + b.re.)
inline void butterflyMinusJ(int32_t* re, int32_t* im, int ia, int ib) {
    combine(re, im, ia, ib, im[ib], neg32w(re[ib]));
}

// Butterfly with W = e^(-j pi/4) (odd = false): t = (P + Q, Q - P), or
// W = e^(-j 3pi/4) (odd = true): t = (Q - P, -(P + Q)); P = R(b.re, K),
// Q = R(b.im, K), K = sqrt(2)/2 in Q31.
inline void butterflyDiagonal(int32_t* re, int32_t* im, int ia, int ib, bool odd) {
    const int32_t p = mulQ31r(re[ib], kHalfSqrt2Q31);
    const int32_t q = mulQ31r(im[ib], kHalfSqrt2Q31);
    const int32_t sum = add32w(p, q), diff = sub32w(q, p);
    const int32_t tr = odd ? diff : sum;
    const int32_t ti = odd ? neg32w(sum) : diff;
    combine(re, im, ia, ib, tr, ti);
}

}  // namespace

void stage1Portable(int32_t* re, int32_t* im, int order) {
    if (!validOrder(order)) return;
    const int e = (1 << order) / 8;  // distance between the eight points
    for (int j = 0; j < e; ++j) {
        // Stage 0 (span N/2): points m and m + 4, W(0).
        for (int m = 0; m < 4; ++m) butterflyOne(re, im, j + m * e, j + (m + 4) * e);
        // Stage 1 (span N/4): W(0) in the first half, W(1) in the second.
        for (int m = 0; m < 2; ++m) {
            butterflyOne(re, im, j + m * e, j + (m + 2) * e);
            butterflyMinusJ(re, im, j + (m + 4) * e, j + (m + 6) * e);
        }
        // Stage 2 (span N/8): groups W(0), W(1), W(2), W(3).
        butterflyOne(re, im, j, j + e);
        butterflyMinusJ(re, im, j + 2 * e, j + 3 * e);
        butterflyDiagonal(re, im, j + 4 * e, j + 5 * e, false);
        butterflyDiagonal(re, im, j + 6 * e, j + 7 * e, true);
    }
}

void stage2_3Portable(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                      const int32_t* tw4, int span) {
    if (!validSpan(span)) return;
    const int sp = span;
    for (int i = 0; i < 4 * sp; ++i) butterfly(re, im, i, i + 4 * sp, tw1[0], tw1[1]);
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 2 * sp; ++i)
            butterfly(re, im, h * 4 * sp + i, h * 4 * sp + i + 2 * sp, tw2[2 * h], tw2[2 * h + 1]);
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < sp; ++i)
            butterfly(re, im, q * 2 * sp + i, q * 2 * sp + i + sp, tw4[2 * q], tw4[2 * q + 1]);
}

void stage2_2Portable(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span) {
    if (!validSpan(span)) return;
    const int sp = span;
    for (int i = 0; i < 2 * sp; ++i) butterfly(re, im, i, i + 2 * sp, tw1[0], tw1[1]);
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < sp; ++i)
            butterfly(re, im, h * 2 * sp + i, h * 2 * sp + i + sp, tw2[2 * h], tw2[2 * h + 1]);
}

void stage2_1Portable(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    if (groups < 1 || groups > kMaxGroups) return;
    for (int b = 0; b < groups; ++b)
        for (int i = 0; i < 4; ++i)
            butterfly(re, im, 8 * b + i, 8 * b + i + 4, twiddle[2 * b], twiddle[2 * b + 1]);
}

void stage3Portable(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    if (!validOrder(order)) return;
    const int steps = (1 << order) / 16;
    for (int m = 0; m < steps; ++m) {
        const int base = 16 * m;
        // Span 2: four groups of four points, entries 4m..4m+3.
        for (int k = 0; k < 4; ++k) {
            const int32_t c = twiddle[2 * (4 * m + k)], s = twiddle[2 * (4 * m + k) + 1];
            butterfly(re, im, base + 4 * k, base + 4 * k + 2, c, s);
            butterfly(re, im, base + 4 * k + 1, base + 4 * k + 3, c, s);
        }
        // Span 1: eight groups of two points, entries 8m..8m+7.
        for (int g = 0; g < 8; ++g) {
            const int32_t c = twiddle[2 * (8 * m + g)], s = twiddle[2 * (8 * m + g) + 1];
            butterfly(re, im, base + 2 * g, base + 2 * g + 1, c, s);
        }
    }
}

void complconjPortable(int32_t* im, int order) {
    if (!validOrder(order)) return;
    const int n = 1 << order;
    for (int i = 0; i < n; ++i) im[i] = neg32w(im[i]);
}

const Passes kPortable = {stage1Portable,   stage2_3Portable, stage2_2Portable,
                          stage2_1Portable, stage3Portable,   complconjPortable,
                          bitReverseTable};

}  // namespace neonfft
}  // namespace tavro
