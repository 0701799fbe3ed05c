// SSE2 path of the compressor transform (the x86-64 baseline).
//
// The Q15 term floor(w * k / 2^16) of a 32-bit w = 2b and a 16-bit k comes
// from 16-bit multiplies: with w = H 2^16 + L (H signed, L unsigned),
//   floor(w k / 2^16) = H k + floor(L k / 2^16),
//   floor(L k / 2^16) = floor(L ku / 2^16) - (k < 0 ? L : 0),
// ku the 16 bits of k read as unsigned; the second lies in -2^15 .. 2^15 - 1.
// A twiddle's two terms per part, q(w.re, c) + q(w.im, m) (m = -s or s),
// share one pmaddwd for H.re c + H.im m (the high halves shuffled next to
// each other against the pair (c, m)), and one pmulhuw with a mask and a
// 16-bit subtract for the two low-half terms, summed by a pmaddwd with
// ones. Every part is exact and the sum is the portable 32-bit sum.

#include "common/isa_guard.h"

#include "fft/mbc_fft_butterfly.h"
#include "fft/mbc_fft_simd.h"
#include "fft/x86/mbc_fft_x86.h"

namespace tavro {
namespace mbcfft {
namespace {

// A twiddle across the lanes: pair = (c, m) per 32-bit lane, neg = 0xFFFF
// in each half whose coefficient is negative.
struct Coef {
    __m128i pair, neg;
};

inline Coef coefFrom(__m128i pair) { return {pair, _mm_srai_epi16(pair, 15)}; }

// Group g's twiddle in both complex lanes.
inline Coef coefOf(int p, int32_t g) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kX86Coefs.pair[p][2 * g]));
    return coefFrom(_mm_unpacklo_epi64(v, v));
}
// Groups g and g + 1, one per complex lane.
inline Coef coefPair(int p, int32_t g) {
    return coefFrom(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&kX86Coefs.pair[p][2 * g])));
}

// t = W b: t.re = q(2 b.re, c) + q(2 b.im, -s), t.im = q(2 b.im, c) + q(2 b.re, s)
// (conjugate: the signs of s swapped, in the pattern of the pairs).
inline __m128i twiddle(__m128i b, const Coef &k) {
    const __m128i w = _mm_add_epi32(b, b);
    // Per complex point the 16-bit halves (re.lo, re.hi, im.lo, im.hi):
    // high halves as (re, im | im, re), low halves likewise.
    const __m128i hs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, _MM_SHUFFLE(1, 3, 3, 1)), _MM_SHUFFLE(1, 3, 3, 1));
    const __m128i ls = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, _MM_SHUFFLE(0, 2, 2, 0)), _MM_SHUFFLE(0, 2, 2, 0));
    const __m128i low = _mm_sub_epi16(_mm_mulhi_epu16(ls, k.pair), _mm_and_si128(ls, k.neg));
    return _mm_add_epi32(_mm_madd_epi16(hs, k.pair), _mm_madd_epi16(low, _mm_set1_epi16(1)));
}

// -j b = (b.im, -b.re), or +j b = (-b.im, b.re): parts swapped, one negated
// (x ^ m) - m with m all ones in the negated lanes.
inline __m128i rotate(__m128i b, __m128i m) {
    const __m128i s = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_sub_epi32(_mm_xor_si128(s, m), m);
}

