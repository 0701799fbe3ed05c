// AVX2 path of the compressor transform: the SSE2 path's arithmetic (see
// mbc_fft_sse2.cpp) on four complex points per operation.
//
// The whole 256-point network (64 vectors of four points) runs in three
// passes over the points, eight or four vectors held in registers per step:
//   A: stages 0..2 on the eight vectors a, a + 8, .., a + 56 (a = 0..7);
//   B: stages 3..5 on the eight vectors 8k .. 8k + 7 (k = 0..7);
//   C: stages 6 and 7 on the four vectors q_i = reverse4(m) + 16 reverse2(i)
//      (i = 0..3) of column m, transposed so that lane i holds vector q_i:
//      the two stages then pair whole vectors (T_l with T_l+2, T_l+1), and
//      T_l is, lane by lane, the bit-reversed output vector
//      16 reverse2(l) + m, so the permutation costs nothing. Column m reads
//      column reverse4(m): the columns of a pair are loaded before either
//      is written.
// Its real-frame wrappers read their input in pass A and, after pass C has
// written the permuted buffer, form the spectrum and the magnitudes in one
// pass over it; the handle is set from registers. Other orders and partial
// runs of stages take the stage code below: blocks of eight points for the
// last three stages, the SSE2 stage code for a run that starts within them.

#include "common/isa_guard.h"

#include <utility>

#include "fft/mbc_fft_orders.h"
#include "fft/mbc_fft_simd.h"
#include "fft/x86/mbc_fft_x86.h"

namespace tavro {
namespace mbcfft {
namespace {

// A twiddle across the lanes, as in the SSE2 path.
struct Coef {
    __m256i pair, neg;
};

inline Coef coefFrom(__m256i pair) { return {pair, _mm256_srai_epi16(pair, 15)}; }

inline Coef coefOf(int p, int32_t g) {
    return coefFrom(_mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kX86Coefs.pair[p][2 * g]))));
}

inline __m256i twiddle(__m256i b, const Coef &k) {
    const __m256i w = _mm256_add_epi32(b, b);
    // The halves regrouped by one byte shuffle each (see the SSE2 path).
    const __m256i hs = _mm256_shuffle_epi8(
        w, _mm256_setr_epi8(2, 3, 6, 7, 6, 7, 2, 3, 10, 11, 14, 15, 14, 15, 10, 11, 2, 3, 6, 7, 6, 7, 2, 3, 10, 11,
                            14, 15, 14, 15, 10, 11));
    const __m256i ls = _mm256_shuffle_epi8(
        w, _mm256_setr_epi8(0, 1, 4, 5, 4, 5, 0, 1, 8, 9, 12, 13, 12, 13, 8, 9, 0, 1, 4, 5, 4, 5, 0, 1, 8, 9, 12, 13,
                            12, 13, 8, 9));
    const __m256i low = _mm256_sub_epi16(_mm256_mulhi_epu16(ls, k.pair), _mm256_and_si256(ls, k.neg));
    return _mm256_add_epi32(_mm256_madd_epi16(hs, k.pair), _mm256_madd_epi16(low, _mm256_set1_epi16(1)));
}

// -j b or +j b: the parts swapped, those of the lanes where m is all ones
// negated by vpsignd against -1 (the others against +1; -INT32_MIN wraps
// to itself as the wrapping negation does).
inline __m256i rotate(__m256i b, __m256i m) {
    const __m256i s = _mm256_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_sign_epi32(s, _mm256_or_si256(m, _mm256_set1_epi32(1)));
}

inline __m256i load(const FftComplex32 *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store(FftComplex32 *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

template <typename T>
inline void butterflies(FftComplex32 *a, int32_t half, T tw) {
    for (int32_t i = 0; i < half; i += 4) {
        const __m256i av = load(a + i);
        const __m256i t = tw(load(a + i + half));
        store(a + i, _mm256_add_epi32(av, t));
        store(a + i + half, _mm256_sub_epi32(av, t));
    }
}

// Twiddles of groups g, g + 1 as lanes (g, g, g + 1, g + 1), and of
// groups g .. g + 3, one per lane.
inline Coef coefSpread(int p, int32_t g) {
    const __m256i v = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&kX86Coefs.pair[p][2 * g])));
    return coefFrom(_mm256_permute4x64_epi64(v, _MM_SHUFFLE(1, 1, 0, 0)));
}
inline Coef coefQuad(int p, int32_t g) {
    return coefFrom(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kX86Coefs.pair[p][2 * g])));
}

