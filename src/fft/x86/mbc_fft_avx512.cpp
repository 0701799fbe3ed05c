// AVX-512 path of the 256-point compressor transform: the SSE2 path's
// twiddle arithmetic (see mbc_fft_sse2.cpp) on eight complex points per
// register, in three passes over the points, eight or four registers held
// per step:
//   A: stages 0..2 on the eight vectors a, a + 4, .., a + 28 (a = 0..3);
//   B: stages 3 and 4 on the four vectors 4k .. 4k + 3 (k = 0..7);
//   C: stages 5..7 on the eight vectors 4 reverse3(p) + j (p = 0..7) of
//      position j in their 32-point block (j = 0..3), transposed so that
//      lane p holds block reverse3(p): the three stages then pair whole
//      vectors (T_l with T_l+4, T_l+2, T_l+1), and T_l is, lane by lane,
//      the bit-reversed output vector 4 reverse3(l) + reverse2(j), so the
//      permutation costs nothing. The natural-order network transposes
//      back instead.
// Every butterfly forms exactly the portable value. The real-frame
// wrappers read their input in pass A, pass C writes the permuted buffer
// and one pass over it in order forms the spectrum (and the magnitudes).
// Other orders and partial runs of stages take the AVX2 path.
#include "common/isa_guard.h"

#include <cstring>
#include <initializer_list>

#include "fft/mbc_fft_orders.h"
#include "fft/mbc_fft_simd.h"
#include "fft/x86/mbc_fft_x86.h"