inline __m128i load(const FftComplex32 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(FftComplex32 *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

template <typename T>
inline void butterflies(FftComplex32 *a, int32_t half, T tw) {
    for (int32_t i = 0; i < half; i += 2) {
        const __m128i av = load(a + i);
        const __m128i t = tw(load(a + i + half));
        store(a + i, _mm_add_epi32(av, t));
        store(a + i + half, _mm_sub_epi32(av, t));
    }
}

// Stage order - 2 (group g: points 4g .. 4g + 3) and then stage order - 1
// (groups 2g and 2g + 1) on the four points of a group while they are held;
// t2 is stage order - 2's twiddle of group g.
template <bool Conj, typename T>
inline void lastTwoOfBlock(FftComplex32 *p, int32_t g, T t2) {
    const __m128i a = load(p);
    const __m128i t = t2(load(p + 2));
    const __m128i r0 = _mm_add_epi32(a, t);  // points 4g, 4g + 1
    const __m128i r1 = _mm_sub_epi32(a, t);  // points 4g + 2, 4g + 3
    const int p2 = Conj ? kCoefConj : kCoefFwd;
    const __m128i av = _mm_unpacklo_epi64(r0, r1);
    const __m128i tt = twiddle(_mm_unpackhi_epi64(r0, r1), coefPair(p2, 2 * g));
    const __m128i s0 = _mm_add_epi32(av, tt);
    const __m128i s1 = _mm_sub_epi32(av, tt);
    store(p, _mm_unpacklo_epi64(s0, s1));
    store(p + 2, _mm_unpackhi_epi64(s0, s1));
}

template <bool Conj>
void lastTwoStages(FftComplex32 *x, int32_t order, __m128i m) {
    // Block 0 holds groups 0 and 1 of the last stage: exact forms.
    butterfly(&x[0], &x[2], x[2]);
    butterfly(&x[1], &x[3], x[3]);
    butterfly(&x[0], &x[1], x[1]);
    butterfly(&x[2], &x[3], groupTwiddle<Conj>(x[3], 1, twd));
    const int32_t blocks = 1 << (order - 2);
    if (blocks < 2) return;
    lastTwoOfBlock<Conj>(x + 4, 1, [m](__m128i b) { return rotate(b, m); });
    const int p2 = Conj ? kCoefConj : kCoefFwd;
    for (int32_t g = 2; g < blocks; ++g) {
        const Coef k = coefOf(p2, g);
        lastTwoOfBlock<Conj>(x + 4 * g, g, [&](__m128i b) { return twiddle(b, k); });
    }
}

template <bool Conj>
void stagesT(FftComplex32 *x, int32_t order, int32_t first, int32_t last) {
    const int32_t n = 1 << order;
    const int p2 = Conj ? kCoefConj : kCoefFwd;
    const __m128i m = Conj ? _mm_set_epi32(0, -1, 0, -1) : _mm_set_epi32(-1, 0, -1, 0);
    for (int32_t s = first; s < last; ++s) {
        if (s == order - 2 && last == order) {
            lastTwoStages<Conj>(x, order, m);
            return;
        }
        const int32_t half = n >> (s + 1);
        const int32_t groups = 1 << s;
        if (half >= 2) {
            for (int32_t g = 0; g < groups; ++g) {
                FftComplex32 *a = x + 2 * g * half;
                if (g == 0) {
                    butterflies(a, half, [](__m128i b) { return b; });
                } else if (g == 1) {
                    butterflies(a, half, [m](__m128i b) { return rotate(b, m); });
                } else {
                    const Coef k = coefOf(p2, g);
                    butterflies(a, half, [&](__m128i b) { return twiddle(b, k); });
                }
            }
            continue;
        }
        // Two points per group: groups 0 and 1 exactly, then two groups per
        // step with the points regrouped into an a and a b vector.
        butterfly(&x[0], &x[1], x[1]);
        butterfly(&x[2], &x[3], groupTwiddle<Conj>(x[3], 1, twd));
        for (int32_t g = 2; g < groups; g += 2) {
            const __m128i v0 = load(x + 2 * g);
            const __m128i v1 = load(x + 2 * g + 2);
            const __m128i av = _mm_unpacklo_epi64(v0, v1);
            const __m128i t = twiddle(_mm_unpackhi_epi64(v0, v1), coefPair(p2, g));
            const __m128i r0 = _mm_add_epi32(av, t);
            const __m128i r1 = _mm_sub_epi32(av, t);
            store(x + 2 * g, _mm_unpacklo_epi64(r0, r1));
            store(x + 2 * g + 2, _mm_unpackhi_epi64(r0, r1));
        }
    }
}

inline __m128i loadi(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void storei(int32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Real parts (even words) and imaginary parts (odd words) of four points.
inline __m128i realParts(__m128i v0, __m128i v1) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), _MM_SHUFFLE(2, 0, 2, 0)));
}
inline __m128i imagParts(__m128i v0, __m128i v1) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), _MM_SHUFFLE(3, 1, 3, 1)));
}

// 2 x 2 blocks (see PermuteBlock): A = (a, a + 1), B = (a + 128, a + 129)
// become (r, r + 128) ... as the low and high halves of A and B.
inline void moveBlock(FftComplex32 *x, int32_t r, __m128i av, __m128i bv) {
    store(x + r, _mm_unpacklo_epi64(av, bv));
    store(x + r + 128, _mm_unpackhi_epi64(av, bv));
}