// The last three stages on the eight points 8g .. 8g + 7 while they are
// held: stage order - 3 (group g, twiddle t3), stage order - 2 (groups 2g
// and 2g + 1) and stage order - 1 (groups 4g .. 4g + 3), the points
// regrouped between the stages so that each stage pairs a with b lane by
// lane.
template <bool Conj, typename T3, typename T2, typename T1>
inline void lastThreeOfBlock(FftComplex32 *p, T3 t3, T2 tw2, T1 tw1) {
    const __m256i a = load(p);
    const __m256i t = t3(load(p + 4));
    const __m256i r0 = _mm256_add_epi32(a, t);  // points 0..3 of the block
    const __m256i r1 = _mm256_sub_epi32(a, t);  // points 4..7
    const __m256i a2 = _mm256_permute2x128_si256(r0, r1, 0x20);  // 0 1 4 5
    const __m256i b2 = _mm256_permute2x128_si256(r0, r1, 0x31);  // 2 3 6 7
    const __m256i t2 = tw2(b2);
    const __m256i s0 = _mm256_add_epi32(a2, t2);  // 0 1 4 5
    const __m256i s1 = _mm256_sub_epi32(a2, t2);  // 2 3 6 7
    const __m256i a1 = _mm256_unpacklo_epi64(s0, s1);  // 0 2 4 6
    const __m256i b1 = _mm256_unpackhi_epi64(s0, s1);  // 1 3 5 7
    const __m256i t1 = tw1(b1);
    const __m256i u0 = _mm256_add_epi32(a1, t1);  // 0 2 4 6
    const __m256i u1 = _mm256_sub_epi32(a1, t1);  // 1 3 5 7
    const __m256i lo = _mm256_unpacklo_epi64(u0, u1);  // 0 1 4 5
    const __m256i hi = _mm256_unpackhi_epi64(u0, u1);  // 2 3 6 7
    store(p, _mm256_permute2x128_si256(lo, hi, 0x20));
    store(p + 4, _mm256_permute2x128_si256(lo, hi, 0x31));
}

template <bool Conj>
void lastThreeStages(FftComplex32 *x, int32_t order, __m256i m) {
    constexpr int p2 = Conj ? kCoefConj : kCoefFwd;
    // Twiddles of the later two stages in block g: groups 2g, 2g + 1 and
    // 4g .. 4g + 3 across the lanes.
    const auto spread = [](int32_t g) {
        return [g](__m256i b) { return twiddle(b, coefSpread(p2, 2 * g)); };
    };
    const auto quads = [](int32_t g) {
        return [g](__m256i b) { return twiddle(b, coefQuad(p2, 4 * g)); };
    };
    // Block 0 holds groups 0 and 1 of the later stages: their exact forms
    // picked lane by lane (the table's entries for them are not used).
    const auto plain = [](__m256i b) { return b; };
    lastThreeOfBlock<Conj>(
        x, plain, [m](__m256i b) { return _mm256_blend_epi32(b, rotate(b, m), 0xF0); },
        [m](__m256i b) {
            const __m256i t = twiddle(b, coefQuad(p2, 0));
            return _mm256_blend_epi32(_mm256_blend_epi32(t, b, 0x03), rotate(b, m), 0x0C);
        });
    const int32_t blocks = 1 << (order - 3);
    if (blocks < 2) return;
    lastThreeOfBlock<Conj>(x + 8, [m](__m256i b) { return rotate(b, m); }, spread(1), quads(1));
    for (int32_t g = 2; g < blocks; ++g) {
        const Coef k = coefOf(p2, g);
        lastThreeOfBlock<Conj>(x + 8 * g, [&](__m256i b) { return twiddle(b, k); }, spread(g), quads(g));
    }
}

// ---- The 256-point network in three passes ----

// The passes keep their vectors in registers only when every step is
// inlined into them.
#define TAVRO_YMM_INLINE inline __attribute__((always_inline))

// a <- a + t, b <- a - t.
TAVRO_YMM_INLINE void butterfly(__m256i &a, __m256i &b, __m256i t) {
    const __m256i av = a;
    a = _mm256_add_epi32(av, t);
    b = _mm256_sub_epi32(av, t);
}

