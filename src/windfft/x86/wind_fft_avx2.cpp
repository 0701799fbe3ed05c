// x86-64 passes of the vectorised transform, chosen at the AVX2 level: the
// shared vector passes on four int32 lanes (VEX-encoded SSE), and on eight
// (256-bit) where a pass's shape allows: the first pass from 64 points,
// radix-8 blocks whose span is a multiple of eight, the radix-2 pass on an
// even number of groups (two per vector), the last two stages
// (two 16-point tiles per vector, one in each half), the conjugation; the
// bit reversal from 64 points as 8 x 8 transposes. The
// Q31 product R(x, w) = (2 x w + 2^31) >> 32 is formed as
// (x w + 2^30) >> 31 (the same value: both numerators are the same
// multiple of a power of two) from the full 64-bit signed products
// (vpmuldq on the even and the odd lanes), bits 31..62 put back in each
// lane; the one product that exceeds the range, (-2^31)^2, comes out as
// -2^31 and is saturated to 2^31 - 1 (no other product gives -2^31), as
// NEON's VQRDMULH does. Sums and differences wrap like the scalar adder.

#include "common/isa_guard.h"

#include <climits>
#include <cstdint>

#include "windfft/neon_fft_internal.h"
#include "windfft/neon_fft_vector_passes.h"
#include "windfft/x86/wind_fft_x86.h"
#include "tavrorec_fft_neon.h"

namespace tavro {
namespace neonfft {
namespace {

struct Avx2Ops {
    using V = __m128i;
    static V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V neg(V a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
    static V dup(int32_t v) { return _mm_set1_epi32(v); }
    static V qrdmulh(V x, V w) {
        const V round = _mm_set1_epi64x(static_cast<int64_t>(1) << 30);
        const V even = _mm_add_epi64(_mm_mul_epi32(x, w), round);
        const V odd = _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(x, 32), _mm_srli_epi64(w, 32)), round);
        const V r = _mm_blend_epi32(_mm_srli_epi64(even, 31), _mm_slli_epi64(odd, 1), 0xA);
        return _mm_xor_si128(r, _mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN)));
    }
    static void transpose(V& r0, V& r1, V& r2, V& r3) {
        const V t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
        const V t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
        r0 = _mm_unpacklo_epi64(t0, t2);
        r1 = _mm_unpackhi_epi64(t0, t2);
        r2 = _mm_unpacklo_epi64(t1, t3);
        r3 = _mm_unpackhi_epi64(t1, t3);
    }
    static void loadEntries4(const int32_t* p, V& c, V& s) {
        const __m128 a = _mm_castsi128_ps(load(p)), b = _mm_castsi128_ps(load(p + 4));
        c = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        s = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // The eight entries as a 4 x 4 block of words, transposed.
    static void loadEntries8(const int32_t* p, V& c0, V& s0, V& c1, V& s1) {
        c0 = load(p);
        s0 = load(p + 4);
        c1 = load(p + 8);
        s1 = load(p + 12);
        transpose(c0, s0, c1, s1);
    }
};

// The same operations on eight lanes (only those the eight-lane passes
// use).
struct Avx2WideOps {
    using V = __m256i;
    static V load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V neg(V a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
    static V dup(int32_t v) { return _mm256_set1_epi32(v); }
    static V qrdmulh(V x, V w) {
        const V round = _mm256_set1_epi64x(static_cast<int64_t>(1) << 30);
        const V even = _mm256_add_epi64(_mm256_mul_epi32(x, w), round);
        const V odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(w, 32)), round);
        const V r = _mm256_blend_epi32(_mm256_srli_epi64(even, 31), _mm256_slli_epi64(odd, 1), 0xAA);
        return _mm256_xor_si256(r, _mm256_cmpeq_epi32(r, _mm256_set1_epi32(INT32_MIN)));
    }
};

using P = VectorPasses<Avx2Ops>;
using W = VectorPasses<Avx2WideOps>;

// Valid orders and spans, checked here with the limits of the shared
// header.
constexpr bool orderOk(int order) { return order >= kMinOrder && order <= kMaxOrder; }
constexpr bool spanOk(int span) { return span >= 4 && span <= kMaxSpan && span % 4 == 0; }

