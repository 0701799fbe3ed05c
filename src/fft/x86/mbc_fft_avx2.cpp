// AVX2 path of the compressor transform: the SSE2 path's arithmetic (see
// mbc_fft_sse2.cpp) on four complex points per operation. The last three
// stages run together on blocks of eight points; a run that starts within
// them takes the SSE2 stage code.

#include "common/isa_guard.h"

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

inline __m256i rotate(__m256i b, __m256i m) {
    const __m256i s = _mm256_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_sub_epi32(_mm256_xor_si256(s, m), m);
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
    if (conj) {
        stagesT<true>(x, order, first, last);
    } else {
        stagesT<false>(x, order, first, last);
    }
}

// As absSse2, with the signed maximum and minimum of AVX2 (a > b ? a : b
// is max(a, b)).
int32_t absAvx2(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i a = _mm256_abs_epi32(loadi(re + i + 8 * h));
            const __m256i b = _mm256_abs_epi32(loadi(im + i + 8 * h));
            const __m256i hi = _mm256_max_epi32(a, b);
            const __m256i lo = _mm256_min_epi32(a, b);
            const __m256i s =
                _mm256_add_epi32(_mm256_add_epi32(hi, _mm256_srai_epi32(lo, 2)), _mm256_srai_epi32(lo, 3));
            out[h] = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_srai_epi32(s, 4), 16), 16);
        }
        // The pack works per 128-bit half; put the quarters back in order.
        const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(out[0], out[1]), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(mag + i), p);
    }
    return i + absSse2(re + i, im + i, mag + i, n - i);
}

}  // namespace mbcfft
}  // namespace tavro