// -j b = (b.im, -b.re), or +j b = (-b.im, b.re) for the conjugate network.
template <bool Conj>
TAVRO_YMM_INLINE __m256i rot(__m256i b) {
    return rotate(b, Conj ? _mm256_set_epi32(0, -1, 0, -1, 0, -1, 0, -1) : _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
}

constexpr int fwdOrConj(bool conj) { return conj ? kCoefConj : kCoefFwd; }

// Pass A: in(q) gives vector q of the network's input.
template <bool Conj, typename In>
TAVRO_YMM_INLINE void passA(FftComplex32 *x, In in) {
    constexpr int p2 = fwdOrConj(Conj);
    for (int a = 0; a < 8; ++a) {
        __m256i v[8];
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) v[t] = in(a + 8 * t);
        // Stage 0: vectors q and q + 32, group 0.
#pragma GCC unroll 4
        for (int t = 0; t < 4; ++t) butterfly(v[t], v[t + 4], v[t + 4]);
        // Stage 1: q and q + 16, groups 0 (q < 16) and 1 (q >= 32).
        butterfly(v[0], v[2], v[2]);
        butterfly(v[1], v[3], v[3]);
        butterfly(v[4], v[6], rot<Conj>(v[6]));
        butterfly(v[5], v[7], rot<Conj>(v[7]));
        // Stage 2: q and q + 8, group q / 16.
        butterfly(v[0], v[1], v[1]);
        butterfly(v[2], v[3], rot<Conj>(v[3]));
        butterfly(v[4], v[5], twiddle(v[5], coefOf(p2, 2)));
        butterfly(v[6], v[7], twiddle(v[7], coefOf(p2, 3)));
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) store(x + 4 * (a + 8 * t), v[t]);
    }
}

// Pass B on block k (vectors 8k .. 8k + 7): stage 3 (group k) with t3,
// stage 4 (groups 2k, 2k + 1) with t4[0..1], stage 5 (groups 4k .. 4k + 3)
// with t5[0..3].
template <typename T3, typename T4a, typename T4b, typename T5a, typename T5b, typename T5c, typename T5d>
TAVRO_YMM_INLINE void blockB(FftComplex32 *p, T3 t3, T4a t4a, T4b t4b, T5a t5a, T5b t5b, T5c t5c, T5d t5d) {
    __m256i v[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) v[i] = load(p + 4 * i);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) butterfly(v[i], v[i + 4], t3(v[i + 4]));
    butterfly(v[0], v[2], t4a(v[2]));
    butterfly(v[1], v[3], t4a(v[3]));
    butterfly(v[4], v[6], t4b(v[6]));
    butterfly(v[5], v[7], t4b(v[7]));
    butterfly(v[0], v[1], t5a(v[1]));
    butterfly(v[2], v[3], t5b(v[3]));
    butterfly(v[4], v[5], t5c(v[5]));
    butterfly(v[6], v[7], t5d(v[7]));
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) store(p + 4 * i, v[i]);
}

// Group g's twiddle, its coefficients loaded where it is applied.
template <int P>
struct GroupTw {
    int32_t g;
    TAVRO_YMM_INLINE __m256i operator()(__m256i b) const { return twiddle(b, coefOf(P, g)); }
};

template <bool Conj>
TAVRO_YMM_INLINE void passB(FftComplex32 *x) {
    constexpr int p2 = fwdOrConj(Conj);
    using Tw = GroupTw<p2>;
    const auto plain = [](__m256i b) { return b; };
    const auto r = [](__m256i b) { return rot<Conj>(b); };
    blockB(x, plain, plain, r, plain, r, Tw{2}, Tw{3});
    blockB(x + 32, r, Tw{2}, Tw{3}, Tw{4}, Tw{5}, Tw{6}, Tw{7});
    for (int32_t k = 2; k < 8; ++k) {
        blockB(x + 32 * k, Tw{k}, Tw{2 * k}, Tw{2 * k + 1}, Tw{4 * k}, Tw{4 * k + 1}, Tw{4 * k + 2}, Tw{4 * k + 3});
    }
}

constexpr int kRev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
// The vector lane i of a column holds: q_i = reverse4(m) + 16 reverse2(i).
constexpr int kLaneRow[4] = {0, 32, 16, 48};
// T_l goes to the output vector 16 reverse2(l) + m.
constexpr int kOutRow[4] = {0, 32, 16, 48};