// The radix-8 block of P::stage2_3 on eight lanes (span a multiple of 8).
void radix8Wide(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4, int span) {
    using V = __m256i;
    const V c1 = Avx2WideOps::dup(tw1[0]), s1 = Avx2WideOps::dup(tw1[1]);
    V c2[2], s2[2], c4[4], s4[4];
    for (int h = 0; h < 2; ++h) {
        c2[h] = Avx2WideOps::dup(tw2[2 * h]);
        s2[h] = Avx2WideOps::dup(tw2[2 * h + 1]);
    }
    for (int q = 0; q < 4; ++q) {
        c4[q] = Avx2WideOps::dup(tw4[2 * q]);
        s4[q] = Avx2WideOps::dup(tw4[2 * q + 1]);
    }
    for (int i = 0; i < span; i += 8) {
        W::Cx4 x[8];
        for (int m = 0; m < 8; ++m) x[m] = W::load(re, im, i + m * span);
        for (int m = 0; m < 4; ++m) W::butterfly(x[m], x[m + 4], c1, s1);
        for (int h = 0; h < 2; ++h) {
            W::butterfly(x[4 * h], x[4 * h + 2], c2[h], s2[h]);
            W::butterfly(x[4 * h + 1], x[4 * h + 3], c2[h], s2[h]);
        }
        for (int q = 0; q < 4; ++q) W::butterfly(x[2 * q], x[2 * q + 1], c4[q], s4[q]);
        for (int m = 0; m < 8; ++m) W::store(re, im, i + m * span, x[m]);
    }
}

// Rows of two tiles side by side: the four points at p in the low half,
// the four at p + 16 (the next tile's) in the high half.
inline __m256i loadTwo(const int32_t* p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 16), reinterpret_cast<const __m128i*>(p));
}
inline void storeTwo(int32_t* p, __m256i v) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 16), reinterpret_cast<__m128i*>(p), v);
}
// Avx2Ops::transpose in each 128-bit half.
inline void transposeHalves(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
    r0 = _mm256_unpacklo_epi64(t0, t2);
    r1 = _mm256_unpackhi_epi64(t0, t2);
    r2 = _mm256_unpacklo_epi64(t1, t3);
    r3 = _mm256_unpackhi_epi64(t1, t3);
}

// P::stage3 on two 16-point tiles at a time (m and m + 1, in the low and
// high halves of every vector): the transposes and the twiddle layout of
// the four-lane pass, half by half.
void lastStagesWide(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    using V = __m256i;
    const int steps = (1 << order) / 16;  // even for every valid order
    for (int m = 0; m < steps; m += 2) {
        const int base = 16 * m;
        W::Cx4 t[4];
        for (int r = 0; r < 4; ++r) t[r] = {loadTwo(re + base + 4 * r), loadTwo(im + base + 4 * r)};
        transposeHalves(t[0].re, t[1].re, t[2].re, t[3].re);
        transposeHalves(t[0].im, t[1].im, t[2].im, t[3].im);
        // Span 2: lane k of tile m uses entry 4m + k (entries 4m .. 4m + 7
        // for both tiles, deinterleaved and put in order).
        const int32_t* e4 = twiddle + 2 * 4 * m;
        const __m256 a = _mm256_castsi256_ps(Avx2WideOps::load(e4)), b = _mm256_castsi256_ps(Avx2WideOps::load(e4 + 8));
        const V c4 = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                              _MM_SHUFFLE(3, 1, 2, 0));
        const V s4 = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                              _MM_SHUFFLE(3, 1, 2, 0));
        W::butterfly(t[0], t[2], c4, s4);
        W::butterfly(t[1], t[3], c4, s4);
        // Span 1: lane k of tile m uses entries 8m + 2k and 8m + 2k + 1, as
        // a 4 x 4 block of words transposed per tile.
        const int32_t* e8 = twiddle + 2 * 8 * m;
        V ce = loadTwo(e8), se = loadTwo(e8 + 4), co = loadTwo(e8 + 8), so = loadTwo(e8 + 12);
        transposeHalves(ce, se, co, so);
        W::butterfly(t[0], t[1], ce, se);
        W::butterfly(t[2], t[3], co, so);
        transposeHalves(t[0].re, t[1].re, t[2].re, t[3].re);
        transposeHalves(t[0].im, t[1].im, t[2].im, t[3].im);
        for (int r = 0; r < 4; ++r) {
            storeTwo(re + base + 4 * r, t[r].re);
            storeTwo(im + base + 4 * r, t[r].im);
        }
    }
}

