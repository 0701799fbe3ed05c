// x86-64 passes of the vectorised transform at the AVX-512 level: sixteen
// int32 lanes per operation. The Q31 product R(x, w) = (2 x w + 2^31) >> 32
// is formed as (x w + 2^30) >> 31 (the same value: both numerators are the
// same multiple of a power of two) from vpmuldq's 64-bit products of the
// even and of the odd lanes; the one product that exceeds the range,
// (-2^31)^2, comes out as -2^31 and is saturated to 2^31 - 1 (no other
// product gives -2^31). Where no twiddle of a call is -2^31 no product can
// saturate, and that call's passes leave the test out. Sums and
// differences wrap like the scalar adder.
//
// Shapes the 512-bit forms do not cover (radix-8 spans that are not a
// multiple of 16 other than 8, first passes of fewer than 128 points, last
// passes of fewer than 64, the radix-4 pass) run the AVX2 passes; the bit
// reversal at 256 and 512 points runs as 16 x 16 transposes, at other
// sizes (or once the table no longer holds the reversal) as the AVX2 one.

#include "common/isa_guard.h"

#include <climits>
#include <cstdint>

#include "windfft/neon_fft_internal.h"
#include "windfft/neon_fft_vector_passes.h"
#include "windfft/x86/wind_fft_x86.h"