// Loads column m's four vectors and transposes them: lane i of T_l is
// point l of vector q_i.
TAVRO_YMM_INLINE void loadColumn(const FftComplex32 *x, int m, __m256i t[4]) {
    const int r = kRev4[m];
    const __m256i v0 = load(x + 4 * (r + kLaneRow[0])), v1 = load(x + 4 * (r + kLaneRow[1]));
    const __m256i v2 = load(x + 4 * (r + kLaneRow[2])), v3 = load(x + 4 * (r + kLaneRow[3]));
    const __m256i a = _mm256_unpacklo_epi64(v0, v1);  // points 0, 2 of rows 0, 1
    const __m256i b = _mm256_unpackhi_epi64(v0, v1);  // points 1, 3
    const __m256i c = _mm256_unpacklo_epi64(v2, v3);
    const __m256i d = _mm256_unpackhi_epi64(v2, v3);
    t[0] = _mm256_permute2x128_si256(a, c, 0x20);
    t[2] = _mm256_permute2x128_si256(a, c, 0x31);
    t[1] = _mm256_permute2x128_si256(b, d, 0x20);
    t[3] = _mm256_permute2x128_si256(b, d, 0x31);
}

// The twiddle of lanes whose groups differ; lane 0 of column 0 (group 0
// or 1) and of column 8 (group 1 of stage 6) takes the exact form (the
// table's entries for groups 0 and 1 are not used).
enum Lane0 { kLane0Table, kLane0Plain, kLane0Rotate };
template <bool Conj>
TAVRO_YMM_INLINE __m256i laneTwiddle(__m256i b, const int32_t *pairs, Lane0 lane0) {
    const __m256i t = twiddle(b, coefFrom(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pairs))));
    if (lane0 == kLane0Plain) return _mm256_blend_epi32(t, b, 0x03);
    if (lane0 == kLane0Rotate) return _mm256_blend_epi32(t, rot<Conj>(b), 0x03);
    return t;
}

// Stages 6 and 7 on column m, transposed.
template <bool Conj>
TAVRO_YMM_INLINE void vectorsC(__m256i t[4], int m) {
    const int32_t(*c)[8] = kAvx2Coefs.pair[Conj ? 1 : 0][m];
    const Lane0 l6 = m == 0 ? kLane0Plain : m == 8 ? kLane0Rotate : kLane0Table;
    butterfly(t[0], t[2], laneTwiddle<Conj>(t[2], c[0], l6));
    butterfly(t[1], t[3], laneTwiddle<Conj>(t[3], c[0], l6));
    butterfly(t[0], t[1], laneTwiddle<Conj>(t[1], c[1], m == 0 ? kLane0Plain : kLane0Table));
    butterfly(t[2], t[3], laneTwiddle<Conj>(t[3], c[2], m == 0 ? kLane0Rotate : kLane0Table));
}

// Pass C: out(m, T) receives column m's four vectors after stage 7, as
// transposed: T_l is the bit-reversed output vector 16 reverse2(l) + m
// (storePermuted), or transposed back the vectors q_i of the network's
// natural order (storeNatural). The columns are unrolled, so that each
// column's twiddle rows, lane-0 forms and addresses are constants.
template <bool Conj, int M, typename Out>
TAVRO_YMM_INLINE void columnC(FftComplex32 *x, Out &out) {
    constexpr int r = kRev4[M];
    if constexpr (r == M) {
        __m256i t[4];
        loadColumn(x, M, t);
        vectorsC<Conj>(t, M);
        out(M, t);
    } else if constexpr (r > M) {
        __m256i t[4], u[4];
        loadColumn(x, M, t);
        loadColumn(x, r, u);
        vectorsC<Conj>(t, M);
        vectorsC<Conj>(u, r);
        out(M, t);
        out(r, u);
    }
}

template <bool Conj, typename Out, int... M>
TAVRO_YMM_INLINE void columnsC(FftComplex32 *x, Out &out, std::integer_sequence<int, M...>) {
    (columnC<Conj, M>(x, out), ...);
}

template <bool Conj, typename Out>
TAVRO_YMM_INLINE void passC(FftComplex32 *x, Out out) {
    columnsC<Conj>(x, out, std::make_integer_sequence<int, 16>{});
}

// Stores column m in bit-reversed order.
TAVRO_YMM_INLINE void storePermuted(FftComplex32 *x, int m, const __m256i t[4]) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) store(x + 4 * (kOutRow[l] + m), t[l]);
}