namespace tavro {
namespace mbcfft {
namespace {

// The passes keep their eight vectors in registers only when every step
// is inlined into them.
#define TAVRO_ZMM_INLINE inline __attribute__((always_inline))

constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kRev2[4] = {0, 2, 1, 3};

// A twiddle across the lanes: the x86 pairs (c, m) per 32-bit lane and the
// 16-bit lanes whose coefficient is negative.
struct Coef {
    __m512i pair;
    __mmask32 neg;
};

TAVRO_ZMM_INLINE Coef coefFrom(__m512i pair) { return {pair, _mm512_movepi16_mask(pair)}; }

// Group g's twiddle in every complex lane.
TAVRO_ZMM_INLINE Coef coefOf(int p, int32_t g) {
    int64_t q;
    std::memcpy(&q, &kX86Coefs.pair[p][2 * g], sizeof q);
    return coefFrom(_mm512_set1_epi64(q));
}

TAVRO_ZMM_INLINE Coef coefLanes(const int32_t *pairs) { return coefFrom(_mm512_loadu_si512(pairs)); }

// t = W b as in the SSE2 path; the mask subtracts the low half where the
// coefficient is negative.
TAVRO_ZMM_INLINE __m512i twiddle(__m512i b, const Coef &k) {
    const __m512i w = _mm512_add_epi32(b, b);
    const __m512i hs =
        _mm512_shuffle_epi8(w, _mm512_broadcast_i32x4(_mm_setr_epi8(2, 3, 6, 7, 6, 7, 2, 3, 10, 11, 14, 15, 14, 15, 10, 11)));
    const __m512i ls =
        _mm512_shuffle_epi8(w, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 4, 5, 4, 5, 0, 1, 8, 9, 12, 13, 12, 13, 8, 9)));
    const __m512i lu = _mm512_mulhi_epu16(ls, k.pair);
    const __m512i low = _mm512_mask_sub_epi16(lu, k.neg, lu, ls);
    return _mm512_add_epi32(_mm512_madd_epi16(hs, k.pair), _mm512_madd_epi16(low, _mm512_set1_epi16(1)));
}

// -j b = (b.im, -b.re), or +j b = (-b.im, b.re) for the conjugate network.
template <bool Conj>
TAVRO_ZMM_INLINE __m512i rotate(__m512i b) {
    const __m512i s = _mm512_shuffle_epi32(b, _MM_PERM_CDAB);
    return _mm512_mask_sub_epi32(s, Conj ? 0x5555 : 0xAAAA, _mm512_setzero_si512(), s);
}

// a <- a + t, b <- a - t.
TAVRO_ZMM_INLINE void butterfly(__m512i &a, __m512i &b, __m512i t) {
    const __m512i av = a;
    a = _mm512_add_epi32(av, t);
    b = _mm512_sub_epi32(av, t);
}

TAVRO_ZMM_INLINE __m512i load(const FftComplex32 *p) { return _mm512_loadu_si512(p); }
TAVRO_ZMM_INLINE void store(FftComplex32 *p, __m512i v) { _mm512_storeu_si512(p, v); }

// Transposes eight vectors as an 8 x 8 matrix of 64-bit points.
TAVRO_ZMM_INLINE void transpose(__m512i v[8]) {
    __m512i t[8], u[8];
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_epi64(v[i], v[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi64(v[i], v[i + 1]);
    }
    // u[4h + 0..3]: points 0 and 4, 2 and 6, 1 and 5, 3 and 7 of rows 4h .. 4h + 3.
#pragma GCC unroll 2
    for (int h = 0; h < 8; h += 4) {
        u[h] = _mm512_shuffle_i64x2(t[h], t[h + 2], _MM_SHUFFLE(2, 0, 2, 0));
        u[h + 1] = _mm512_shuffle_i64x2(t[h], t[h + 2], _MM_SHUFFLE(3, 1, 3, 1));
        u[h + 2] = _mm512_shuffle_i64x2(t[h + 1], t[h + 3], _MM_SHUFFLE(2, 0, 2, 0));
        u[h + 3] = _mm512_shuffle_i64x2(t[h + 1], t[h + 3], _MM_SHUFFLE(3, 1, 3, 1));
    }
    v[0] = _mm512_shuffle_i64x2(u[0], u[4], _MM_SHUFFLE(2, 0, 2, 0));
    v[4] = _mm512_shuffle_i64x2(u[0], u[4], _MM_SHUFFLE(3, 1, 3, 1));
    v[2] = _mm512_shuffle_i64x2(u[1], u[5], _MM_SHUFFLE(2, 0, 2, 0));
    v[6] = _mm512_shuffle_i64x2(u[1], u[5], _MM_SHUFFLE(3, 1, 3, 1));
    v[1] = _mm512_shuffle_i64x2(u[2], u[6], _MM_SHUFFLE(2, 0, 2, 0));
    v[5] = _mm512_shuffle_i64x2(u[2], u[6], _MM_SHUFFLE(3, 1, 3, 1));
    v[3] = _mm512_shuffle_i64x2(u[3], u[7], _MM_SHUFFLE(2, 0, 2, 0));
    v[7] = _mm512_shuffle_i64x2(u[3], u[7], _MM_SHUFFLE(3, 1, 3, 1));
}

constexpr int fwdOrConj(bool conj) { return conj ? kCoefConj : kCoefFwd; }

// Pass A: in(q) gives vector q of the network's input.
template <bool Conj, typename In>
TAVRO_ZMM_INLINE void passA(FftComplex32 *x, In in) {
    const Coef k2 = coefOf(fwdOrConj(Conj), 2), k3 = coefOf(fwdOrConj(Conj), 3);
    for (int a = 0; a < 4; ++a) {
        __m512i v[8];
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) v[t] = in(a + 4 * t);
        // Stage 0: vectors q and q + 16, group 0.
#pragma GCC unroll 4
        for (int t = 0; t < 4; ++t) butterfly(v[t], v[t + 4], v[t + 4]);
        // Stage 1: q and q + 8, groups 0 (q < 8) and 1 (q >= 16).
        butterfly(v[0], v[2], v[2]);
        butterfly(v[1], v[3], v[3]);
        butterfly(v[4], v[6], rotate<Conj>(v[6]));
        butterfly(v[5], v[7], rotate<Conj>(v[7]));
        // Stage 2: q and q + 4, group q / 8.
        butterfly(v[0], v[1], v[1]);
        butterfly(v[2], v[3], rotate<Conj>(v[3]));
        butterfly(v[4], v[5], twiddle(v[5], k2));
        butterfly(v[6], v[7], twiddle(v[7], k3));
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) store(x + 8 * (a + 4 * t), v[t]);
    }
}

// Pass B on block k: stage 3 (group k) with twiddle t3, stage 4 (groups
// 2k, 2k + 1) with t4a and t4b.
template <typename T3, typename T4a, typename T4b>
TAVRO_ZMM_INLINE void blockB(FftComplex32 *p, T3 t3, T4a t4a, T4b t4b) {
    __m512i y0 = load(p), y1 = load(p + 8), y2 = load(p + 16), y3 = load(p + 24);
    butterfly(y0, y2, t3(y2));
    butterfly(y1, y3, t3(y3));
    butterfly(y0, y1, t4a(y1));
    butterfly(y2, y3, t4b(y3));
    store(p, y0);
    store(p + 8, y1);
    store(p + 16, y2);
    store(p + 24, y3);
}