namespace tavro {
namespace neonfft {
namespace {

using V = __m512i;

// The helpers below are the body of every pass: always inlined
// (TAVRO_INLINE), so that the vectors stay in registers.

constexpr __mmask16 kOddLanes = 0xAAAA;
// Valid orders and spans, checked here with the limits of the shared
// header (its functions are compiled for the baseline only).
constexpr bool orderOk(int order) { return order >= kMinOrder && order <= kMaxOrder; }
constexpr bool spanOk(int span) { return span >= 4 && span <= kMaxSpan && span % 4 == 0; }

TAVRO_INLINE V load(const int32_t* p) { return _mm512_loadu_si512(p); }
TAVRO_INLINE void store(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
TAVRO_INLINE V dup(int32_t v) { return _mm512_set1_epi32(v); }
TAVRO_INLINE V add(V a, V b) { return _mm512_add_epi32(a, b); }
TAVRO_INLINE V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
TAVRO_INLINE V neg(V a) { return _mm512_sub_epi32(_mm512_setzero_si512(), a); }

// A twiddle vector and its odd lanes' values moved into the even lanes
// (the same vector where each pair of lanes holds one value).
struct Tw {
    V w, odd;
};
TAVRO_INLINE Tw pairs(V w) { return {w, w}; }
TAVRO_INLINE Tw lanes(V w) { return {w, _mm512_srli_epi64(w, 32)}; }
TAVRO_INLINE Tw dupTw(int32_t v) { return pairs(dup(v)); }

// R(x, w) per lane; Sat: whether a twiddle lane may be -2^31.
template <bool Sat>
TAVRO_INLINE V qrdmulh(V x, const Tw& w) {
    const V round = _mm512_set1_epi64(static_cast<int64_t>(1) << 30);
    const V even = _mm512_add_epi64(_mm512_mul_epi32(x, w.w), round);
    const V odd = _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(x, 32), w.odd), round);
    // Bits 31..62 of each sum: down into the low word of the even lanes,
    // up into the high word of the odd ones.
    const V r = _mm512_mask_blend_epi32(kOddLanes, _mm512_srli_epi64(even, 31), _mm512_slli_epi64(odd, 1));
    if (!Sat) return r;
    return _mm512_mask_mov_epi32(r, _mm512_cmpeq_epi32_mask(r, dup(INT32_MIN)), dup(INT32_MAX));
}

// Sixteen complex values, real and imaginary parts apart.
struct Cx {
    V re, im;
};
TAVRO_INLINE Cx loadCx(const int32_t* re, const int32_t* im, int i) { return {load(re + i), load(im + i)}; }
TAVRO_INLINE void storeCx(int32_t* re, int32_t* im, int i, const Cx& v) {
    store(re + i, v.re);
    store(im + i, v.im);
}

// a, b = a + t, a - t.
TAVRO_INLINE void combine(Cx& a, Cx& b, V tr, V ti) {
    b.re = sub(a.re, tr);
    b.im = sub(a.im, ti);
    a.re = add(a.re, tr);
    a.im = add(a.im, ti);
}
template <bool Sat>
TAVRO_INLINE void butterfly(Cx& a, Cx& b, const Tw& c, const Tw& s) {
    const V tr = sub(qrdmulh<Sat>(b.re, c), qrdmulh<Sat>(b.im, s));
    const V ti = add(qrdmulh<Sat>(b.re, s), qrdmulh<Sat>(b.im, c));
    combine(a, b, tr, ti);
}
// Whether any of the n words at p is -2^31 (n a multiple of 16).
bool anyMin(const int32_t* p, int n) {
    __mmask16 m = 0;
    for (int i = 0; i < n; i += 16) m |= _mm512_cmpeq_epi32_mask(load(p + i), dup(INT32_MIN));
    return m != 0;
}
// Eight rows of `span` points (span a multiple of 16) through the three
// stages of a radix-8 block, sixteen columns at a time.
template <bool Sat>
void radix8Rows(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4, int span) {
    const Tw c1 = dupTw(tw1[0]), s1 = dupTw(tw1[1]);
    const Tw c2[2] = {dupTw(tw2[0]), dupTw(tw2[2])}, s2[2] = {dupTw(tw2[1]), dupTw(tw2[3])};
    const Tw c4[4] = {dupTw(tw4[0]), dupTw(tw4[2]), dupTw(tw4[4]), dupTw(tw4[6])};
    const Tw s4[4] = {dupTw(tw4[1]), dupTw(tw4[3]), dupTw(tw4[5]), dupTw(tw4[7])};
    for (int i = 0; i < span; i += 16) {
        Cx x[8];
        for (int m = 0; m < 8; ++m) x[m] = loadCx(re, im, i + m * span);
        for (int m = 0; m < 4; ++m) butterfly<Sat>(x[m], x[m + 4], c1, s1);
        for (int h = 0; h < 2; ++h) {
            butterfly<Sat>(x[4 * h], x[4 * h + 2], c2[h], s2[h]);
            butterfly<Sat>(x[4 * h + 1], x[4 * h + 3], c2[h], s2[h]);
        }
        for (int q = 0; q < 4; ++q) butterfly<Sat>(x[2 * q], x[2 * q + 1], c4[q], s4[q]);
        for (int m = 0; m < 8; ++m) storeCx(re, im, i + m * span, x[m]);
    }
}

// Rows of eight points: vector q holds rows 2q and 2q + 1 (points 16q ..
// 16q + 15), so the first two stages pair whole vectors; for the third,
// (row 2q, row 2q + 1) pairs are regrouped by 256-bit halves into
// (rows 0, 2 | rows 1, 3) and (rows 4, 6 | rows 5, 7).
template <bool Sat>
void radix8Span8(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4) {
    Cx x[4];
    for (int q = 0; q < 4; ++q) x[q] = loadCx(re, im, 16 * q);
    const Tw c1 = dupTw(tw1[0]), s1 = dupTw(tw1[1]);
    butterfly<Sat>(x[0], x[2], c1, s1);
    butterfly<Sat>(x[1], x[3], c1, s1);
    butterfly<Sat>(x[0], x[1], dupTw(tw2[0]), dupTw(tw2[1]));
    butterfly<Sat>(x[2], x[3], dupTw(tw2[2]), dupTw(tw2[3]));
    auto halves = [](int32_t lo, int32_t hi) {
        return pairs(_mm512_inserti64x4(_mm512_set1_epi32(lo), _mm256_set1_epi32(hi), 1));
    };
    for (int h = 0; h < 2; ++h) {
        Cx& p = x[2 * h];
        Cx& q = x[2 * h + 1];
        // Even rows (2q of both vectors) in a, odd rows in b.
        Cx a = {_mm512_shuffle_i64x2(p.re, q.re, 0x44), _mm512_shuffle_i64x2(p.im, q.im, 0x44)};
        Cx b = {_mm512_shuffle_i64x2(p.re, q.re, 0xEE), _mm512_shuffle_i64x2(p.im, q.im, 0xEE)};
        butterfly<Sat>(a, b, halves(tw4[4 * h], tw4[4 * h + 2]), halves(tw4[4 * h + 1], tw4[4 * h + 3]));
        p = {_mm512_shuffle_i64x2(a.re, b.re, 0x44), _mm512_shuffle_i64x2(a.im, b.im, 0x44)};
        q = {_mm512_shuffle_i64x2(a.re, b.re, 0xEE), _mm512_shuffle_i64x2(a.im, b.im, 0xEE)};
    }
    for (int q = 0; q < 4; ++q) storeCx(re, im, 16 * q, x[q]);
}

// Groups of eight points, four groups per step: the low four points of
// each group into one vector, the high four into another (128-bit
// quarters), entry b's twiddle in group b's quarter.
template <bool Sat>
void radix2Groups(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    const V pickC = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
    const V pickS = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
    const V joinLo = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), joinHi = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    for (int b = 0; b < groups; b += 4) {
        const Cx u = loadCx(re, im, 8 * b), v = loadCx(re, im, 8 * b + 16);
        Cx lo = {_mm512_shuffle_i32x4(u.re, v.re, 0x88), _mm512_shuffle_i32x4(u.im, v.im, 0x88)};
        Cx hi = {_mm512_shuffle_i32x4(u.re, v.re, 0xDD), _mm512_shuffle_i32x4(u.im, v.im, 0xDD)};
        const V entries = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(twiddle + 2 * b)));
        butterfly<Sat>(lo, hi, pairs(_mm512_permutexvar_epi32(pickC, entries)),
                       pairs(_mm512_permutexvar_epi32(pickS, entries)));
        storeCx(re, im, 8 * b, {_mm512_permutex2var_epi64(lo.re, joinLo, hi.re), _mm512_permutex2var_epi64(lo.im, joinLo, hi.im)});
        storeCx(re, im, 8 * b + 16,
                {_mm512_permutex2var_epi64(lo.re, joinHi, hi.re), _mm512_permutex2var_epi64(lo.im, joinHi, hi.im)});
    }
}