// Stores column m back where it was read (the transpose is its own
// inverse).
TAVRO_YMM_INLINE void storeNatural(FftComplex32 *x, int m, const __m256i t[4]) {
    const int r = kRev4[m];
    const __m256i a = _mm256_unpacklo_epi64(t[0], t[1]);
    const __m256i b = _mm256_unpackhi_epi64(t[0], t[1]);
    const __m256i c = _mm256_unpacklo_epi64(t[2], t[3]);
    const __m256i d = _mm256_unpackhi_epi64(t[2], t[3]);
    store(x + 4 * (r + kLaneRow[0]), _mm256_permute2x128_si256(a, c, 0x20));
    store(x + 4 * (r + kLaneRow[2]), _mm256_permute2x128_si256(a, c, 0x31));
    store(x + 4 * (r + kLaneRow[1]), _mm256_permute2x128_si256(b, d, 0x20));
    store(x + 4 * (r + kLaneRow[3]), _mm256_permute2x128_si256(b, d, 0x31));
}

template <bool Conj>
void network256(FftComplex32 *x) {
    passA<Conj>(x, [x](int q) { return load(x + 4 * q); });
    passB<Conj>(x);
    passC<Conj>(x, [x](int m, const __m256i *t) { storeNatural(x, m, t); });
}

template <bool Conj>
void stagesT(FftComplex32 *x, int32_t order, int32_t first, int32_t last) {
    const int32_t n = 1 << order;
    const int p2 = Conj ? kCoefConj : kCoefFwd;
    const __m256i m = Conj ? _mm256_set_epi32(0, -1, 0, -1, 0, -1, 0, -1)
                           : _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    for (int32_t s = first; s < last; ++s) {
        if (s == order - 3 && last == order) {
            lastThreeStages<Conj>(x, order, m);
            return;
        }
        const int32_t half = n >> (s + 1);
        if (half < 4) {
            stagesSse2(x, order, s, last, Conj);
            return;
        }
        const int32_t groups = 1 << s;
        for (int32_t g = 0; g < groups; ++g) {
            FftComplex32 *a = x + 2 * g * half;
            if (g == 0) {
                butterflies(a, half, [](__m256i b) { return b; });
            } else if (g == 1) {
                butterflies(a, half, [m](__m256i b) { return rotate(b, m); });
            } else {
                const Coef k = coefOf(p2, g);
                butterflies(a, half, [&](__m256i b) { return twiddle(b, k); });
            }
        }
    }
}

inline __m256i loadi(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

}  // namespace

void stagesAvx2(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj) {
    if (order == kMaxOrder && first == 0 && last == kMaxOrder) {
        if (conj) {
            network256<true>(x);
        } else {
            network256<false>(x);
        }
    } else if (conj) {
        stagesT<true>(x, order, first, last);
    } else {
        stagesT<false>(x, order, first, last);
    }
}

namespace {

// The magnitudes of sixteen points: as absSse2, with the signed maximum
// and minimum of AVX2 (a > b ? a : b is max(a, b)).
inline void abs16(const int32_t *re, const int32_t *im, int16_t *mag) {
    __m256i out[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i a = _mm256_abs_epi32(loadi(re + 8 * h));
        const __m256i b = _mm256_abs_epi32(loadi(im + 8 * h));
        const __m256i hi = _mm256_max_epi32(a, b);
        const __m256i lo = _mm256_min_epi32(a, b);
        const __m256i s = _mm256_add_epi32(_mm256_add_epi32(hi, _mm256_srai_epi32(lo, 2)), _mm256_srai_epi32(lo, 3));
        // The low 16 bits of s >> 4, zero-extended so that the unsigned
        // saturating pack keeps them as they are.
        out[h] = _mm256_and_si256(_mm256_srai_epi32(s, 4), _mm256_set1_epi32(0xFFFF));
    }
    // The pack works per 128-bit half; put the quarters back in order.
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(out[0], out[1]), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(mag), p);
}

// The real parts (evens) or imaginary parts (odds) of the eight points
// at p.
inline __m256i parts(const FftComplex32 *p, bool imag) {
    const __m256 v0 = _mm256_castsi256_ps(load(p)), v1 = _mm256_castsi256_ps(load(p + 4));
    const __m256 s = imag ? _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)) : _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    // The shuffle works per 128-bit half: points 0 1 4 5 2 3 6 7.
    return _mm256_permute4x64_epi64(_mm256_castps_si256(s), _MM_SHUFFLE(3, 1, 2, 0));
}