template <bool Conj>
TAVRO_ZMM_INLINE void passB(FftComplex32 *x) {
    constexpr int p2 = fwdOrConj(Conj);
    const auto plain = [](__m512i b) { return b; };
    const auto rot = [](__m512i b) { return rotate<Conj>(b); };
    blockB(x, plain, plain, rot);
    {
        const Coef ka = coefOf(p2, 2), kb = coefOf(p2, 3);
        blockB(x + 32, rot, [&](__m512i b) { return twiddle(b, ka); }, [&](__m512i b) { return twiddle(b, kb); });
    }
    for (int32_t k = 2; k < 8; ++k) {
        const Coef k3 = coefOf(p2, k), ka = coefOf(p2, 2 * k), kb = coefOf(p2, 2 * k + 1);
        blockB(x + 32 * k, [&](__m512i b) { return twiddle(b, k3); }, [&](__m512i b) { return twiddle(b, ka); },
               [&](__m512i b) { return twiddle(b, kb); });
    }
}

// The twiddle of a pass C vector from its coefficients; lane 0 (block 0)
// of the groups 0 and 1 takes the exact form.
enum Lane0 { kLane0Table, kLane0Plain, kLane0Rotate };
template <bool Conj>
TAVRO_ZMM_INLINE __m512i laneTwiddle(__m512i b, const int32_t *pairs, Lane0 lane0) {
    const __m512i t = twiddle(b, coefLanes(pairs));
    if (lane0 == kLane0Plain) return _mm512_mask_mov_epi32(t, 0x0003, b);
    if (lane0 == kLane0Rotate) return _mm512_mask_mov_epi32(t, 0x0003, rotate<Conj>(b));
    return t;
}

// Pass C on the eight vectors of position j as loaded.
template <bool Conj>
TAVRO_ZMM_INLINE void vectorsC(__m512i v[8], int32_t j) {
    const int32_t(*c)[16] = kAvx512Coefs.pair[Conj ? 1 : 0][j];
    transpose(v);
    // Stage 5: T_l and T_l+4, groups 4b + j.
    const Lane0 l5 = j == 0 ? kLane0Plain : j == 1 ? kLane0Rotate : kLane0Table;
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) butterfly(v[l], v[l + 4], laneTwiddle<Conj>(v[l + 4], c[0], l5));
    // Stage 6: T_l and T_l+2, groups 8b + 2j + h.
    const Lane0 h0 = j == 0 ? kLane0Plain : kLane0Table;
    const Lane0 h1 = j == 0 ? kLane0Rotate : kLane0Table;
    butterfly(v[0], v[2], laneTwiddle<Conj>(v[2], c[1], h0));
    butterfly(v[1], v[3], laneTwiddle<Conj>(v[3], c[1], h0));
    butterfly(v[4], v[6], laneTwiddle<Conj>(v[6], c[2], h1));
    butterfly(v[5], v[7], laneTwiddle<Conj>(v[7], c[2], h1));
    // Stage 7: T_l and T_l+1, groups 16b + 4j + h.
    butterfly(v[0], v[1], laneTwiddle<Conj>(v[1], c[3], h0));
    butterfly(v[2], v[3], laneTwiddle<Conj>(v[3], c[4], h1));
    butterfly(v[4], v[5], laneTwiddle<Conj>(v[5], c[5], kLane0Table));
    butterfly(v[6], v[7], laneTwiddle<Conj>(v[7], c[6], kLane0Table));
}

TAVRO_ZMM_INLINE void loadC(const FftComplex32 *x, int32_t j, __m512i v[8]) {
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) v[p] = load(x + 8 * (4 * kRev3[p] + j));
}

// Pass C: out(j, T) receives the eight transposed vectors of position j
// after stage 7. Position j reads the vectors 4k + j and its bit-reversed
// output is the vectors 4i + reverse2(j): positions 0 and 3 may write
// where they read, positions 1 and 2 are loaded together before either is
// written.
template <bool Conj, typename Out>
TAVRO_ZMM_INLINE void passC(FftComplex32 *x, Out out) {
    __m512i v[8], w[8];
    for (int32_t j : {0, 3}) {
        loadC(x, j, v);
        vectorsC<Conj>(v, j);
        out(j, v);
    }
    loadC(x, 1, v);
    loadC(x, 2, w);
    vectorsC<Conj>(v, 1);
    vectorsC<Conj>(w, 2);
    out(1, v);
    out(2, w);
}

template <bool Conj>
void network256(FftComplex32 *x) {
    passA<Conj>(x, [x](int q) { return load(x + 8 * q); });
    passB<Conj>(x);
    passC<Conj>(x, [x](int32_t j, __m512i *v) {
        transpose(v);
#pragma GCC unroll 8
        for (int p = 0; p < 8; ++p) store(x + 8 * (4 * kRev3[p] + j), v[p]);
    });
}

// The bit-reversed vector of T_l at position j.
TAVRO_ZMM_INLINE int32_t outVector(int32_t j, int l) { return 4 * kRev3[l] + kRev2[j]; }