// 4 x 4 transpose of words inside each 128-bit quarter of four vectors.
TAVRO_INLINE void transpose(V& r0, V& r1, V& r2, V& r3) {
    const V t0 = _mm512_unpacklo_epi32(r0, r1), t1 = _mm512_unpackhi_epi32(r0, r1);
    const V t2 = _mm512_unpacklo_epi32(r2, r3), t3 = _mm512_unpackhi_epi32(r2, r3);
    r0 = _mm512_unpacklo_epi64(t0, t2);
    r1 = _mm512_unpackhi_epi64(t0, t2);
    r2 = _mm512_unpacklo_epi64(t1, t3);
    r3 = _mm512_unpackhi_epi64(t1, t3);
}

// The last two stages, four tiles of sixteen points per step. Loaded, the
// vector of tile t holds group k (points 4k .. 4k + 3) in quarter k;
// transposed, vector i holds point 4k + i of tile t in word 4k + t, so each
// stage pairs whole vectors and lane 4k + t takes tile t's entry for group k.
template <bool Sat>
void lastStages(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    const int tiles = (1 << order) / 16;
    // Span 2 of tile t, group k: entry 4t + k of the step's sixteen.
    const V pickC = _mm512_setr_epi32(0, 8, 16, 24, 2, 10, 18, 26, 4, 12, 20, 28, 6, 14, 22, 30);
    const V pickS = _mm512_add_epi32(pickC, dup(1));
    for (int m = 0; m < tiles; m += 4) {
        const int base = 16 * m;
        Cx t[4];
        for (int r = 0; r < 4; ++r) t[r] = loadCx(re, im, base + 16 * r);
        transpose(t[0].re, t[1].re, t[2].re, t[3].re);
        transpose(t[0].im, t[1].im, t[2].im, t[3].im);
        const int32_t* e4 = twiddle + 2 * 4 * m;
        const V a = load(e4), b = load(e4 + 16);
        const Tw c4 = lanes(_mm512_permutex2var_epi32(a, pickC, b)), s4 = lanes(_mm512_permutex2var_epi32(a, pickS, b));
        butterfly<Sat>(t[0], t[2], c4, s4);
        butterfly<Sat>(t[1], t[3], c4, s4);
        // Span 1 of tile t, group k: entries 8t + 2k (points 4k, 4k + 1) and
        // 8t + 2k + 1 (points 4k + 2, 4k + 3), quarter k of the step's t-th
        // vector of entries: the same transpose puts them in place.
        const int32_t* e8 = twiddle + 2 * 8 * m;
        V ce = load(e8), se = load(e8 + 16), co = load(e8 + 32), so = load(e8 + 48);
        transpose(ce, se, co, so);
        butterfly<Sat>(t[0], t[1], lanes(ce), lanes(se));
        butterfly<Sat>(t[2], t[3], lanes(co), lanes(so));
        transpose(t[0].re, t[1].re, t[2].re, t[3].re);
        transpose(t[0].im, t[1].im, t[2].im, t[3].im);
        for (int r = 0; r < 4; ++r) storeCx(re, im, base + 16 * r, t[r]);
    }
}

