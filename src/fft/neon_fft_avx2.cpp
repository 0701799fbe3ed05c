// x86-64 passes of the vectorised transform, chosen at the AVX2 level: the
// NEON passes' structure on four int32 lanes (VEX-encoded SSE), or eight
// where a pass has eight independent points per row. The Q31 product
// R(x, w) = (2 x w + 2^31) >> 32 is formed as NEON's VQRDMULH is: the full
// 64-bit signed products (vpmuldq on the even and the odd lanes), doubled,
// rounded, high words kept; the one product that exceeds the range,
// (-2^31)^2, comes out as -2^31 and is saturated to 2^31 - 1 (no other
// product gives -2^31). Sums and differences wrap like the scalar adder.
#if defined(__AVX2__)

#include <immintrin.h>

#include <cstdint>

#include "fft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {
namespace {

using V = __m128i;

inline V ld(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void st(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V add(V a, V b) { return _mm_add_epi32(a, b); }
inline V sub(V a, V b) { return _mm_sub_epi32(a, b); }
inline V neg(V a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
inline V dup(int32_t v) { return _mm_set1_epi32(v); }

inline V qrdmulh(V x, V w) {
    const V round = _mm_set1_epi64x(static_cast<int64_t>(1) << 31);
    V even = _mm_mul_epi32(x, w);
    V odd = _mm_mul_epi32(_mm_srli_epi64(x, 32), _mm_srli_epi64(w, 32));
    even = _mm_add_epi64(_mm_add_epi64(even, even), round);
    odd = _mm_add_epi64(_mm_add_epi64(odd, odd), round);
    const V r = _mm_blend_epi32(_mm_srli_epi64(even, 32), odd, 0xA);
    return _mm_xor_si128(r, _mm_cmpeq_epi32(r, dup(INT32_MIN)));
}

struct Cx4 {
    V re, im;
};

inline Cx4 load(const int32_t* re, const int32_t* im, int i) { return {ld(re + i), ld(im + i)}; }
inline void store(int32_t* re, int32_t* im, int i, const Cx4& v) {
    st(re + i, v.re);
    st(im + i, v.im);
}

inline void combine(Cx4& a, Cx4& b, V tr, V ti) {
    b.re = sub(a.re, tr);
    b.im = sub(a.im, ti);
    a.re = add(a.re, tr);
    a.im = add(a.im, ti);
}

inline void butterfly(Cx4& a, Cx4& b, V c, V s) {
    const V tr = sub(qrdmulh(b.re, c), qrdmulh(b.im, s));
    const V ti = add(qrdmulh(b.re, s), qrdmulh(b.im, c));
    combine(a, b, tr, ti);
}

inline void butterfly(Cx4& a, Cx4& b, const int32_t* entry) { butterfly(a, b, dup(entry[0]), dup(entry[1])); }
inline void butterflyOne(Cx4& a, Cx4& b) { combine(a, b, b.re, b.im); }
inline void butterflyMinusJ(Cx4& a, Cx4& b) { combine(a, b, b.im, neg(b.re)); }

inline void butterflyDiagonal(Cx4& a, Cx4& b, bool odd) {
    const V k = dup(kHalfSqrt2Q31);
    const V p = qrdmulh(b.re, k);
    const V q = qrdmulh(b.im, k);
    const V sum = add(p, q), diff = sub(q, p);
    if (odd)
        combine(a, b, diff, neg(sum));
    else
        combine(a, b, sum, diff);
}

// 4 x 4 transpose: lane k of row i becomes lane i of row k.
inline void transpose(V& r0, V& r1, V& r2, V& r3) {
    const V t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const V t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t2);
    r1 = _mm_unpackhi_epi64(t0, t2);
    r2 = _mm_unpacklo_epi64(t1, t3);
    r3 = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace

void stage1Avx2(int32_t* re, int32_t* im, int order) {
    if (!validOrder(order)) return;
    const int e = (1 << order) / 8;
    for (int j = 0; j < e; j += 4) {
        Cx4 x[8];
        for (int m = 0; m < 8; ++m) x[m] = load(re, im, j + m * e);
        for (int m = 0; m < 4; ++m) butterflyOne(x[m], x[m + 4]);
        butterflyOne(x[0], x[2]);
        butterflyOne(x[1], x[3]);
        butterflyMinusJ(x[4], x[6]);
        butterflyMinusJ(x[5], x[7]);
        butterflyOne(x[0], x[1]);
        butterflyMinusJ(x[2], x[3]);
        butterflyDiagonal(x[4], x[5], false);
        butterflyDiagonal(x[6], x[7], true);
        for (int m = 0; m < 8; ++m) store(re, im, j + m * e, x[m]);
    }
}

void stage2_3Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                  const int32_t* tw4, int span) {
    if (!validSpan(span)) return;
    const V c1 = dup(tw1[0]), s1 = dup(tw1[1]);
    V c2[2], s2[2], c4[4], s4[4];
    for (int h = 0; h < 2; ++h) {
        c2[h] = dup(tw2[2 * h]);
        s2[h] = dup(tw2[2 * h + 1]);
    }
    for (int q = 0; q < 4; ++q) {
        c4[q] = dup(tw4[2 * q]);
        s4[q] = dup(tw4[2 * q + 1]);
    }
    for (int i = 0; i < span; i += 4) {
        Cx4 x[8];
        for (int m = 0; m < 8; ++m) x[m] = load(re, im, i + m * span);
        for (int m = 0; m < 4; ++m) butterfly(x[m], x[m + 4], c1, s1);
        for (int h = 0; h < 2; ++h) {
            butterfly(x[4 * h], x[4 * h + 2], c2[h], s2[h]);
            butterfly(x[4 * h + 1], x[4 * h + 3], c2[h], s2[h]);
        }
        for (int q = 0; q < 4; ++q) butterfly(x[2 * q], x[2 * q + 1], c4[q], s4[q]);
        for (int m = 0; m < 8; ++m) store(re, im, i + m * span, x[m]);
    }
}

void stage2_2Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span) {
    if (!validSpan(span)) return;
    for (int i = 0; i < span; i += 4) {
        Cx4 x[4];
        for (int m = 0; m < 4; ++m) x[m] = load(re, im, i + m * span);
        butterfly(x[0], x[2], tw1);
        butterfly(x[1], x[3], tw1);
        butterfly(x[0], x[1], tw2);
        butterfly(x[2], x[3], tw2 + 2);
        for (int m = 0; m < 4; ++m) store(re, im, i + m * span, x[m]);
    }
}

void stage2_1Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    if (groups < 1 || groups > kMaxGroups) return;
    for (int b = 0; b < groups; ++b) {
        Cx4 lo = load(re, im, 8 * b), hi = load(re, im, 8 * b + 4);
        butterfly(lo, hi, twiddle + 2 * b);
        store(re, im, 8 * b, lo);
        store(re, im, 8 * b + 4, hi);
    }
}

void stage3Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    if (!validOrder(order)) return;
    const int steps = (1 << order) / 16;
    for (int m = 0; m < steps; ++m) {
        const int base = 16 * m;
        // Vector i holds points 4k + i of the tile's four 4-point groups.
        Cx4 t[4];
        for (int r = 0; r < 4; ++r) t[r] = load(re, im, base + 4 * r);
        transpose(t[0].re, t[1].re, t[2].re, t[3].re);
        transpose(t[0].im, t[1].im, t[2].im, t[3].im);
        // Span 2: lane k uses entry 4m + k (cosines and sines deinterleaved).
        const int32_t* w4 = twiddle + 2 * 4 * m;
        const __m128 a = _mm_castsi128_ps(ld(w4)), b = _mm_castsi128_ps(ld(w4 + 4));
        const V c4 = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const V s4 = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        butterfly(t[0], t[2], c4, s4);
        butterfly(t[1], t[3], c4, s4);
        // Span 1: lane k uses entry 8m + 2k (points 4k, 4k + 1) and 8m + 2k + 1
        // (points 4k + 2, 4k + 3): the 8 entries as a 4 x 4 block, transposed.
        const int32_t* w8 = twiddle + 2 * 8 * m;
        V e0 = ld(w8), e1 = ld(w8 + 4), e2 = ld(w8 + 8), e3 = ld(w8 + 12);
        transpose(e0, e1, e2, e3);
        butterfly(t[0], t[1], e0, e1);
        butterfly(t[2], t[3], e2, e3);
        transpose(t[0].re, t[1].re, t[2].re, t[3].re);
        transpose(t[0].im, t[1].im, t[2].im, t[3].im);
        for (int r = 0; r < 4; ++r) store(re, im, base + 4 * r, t[r]);
    }
}

void complconjAvx2(int32_t* im, int order) {
    if (!validOrder(order)) return;
    const int n = 1 << order;
    for (int i = 0; i < n; i += 8) {
        V* p = reinterpret_cast<V*>(im + i);
        _mm_storeu_si128(p, neg(_mm_loadu_si128(p)));
        _mm_storeu_si128(p + 1, neg(_mm_loadu_si128(p + 1)));
    }
}

const Passes kAvx2 = {stage1Avx2, stage2_3Avx2, stage2_2Avx2, stage2_1Avx2, stage3Avx2, complconjAvx2};

}  // namespace neonfft
}  // namespace tavro

#endif