// The handle as fft_init sets it for 256 points; the bit-reversal table
// written from registers (entry 16q + i is 16 reverse4(i) + reverse4(q)):
// sixteen stores, which measured cheaper than comparing first and writing
// only where an entry differs.
void setHandle256(const MbcFftFrame *state) {
    FftHandle *h = state->fftHandle;
    h->order = kMaxOrder;
    h->bitRevTable = state->bitRevTable;
    h->twiddles = twd;
    const __m512i base = _mm512_setr_epi32(0, 128, 64, 192, 32, 160, 96, 224, 16, 144, 80, 208, 48, 176, 112, 240);
    constexpr int kRev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    int32_t *table = state->bitRevTable;
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
        _mm512_storeu_si512(table + 16 * q, _mm512_add_epi32(base, _mm512_set1_epi32(kRev4[q])));
    }
}

}  // namespace

void stagesAvx512(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj) {
    if (order != kMaxOrder || first != 0 || last != kMaxOrder) {
        stagesAvx2(x, order, first, last, conj);
    } else if (conj) {
        network256<true>(x);
    } else {
        network256<false>(x);
    }
}

namespace {

// The real parts (evens) or imaginary parts (odds) of sixteen points.
TAVRO_ZMM_INLINE __m512i parts(const FftComplex32 *p, bool imag) {
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i pick = imag ? _mm512_add_epi32(evens, _mm512_set1_epi32(1)) : evens;
    return _mm512_permutex2var_epi32(load(p), pick, load(p + 8));
}

TAVRO_ZMM_INLINE void storeParts(int32_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

}  // namespace

// Input (re, 0); the permuted buffer, then re, im = parts >> 4 and the
// magnitudes (absAvx2's arithmetic) from it in order.
void fftSb5Avx512(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    if (state->fftOrder != kMaxOrder) {
        fftSb5Avx2(state, re, im, mag);
        return;
    }
    setHandle256(state);
    FftComplex32 *buf = state->fftBuf;
    passA<false>(buf, [re](int q) {
        return _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(re + 8 * q)));
    });
    passB<false>(buf);
    passC<false>(buf, [buf](int32_t j, __m512i *v) {
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) store(buf + 8 * outVector(j, l), v[l]);
    });
    for (int32_t i = 0; i < 256; i += 16) {
        const __m512i r = _mm512_srai_epi32(parts(buf + i, false), 4);
        const __m512i q = _mm512_srai_epi32(parts(buf + i, true), 4);
        storeParts(re + i, r);
        storeParts(im + i, q);
        // The magnitudes of what re and im hold (the same values unless
        // they are one array).
        const __m512i a = _mm512_abs_epi32(_mm512_loadu_si512(re + i)), b = _mm512_abs_epi32(_mm512_loadu_si512(im + i));
        const __m512i hi = _mm512_max_epi32(a, b), lo = _mm512_min_epi32(a, b);
        const __m512i s = _mm512_add_epi32(_mm512_add_epi32(hi, _mm512_srai_epi32(lo, 2)), _mm512_srai_epi32(lo, 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(mag + i), _mm512_cvtepi32_epi16(_mm512_srai_epi32(s, 4)));
    }
}

// Input (re, -im); the permuted buffer, then re = the real parts >> 4
// clamped to 16 bits.
void ifftSb5Avx512(const MbcFftFrame *state, int32_t *re, int32_t *im) {
    if (state->fftOrder != kMaxOrder) {
        ifftSb5Avx2(state, re, im);
        return;
    }
    setHandle256(state);
    FftComplex32 *buf = state->fftBuf;
    const __m512i interleave = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    passA<false>(buf, [=](int q) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(re + 8 * q));
        const __m256i ni = _mm256_sub_epi32(_mm256_setzero_si256(),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(im + 8 * q)));
        return _mm512_permutex2var_epi32(_mm512_castsi256_si512(r), interleave, _mm512_castsi256_si512(ni));
    });
    passB<false>(buf);
    passC<false>(buf, [buf](int32_t j, __m512i *v) {
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) store(buf + 8 * outVector(j, l), v[l]);
    });
    const __m512i lo = _mm512_set1_epi32(-32768), hi = _mm512_set1_epi32(32767);
    for (int32_t i = 0; i < 256; i += 16) {
        const __m512i r = _mm512_srai_epi32(parts(buf + i, false), 4);
        storeParts(re + i, _mm512_min_epi32(_mm512_max_epi32(r, lo), hi));
    }
}

#undef TAVRO_ZMM_INLINE

}  // namespace mbcfft
}  // namespace tavro