// out[l][u] = in[u][l] for sixteen vectors of sixteen words.
TAVRO_INLINE void transpose16(V (&r)[16]) {
    V a[16], b[16];
    for (int k = 0; k < 8; ++k) {
        a[2 * k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        a[2 * k + 1] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    // b[4k + j], quarter q: rows 4k .. 4k + 3 at column 4q + j.
    for (int k = 0; k < 4; ++k) {
        b[4 * k] = _mm512_unpacklo_epi64(a[4 * k], a[4 * k + 2]);
        b[4 * k + 1] = _mm512_unpackhi_epi64(a[4 * k], a[4 * k + 2]);
        b[4 * k + 2] = _mm512_unpacklo_epi64(a[4 * k + 1], a[4 * k + 3]);
        b[4 * k + 3] = _mm512_unpackhi_epi64(a[4 * k + 1], a[4 * k + 3]);
    }
    // Column 4q + j gathers quarter q of b[j], b[4 + j], b[8 + j], b[12 + j].
    for (int j = 0; j < 4; ++j) {
        const V e = _mm512_shuffle_i32x4(b[j], b[4 + j], 0x88), f = _mm512_shuffle_i32x4(b[j], b[4 + j], 0xDD);
        const V g = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0x88), h = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0xDD);
        r[j] = _mm512_shuffle_i32x4(e, g, 0x88);
        r[8 + j] = _mm512_shuffle_i32x4(e, g, 0xDD);
        r[4 + j] = _mm512_shuffle_i32x4(f, h, 0x88);
        r[12 + j] = _mm512_shuffle_i32x4(f, h, 0xDD);
    }
}

constexpr int kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// The order-bit reversal of 2^order points (order 8 or 9) in place, as
// 16 x 16 transposes: with i = 16 v + l, point i goes to vector
// rev4(l) (order 8) or 2 rev4(l) + (v & 1) (order 9), word rev4(v) or
// rev4(v >> 1). Loading the vectors of one parity in the order rev4(u)
// makes a plain transpose put every word in its place; the vectors read
// are the vectors written, all read before any is written.
void reverseByTransposes(int order, int32_t* x) {
    const int parities = order == 9 ? 2 : 1;
    for (int p = 0; p < parities; ++p) {
        V r[16];
        for (int u = 0; u < 16; ++u) r[u] = load(x + 16 * (parities * kReverse4[u] + p));
        transpose16(r);
        for (int l = 0; l < 16; ++l) store(x + 16 * (parities * kReverse4[l] + p), r[l]);
    }
}