// The radix-2 pass of P::stage2_1 on two groups at a time (b in the low
// halves, b + 1 in the high ones: points 8b .. 8b + 7 and 8b + 8 ..
// 8b + 15), each half with its group's twiddle.
void radix2Wide(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    auto two = [](const int32_t* p) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8), reinterpret_cast<const __m128i*>(p));
    };
    auto put = [](int32_t* p, __m256i v) {
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 8), reinterpret_cast<__m128i*>(p), v);
    };
    for (int b = 0; b < groups; b += 2) {
        const int32_t* e = twiddle + 2 * b;  // entries b and b + 1
        const __m256i c = _mm256_setr_epi32(e[0], e[0], e[0], e[0], e[2], e[2], e[2], e[2]);
        const __m256i s = _mm256_setr_epi32(e[1], e[1], e[1], e[1], e[3], e[3], e[3], e[3]);
        W::Cx4 lo = {two(re + 8 * b), two(im + 8 * b)}, hi = {two(re + 8 * b + 4), two(im + 8 * b + 4)};
        W::butterfly(lo, hi, c, s);
        put(re + 8 * b, lo.re);
        put(im + 8 * b, lo.im);
        put(re + 8 * b + 4, hi.re);
        put(im + 8 * b + 4, hi.im);
    }
}