inline void storei(int32_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
inline __m128i loadi4(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The handle as fft_init sets it for 256 points. The bit-reversal table is
// compared with fft_init's first and written again, whole and from
// registers (entry 16q + i is 16 reverse4(i) + reverse4(q)), only when
// some entry differs: a host may have rewritten it, but it almost always
// holds what the last transform left, and the comparison takes load slots
// that the passes leave free where the writes took the store slots they
// are bound by.
// This object's own copy of the order-8 bit reversal: the shared inline table
// must not be defined in an object built for a wider instruction set.
constexpr Reverse8Table kReverse8Here{};

void setHandle256(const MbcFftFrame *state) {
    FftHandle *h = state->fftHandle;
    h->order = kMaxOrder;
    h->bitRevTable = state->bitRevTable;
    h->twiddles = twd;
    __m256i differ = _mm256_setzero_si256();
#pragma GCC unroll 32
    for (int k = 0; k < 256; k += 8) {
        differ = _mm256_or_si256(differ, _mm256_xor_si256(loadi(state->bitRevTable + k), loadi(kReverse8Here.v + k)));
    }
    if (_mm256_testz_si256(differ, differ)) return;
    const __m256i lo = _mm256_setr_epi32(0, 128, 64, 192, 32, 160, 96, 224);
    const __m256i hi = _mm256_setr_epi32(16, 144, 80, 208, 48, 176, 112, 240);
    int32_t *table = state->bitRevTable;
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
        const __m256i add = _mm256_set1_epi32(kRev4[q]);
        storei(table + 16 * q, _mm256_add_epi32(lo, add));
        storei(table + 16 * q + 8, _mm256_add_epi32(hi, add));
    }
}

}  // namespace

int32_t absAvx2(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) abs16(re + i, im + i, mag + i);
    return i + absSse2(re + i, im + i, mag + i, n - i);
}

// At 256 points: input (re, 0) in pass A; the permuted buffer from pass C,
// then re, im = parts >> 4 and the magnitudes (absAvx2's arithmetic) in one
// pass over it in order.
void fftSb5Avx2(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    if (state->fftOrder != kMaxOrder) {
        fftSb5OtherAvx2(state, re, im, mag);
        return;
    }
    setHandle256(state);
    FftComplex32 *buf = state->fftBuf;
    passA<false>(buf, [re](int q) { return _mm256_cvtepu32_epi64(loadi4(re + 4 * q)); });
    passB<false>(buf);
    passC<false>(buf, [buf](int m, const __m256i *t) { storePermuted(buf, m, t); });
    for (int32_t i = 0; i < 256; i += 16) {
#pragma GCC unroll 2
        for (int32_t h = 0; h < 16; h += 8) {
            storei(re + i + h, _mm256_srai_epi32(parts(buf + i + h, false), 4));
            storei(im + i + h, _mm256_srai_epi32(parts(buf + i + h, true), 4));
        }
        // The magnitudes of what re and im hold (the same values unless
        // they are one array).
        abs16(re + i, im + i, mag + i);
    }
}

// At 256 points: input (re, -im) in pass A; the permuted buffer from pass
// C, then re = the real parts >> 4 clamped to 16 bits.
void ifftSb5Avx2(const MbcFftFrame *state, int32_t *re, int32_t *im) {
    if (state->fftOrder != kMaxOrder) {
        ifftSb5OtherAvx2(state, re, im);
        return;
    }
    setHandle256(state);
    FftComplex32 *buf = state->fftBuf;
    passA<false>(buf, [=](int q) {
        const __m128i r = loadi4(re + 4 * q);
        const __m128i ni = _mm_sub_epi32(_mm_setzero_si128(), loadi4(im + 4 * q));
        return _mm256_set_m128i(_mm_unpackhi_epi32(r, ni), _mm_unpacklo_epi32(r, ni));
    });
    passB<false>(buf);
    passC<false>(buf, [buf](int m, const __m256i *t) { storePermuted(buf, m, t); });
    const __m256i lo = _mm256_set1_epi32(-32768), hi = _mm256_set1_epi32(32767);
    for (int32_t i = 0; i < 256; i += 8) {
        const __m256i r = _mm256_srai_epi32(parts(buf + i, false), 4);
        storei(re + i, _mm256_min_epi32(_mm256_max_epi32(r, lo), hi));
    }
}

#undef TAVRO_YMM_INLINE

}  // namespace mbcfft
}  // namespace tavro