// The layer of the shared first pass (it multiplies by one constant only,
// through R with its saturation, as the layer's R must be exact).
struct Avx512Ops {
    using V = neonfft::V;
    static V load(const int32_t* p) { return neonfft::load(p); }
    static void store(int32_t* p, V v) { neonfft::store(p, v); }
    static V add(V a, V b) { return neonfft::add(a, b); }
    static V sub(V a, V b) { return neonfft::sub(a, b); }
    static V neg(V a) { return neonfft::neg(a); }
    static V dup(int32_t v) { return neonfft::dup(v); }
    static V qrdmulh(V x, V w) { return neonfft::qrdmulh<true>(x, lanes(w)); }
};

}  // namespace

void stage1Avx512(int32_t* re, int32_t* im, int order) {
    if (!orderOk(order)) return;
    const int e = (1 << order) / 8;
    if (e % 16 != 0) {
        stage1Avx2(re, im, order);
        return;
    }
    VectorPasses<Avx512Ops>::stage1(re, im, order);
}

void stage2_3Avx512(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4,
                    int span) {
    if (!spanOk(span)) return;
    if (span % 16 != 0 && span != 8) {
        stage2_3Avx2(re, im, tw1, tw2, tw4, span);
        return;
    }
    bool sat = false;
    for (int i = 0; i < 2; ++i) sat |= tw1[i] == INT32_MIN;
    for (int i = 0; i < 4; ++i) sat |= tw2[i] == INT32_MIN;
    for (int i = 0; i < 8; ++i) sat |= tw4[i] == INT32_MIN;
    if (span == 8) {
        if (sat)
            radix8Span8<true>(re, im, tw1, tw2, tw4);
        else
            radix8Span8<false>(re, im, tw1, tw2, tw4);
    } else if (sat) {
        radix8Rows<true>(re, im, tw1, tw2, tw4, span);
    } else {
        radix8Rows<false>(re, im, tw1, tw2, tw4, span);
    }
}

void stage2_1Avx512(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    if (groups < 1 || groups > kMaxGroups) return;
    const int whole = groups / 8 * 8;  // groups in steps of four, entries checked sixteen words at a time
    if (whole > 0) {
        if (anyMin(twiddle, 2 * whole))
            radix2Groups<true>(re, im, twiddle, whole);
        else
            radix2Groups<false>(re, im, twiddle, whole);
    }
    if (whole < groups) stage2_1Avx2(re + 8 * whole, im + 8 * whole, twiddle + 2 * whole, groups - whole);
}

void stage3Avx512(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    if (!orderOk(order)) return;
    if ((1 << order) < 64) {
        stage3Avx2(re, im, twiddle, order);
        return;
    }
    // Entries 0 .. 2^order / 2 - 1.
    if (anyMin(twiddle, 1 << order))
        lastStages<true>(re, im, twiddle, order);
    else
        lastStages<false>(re, im, twiddle, order);
}

void complconjAvx512(int32_t* im, int order) {
    if (!orderOk(order)) return;
    const int n = 1 << order;
    for (int i = 0; i < n; i += 16) store(im + i, neg(load(im + i)));
}

void bitReverseAvx512(int order, int32_t* re, int32_t* im) {
    if ((order != 8 && order != 9) || !tableReverses(order)) {
        bitReverseSwaps(order, re, im);
        return;
    }
    reverseByTransposes(order, re);
    reverseByTransposes(order, im);
}

const Passes kAvx512 = {stage1Avx512, stage2_3Avx512,  stage2_2Avx2,   stage2_1Avx512,
                        stage3Avx512, complconjAvx512, bitReverseAvx512};

}  // namespace neonfft
}  // namespace tavro