// out[c] = column c of the eight rows r (8 x 8 words).
inline void transpose8(__m256i (&r)[8]) {
    __m256i t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
    }
    // u[4g + j], half h: column 4h + j of rows 4g .. 4g + 3.
    for (int g = 0; g < 8; g += 4) {
        u[g] = _mm256_unpacklo_epi64(t[g], t[g + 2]);
        u[g + 1] = _mm256_unpackhi_epi64(t[g], t[g + 2]);
        u[g + 2] = _mm256_unpacklo_epi64(t[g + 1], t[g + 3]);
        u[g + 3] = _mm256_unpackhi_epi64(t[g + 1], t[g + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
        r[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
    }
}

constexpr int reverseBits(int v, int bits) {
    int r = 0;
    for (int k = 0; k < bits; ++k) r |= ((v >> k) & 1) << (bits - 1 - k);
    return r;
}

// The order-bit reversal of 2^order points (order 6..9) in place, as 8 x 8
// transposes: with i = S a + 8 b + c (S = 2^(order - 3), a and c of three
// bits, b of order - 6), point i goes to S rev3(c) + 8 rev(b) + rev3(a).
// Column b (the rows S a + 8 b) loaded in the order a = rev3(j) makes a
// plain transpose put every word in its place: row c goes to
// S rev3(c) + 8 rev(b), column rev(b). Columns b and rev(b) are loaded
// before either is written.
void reverseByTransposes(int order, int32_t* x) {
    const int middle = order - 6, stride = 1 << (order - 3);
    auto loadColumn = [&](int b, __m256i (&r)[8]) {
        for (int j = 0; j < 8; ++j) r[j] = Avx2WideOps::load(x + stride * reverseBits(j, 3) + 8 * b);
        transpose8(r);
    };
    auto storeColumn = [&](int b, const __m256i (&r)[8]) {
        const int to = reverseBits(b, middle);
        for (int c = 0; c < 8; ++c) Avx2WideOps::store(x + stride * reverseBits(c, 3) + 8 * to, r[c]);
    };
    for (int b = 0; b < (1 << middle); ++b) {
        const int rb = reverseBits(b, middle);
        if (rb < b) continue;
        __m256i r[8];
        loadColumn(b, r);
        if (rb == b) {
            storeColumn(b, r);
            continue;
        }
        __m256i q[8];
        loadColumn(rb, q);
        storeColumn(b, r);
        storeColumn(rb, q);
    }
}

// ---- The whole transform at 512 points ----
//
// Nine stages in three passes with no pass of their own for the bit
// reversal: the first pass (stages 0..2) and the radix-8 blocks (stages
// 3..5) as the pass plan has them, then one pass doing stages 6..8 and the
// reversal together. All its twiddles are entries of the exported table
// (read-only), none of which is -2^31 (checked when the last pass's table
// is built, wind_fft_twiddles_x86.cpp), so no product saturates and
// R(x, w) is the rounded product alone.

using V = __m256i;

struct Cx {
    V re, im;
};

TAVRO_INLINE V vload(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
TAVRO_INLINE void vstore(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
TAVRO_INLINE V vadd(V a, V b) { return _mm256_add_epi32(a, b); }
TAVRO_INLINE V vsub(V a, V b) { return _mm256_sub_epi32(a, b); }
TAVRO_INLINE V vneg(V a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
// The odd lanes' values in the even positions, where vpmuldq reads them.
TAVRO_INLINE V oddDown(V a) { return _mm256_srli_epi64(a, 32); }

// A twiddle per lane, with its odd lanes' values in the even positions.
struct Tw {
    V c, co, s, so;
};
// One entry (cosine, sine) in every lane: the vector is its own odd part.
TAVRO_INLINE Tw entryTw(const int32_t* e) {
    const V c = _mm256_set1_epi32(e[0]), s = _mm256_set1_epi32(e[1]);
    return {c, c, s, s};
}
// Eight cosines at p, eight sines at p + 8; the odd parts are the loads one
// word on.
TAVRO_INLINE Tw laneTw(const int32_t* p) { return {vload(p), vload(p + 1), vload(p + 8), vload(p + 9)}; }

// R(x, w) = (x w + 2^30) >> 31 per lane, no lane of w being -2^31; xo, wo:
// the odd lanes of x and w moved down.
TAVRO_INLINE V mulR(V x, V xo, V w, V wo) {
    const V round = _mm256_set1_epi64x(static_cast<int64_t>(1) << 30);
    const V even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, w), round), 31);
    const V odd = _mm256_slli_epi64(_mm256_add_epi64(_mm256_mul_epi32(xo, wo), round), 1);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// a, b = a + t, a - t.
TAVRO_INLINE void combine(Cx& a, Cx& b, V tr, V ti) {
    b.re = vsub(a.re, tr);
    b.im = vsub(a.im, ti);
    a.re = vadd(a.re, tr);
    a.im = vadd(a.im, ti);
}
TAVRO_INLINE void bfly(Cx& a, Cx& b, const Tw& w) {
    const V ro = oddDown(b.re), io = oddDown(b.im);
    const V tr = vsub(mulR(b.re, ro, w.c, w.co), mulR(b.im, io, w.s, w.so));
    const V ti = vadd(mulR(b.re, ro, w.s, w.so), mulR(b.im, io, w.c, w.co));
    combine(a, b, tr, ti);
}
// W = 1.
TAVRO_INLINE void bflyOne(Cx& a, Cx& b) { combine(a, b, b.re, b.im); }
// W = -j: t = (b.im, -b.re).
TAVRO_INLINE void bflyMinusJ(Cx& a, Cx& b) {
    const Cx t = b;
    b.re = vsub(a.re, t.im);
    b.im = vadd(a.im, t.re);
    a.re = vadd(a.re, t.im);
    a.im = vsub(a.im, t.re);
}
// W = e^(-j pi/4): t = (P + Q, Q - P); W = e^(-j 3pi/4): t = (Q - P, -(P + Q)),
// P = R(b.re, K), Q = R(b.im, K).
template <bool Odd>
TAVRO_INLINE void bflyDiagonal(Cx& a, Cx& b) {
    const V k = _mm256_set1_epi32(kHalfSqrt2Q31);
    const V p = mulR(b.re, oddDown(b.re), k, k), q = mulR(b.im, oddDown(b.im), k, k);
    const V sum = vadd(p, q), diff = vsub(q, p);
    if (Odd) {
        b.re = vsub(a.re, diff);
        b.im = vadd(a.im, sum);
        a.re = vadd(a.re, diff);
        a.im = vsub(a.im, sum);
    } else {
        combine(a, b, sum, diff);
    }
}

// Stages 0..2 (the first pass at 512 points: columns j + 64 m); Conj: the
// imaginary parts negated as they are read (the inverse's conjugation).
template <bool Conj>
void firstPass512(int32_t* re, int32_t* im) {
    for (int j = 0; j < 64; j += 8) {
        Cx x[8];
        for (int m = 0; m < 8; ++m) {
            const V i = vload(im + j + 64 * m);
            x[m] = {vload(re + j + 64 * m), Conj ? vneg(i) : i};
        }
        for (int m = 0; m < 4; ++m) bflyOne(x[m], x[m + 4]);
        bflyOne(x[0], x[2]);
        bflyOne(x[1], x[3]);
        bflyMinusJ(x[4], x[6]);
        bflyMinusJ(x[5], x[7]);
        bflyOne(x[0], x[1]);
        bflyMinusJ(x[2], x[3]);
        bflyDiagonal<false>(x[4], x[5]);
        bflyDiagonal<true>(x[6], x[7]);
        for (int m = 0; m < 8; ++m) {
            vstore(re + j + 64 * m, x[m].re);
            vstore(im + j + 64 * m, x[m].im);
        }
    }
}

// Stages 3..5: the eight radix-8 blocks of 64 points (span 8, one column
// each) with entries b, 2b, 2b + 1 and 4b .. 4b + 3.
void radix8Pass512(int32_t* re, int32_t* im) {
    for (int b = 0; b < 8; ++b) {
        int32_t* const r = re + 64 * b;
        int32_t* const i = im + 64 * b;
        Cx x[8];
        for (int m = 0; m < 8; ++m) x[m] = {vload(r + 8 * m), vload(i + 8 * m)};
        const Tw w1 = entryTw(neonTwiddle[b]);
        for (int m = 0; m < 4; ++m) bfly(x[m], x[m + 4], w1);
        for (int h = 0; h < 2; ++h) {
            const Tw w2 = entryTw(neonTwiddle[2 * b + h]);
            bfly(x[4 * h], x[4 * h + 2], w2);
            bfly(x[4 * h + 1], x[4 * h + 3], w2);
        }
        for (int q = 0; q < 4; ++q) bfly(x[2 * q], x[2 * q + 1], entryTw(neonTwiddle[4 * b + q]));
        for (int m = 0; m < 8; ++m) {
            vstore(r + 8 * m, x[m].re);
            vstore(i + 8 * m, x[m].im);
        }
    }
}

// Block B of the last pass: the groups G_l = 8 rev3(l) + rev3(B) (points
// 8 G_l .. 8 G_l + 7, one row per lane) transposed so that vector c holds
// point c of every group, through stages 6..8. Point c of group G_l ends
// at 64 rev3(c) + rev6(G_l) = 64 rev3(c) + 8 B + l once reversed: vector c
// is stored whole there (in place), or at 8 c of the held arrays.
template <bool Conj>
void lastBlock(int32_t* re, int32_t* im, int b, int32_t* heldRe, int32_t* heldIm) {
    V r[8], i[8];
    for (int l = 0; l < 8; ++l) {
        r[l] = vload(re + 64 * kRev3[l] + 8 * kRev3[b]);
        i[l] = vload(im + 64 * kRev3[l] + 8 * kRev3[b]);
    }
    transpose8(r);
    transpose8(i);
    Cx x[8];
    for (int c = 0; c < 8; ++c) x[c] = {r[c], i[c]};
    const int32_t(*w)[16] = kLastPassTwiddles.w[b];
    const Tw w6 = laneTw(w[0]);
    for (int c = 0; c < 4; ++c) bfly(x[c], x[c + 4], w6);
    const Tw w7a = laneTw(w[1]), w7b = laneTw(w[2]);
    bfly(x[0], x[2], w7a);
    bfly(x[1], x[3], w7a);
    bfly(x[4], x[6], w7b);
    bfly(x[5], x[7], w7b);
    for (int q = 0; q < 4; ++q) bfly(x[2 * q], x[2 * q + 1], laneTw(w[3 + q]));
    for (int c = 0; c < 8; ++c) {
        const V vi = Conj ? vneg(x[c].im) : x[c].im;
        if (heldRe != nullptr) {
            vstore(heldRe + 8 * c, x[c].re);
            vstore(heldIm + 8 * c, vi);
        } else {
            vstore(re + 64 * kRev3[c] + 8 * b, x[c].re);
            vstore(im + 64 * kRev3[c] + 8 * b, vi);
        }
    }
}
// Block B reads the rows at 8 rev3(B) and writes those at 8 B: blocks 0,
// 2, 5 and 7 write what they read; 1 and 4, 3 and 6 read each other's, so
// the first of each pair is held aside until the second is done.
template <bool Conj>
void lastPass512(int32_t* re, int32_t* im) {
    constexpr int kSelf[4] = {0, 2, 5, 7}, kPaired[2] = {1, 3};
    for (int b : kSelf) lastBlock<Conj>(re, im, b, nullptr, nullptr);
    for (int b : kPaired) {
        alignas(32) int32_t held[2][64];
        lastBlock<Conj>(re, im, b, held[0], held[1]);
        lastBlock<Conj>(re, im, kRev3[b], nullptr, nullptr);
        for (int c = 0; c < 8; ++c) {
            vstore(re + 64 * kRev3[c] + 8 * b, vload(held[0] + 8 * c));
            vstore(im + 64 * kRev3[c] + 8 * b, vload(held[1] + 8 * c));
        }
    }
}

}  // namespace

void bitReverseAvx2(int order, int32_t* re, int32_t* im) {
    if (order < 6 || order > kMaxOrder || !tableReverses(order)) {
        bitReverseSwaps(order, re, im);
        return;
    }
    reverseByTransposes(order, re);
    reverseByTransposes(order, im);
}

void stage1Avx2(int32_t* re, int32_t* im, int order) {
    // Eight-lane steps where the pass's stride (a multiple of 4) is one of 8.
    if (orderOk(order) && ((1 << order) / 8) % 8 == 0) {
        W::stage1(re, im, order);
    } else {
        P::stage1(re, im, order);
    }
}
void stage2_3Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4,
                  int span) {
    if (spanOk(span) && span % 8 == 0) {
        radix8Wide(re, im, tw1, tw2, tw4, span);
    } else {
        P::stage2_3(re, im, tw1, tw2, tw4, span);
    }
}
void stage2_2Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span) {
    P::stage2_2(re, im, tw1, tw2, span);
}
void stage2_1Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    if (groups >= 2 && groups <= kMaxGroups && groups % 2 == 0) {
        radix2Wide(re, im, twiddle, groups);
    } else {
        P::stage2_1(re, im, twiddle, groups);
    }
}
void stage3Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    if (orderOk(order)) lastStagesWide(re, im, twiddle, order);
}
void complconjAvx2(int32_t* im, int order) {
    if (!orderOk(order)) return;
    const int n = 1 << order;  // a multiple of 32
    for (int i = 0; i < n; i += 8) Avx2WideOps::store(im + i, Avx2WideOps::neg(Avx2WideOps::load(im + i)));
}

