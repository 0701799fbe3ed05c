// Calibration FIR on AVX-512: four outputs at a time, thirty-two taps per
// vpmaddwd (the pair sums of the SSE2 kernel, four times as wide); a last
// sixteen taps, where the padded length is not a multiple of 32, on AVX2.

#include "common/isa_guard.h"

#include "miccal/fir_internal.h"

namespace tavro {
namespace miccal {
namespace {

__m256i fold(__m512i a) { return _mm256_add_epi32(_mm512_castsi512_si256(a), _mm512_extracti64x4_epi64(a, 1)); }

__m128i fold(__m256i a) { return _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)); }

__m512i madd(__m512i c, const int16_t *p) { return _mm512_madd_epi16(c, _mm512_loadu_si512(p)); }

__m256i madd(__m256i c, const int16_t *p) {
    return _mm256_madd_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}

struct GroupAvx512 {
    void operator()(const int16_t *w, const int16_t *coef, int Kp, int16_t *out) const {
        __m256i h0 = _mm256_setzero_si256(), h1 = h0, h2 = h0, h3 = h0;
        int k = 0;
        if (Kp >= 32) {
            __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
            for (; k + 32 <= Kp; k += 32) {
                const __m512i c = _mm512_loadu_si512(coef + k);
                const int16_t *p = w + k;
                a0 = _mm512_add_epi32(a0, madd(c, p));
                a1 = _mm512_add_epi32(a1, madd(c, p + 1));
                a2 = _mm512_add_epi32(a2, madd(c, p + 2));
                a3 = _mm512_add_epi32(a3, madd(c, p + 3));
            }
            h0 = fold(a0);
            h1 = fold(a1);
            h2 = fold(a2);
            h3 = fold(a3);
        }
        if (k < Kp) {
            // Sixteen taps left (Kp is a multiple of 16).
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i *>(coef + k));
            const int16_t *p = w + k;
            h0 = _mm256_add_epi32(h0, madd(c, p));
            h1 = _mm256_add_epi32(h1, madd(c, p + 1));
            h2 = _mm256_add_epi32(h2, madd(c, p + 2));
            h3 = _mm256_add_epi32(h3, madd(c, p + 3));
        }
        const __m128i b0 = fold(h0), b1 = fold(h1), b2 = fold(h2), b3 = fold(h3);
        const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(b0, b1), _mm_unpackhi_epi32(b0, b1));
        const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(b2, b3), _mm_unpackhi_epi32(b2, b3));
        const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        // acc >> 14, then saturation to 16 bits.
        const __m128i y = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), y);
    }
};

}  // namespace

void firInterleavedAvx512(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<2>(x, n, K, h, history, GroupAvx512{});
}

void firContiguousAvx512(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<1>(x, n, K, h, history, GroupAvx512{});
}

}  // namespace miccal
}  // namespace tavro