template <StagesFn Stages, AbsFn Abs>
void fftSb5With(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    initHandle(state);
    const int32_t order = state->fftOrder;
    const int32_t n = 1 << order;
    FftComplex32 *buf = state->fftBuf;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < n; i += 4) {
        const __m128i r = loadi(re + i);
        store(buf + i, _mm_unpacklo_epi32(r, zero));
        store(buf + i + 2, _mm_unpackhi_epi32(r, zero));
    }
    Stages(buf, order, 0, order, false);
    permuteAfterNetwork(state, buf, permute256Sse2);
    for (int32_t i = 0; i < n; i += 4) {
        const __m128i v0 = load(buf + i);
        const __m128i v1 = load(buf + i + 2);
        storei(re + i, _mm_srai_epi32(realParts(v0, v1), 4));
        storei(im + i, _mm_srai_epi32(imagParts(v0, v1), 4));
    }
    Abs(re, im, mag, n);
}

template <StagesFn Stages>
void ifftSb5With(const MbcFftFrame *state, int32_t *re, int32_t *im) {
    initHandle(state);
    const int32_t order = state->fftOrder;
    const int32_t n = 1 << order;
    FftComplex32 *buf = state->fftBuf;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < n; i += 4) {
        const __m128i r = loadi(re + i);
        const __m128i ni = _mm_sub_epi32(zero, loadi(im + i));
        store(buf + i, _mm_unpacklo_epi32(r, ni));
        store(buf + i + 2, _mm_unpackhi_epi32(r, ni));
    }
    Stages(buf, order, 0, order, false);
    permuteAfterNetwork(state, buf, permute256Sse2);
    for (int32_t i = 0; i < n; i += 4) {
        const __m128i r = _mm_srai_epi32(realParts(load(buf + i), load(buf + i + 2)), 4);
        // Clamp to 16 bits (signed saturating pack) and widen back.
        const __m128i p = _mm_packs_epi32(r, r);
        storei(re + i, _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16));
    }
}

}  // namespace

void permute256Sse2(FftComplex32 *x) {
    const PermuteBlock *b = kPermuteBlocks.v;
    for (int k = 0; k < kPermuteSelf; ++k) {
        const int32_t a = b[k].a;
        moveBlock(x, a, load(x + a), load(x + a + 128));
    }
    for (int k = kPermuteSelf; k < kPermuteBlockCount; ++k) {
        const int32_t a = b[k].a;
        const int32_t r = b[k].r;
        const __m128i av = load(x + a), bv = load(x + a + 128);
        const __m128i cv = load(x + r), dv = load(x + r + 128);
        moveBlock(x, r, av, bv);
        moveBlock(x, a, cv, dv);
    }
}

void stagesSse2(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj) {
    if (conj) {
        stagesT<true>(x, order, first, last);
    } else {
        stagesT<false>(x, order, first, last);
    }
}

// |x| as two's complement ((x ^ sign) - sign, -2^31 stays), then
// max + min / 4 + min / 8, / 16, low 16 bits.
int32_t absSse2(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i r = loadi(re + i + 4 * h);
            const __m128i q = loadi(im + i + 4 * h);
            const __m128i sr = _mm_srai_epi32(r, 31);
            const __m128i sq = _mm_srai_epi32(q, 31);
            const __m128i a = _mm_sub_epi32(_mm_xor_si128(r, sr), sr);
            const __m128i b = _mm_sub_epi32(_mm_xor_si128(q, sq), sq);
            const __m128i gt = _mm_cmpgt_epi32(a, b);
            const __m128i hi = _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
            const __m128i lo = _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
            const __m128i s = _mm_add_epi32(_mm_add_epi32(hi, _mm_srai_epi32(lo, 2)), _mm_srai_epi32(lo, 3));
            // Low 16 bits, sign-extended, so that the signed pack keeps them.
            out[h] = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(s, 4), 16), 16);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mag + i), _mm_packs_epi32(out[0], out[1]));
    }
    return i;
}

void fftSb5Sse2(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    fftSb5With<stagesSse2, absSse2>(state, re, im, mag);
}
void ifftSb5Sse2(const MbcFftFrame *state, int32_t *re, int32_t *im) { ifftSb5With<stagesSse2>(state, re, im); }
void fftSb5OtherAvx2(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    fftSb5With<stagesAvx2, absAvx2>(state, re, im, mag);
}
void ifftSb5OtherAvx2(const MbcFftFrame *state, int32_t *re, int32_t *im) { ifftSb5With<stagesAvx2>(state, re, im); }

}  // namespace mbcfft
}  // namespace tavro