namespace {

// tableReverses(9) eight words a step, inline: neonBitRev[0 .. 511] against
// the table the last initialisation built at order 9 (none when it was
// built at another order). Four differences accumulated side by side.
TAVRO_INLINE bool tableReverses512() {
    const int32_t* const built = builtReversal(9);
    if (built == nullptr) return false;
    V d[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int i = 0; i < 512; i += 32)
        for (int k = 0; k < 4; ++k)
            d[k] = _mm256_or_si256(d[k], _mm256_xor_si256(vload(neonBitRev + i + 8 * k), vload(built + i + 8 * k)));
    const V all = _mm256_or_si256(_mm256_or_si256(d[0], d[1]), _mm256_or_si256(d[2], d[3]));
    return _mm256_testz_si256(all, all) != 0;
}

}  // namespace

bool wholeAvx2(int order, int32_t* re, int32_t* im, bool inverse) {
    if (order != 9 || !kLastPassTwiddles.ready || !tableReverses512()) return false;
    if (inverse) {
        firstPass512<true>(re, im);
        radix8Pass512(re, im);
        lastPass512<true>(re, im);
    } else {
        firstPass512<false>(re, im);
        radix8Pass512(re, im);
        lastPass512<false>(re, im);
    }
    return true;
}

const Passes kAvx2 = {stage1Avx2,  stage2_3Avx2,  stage2_2Avx2,   stage2_1Avx2,
                      stage3Avx2,  complconjAvx2, bitReverseAvx2, wholeAvx2};

}  // namespace neonfft
}  // namespace tavro
