// Calibration FIR on AVX2: four outputs at a time, sixteen taps per
// vpmaddwd (same pair sums as the SSE2 kernel, twice as wide).

#include "common/isa_guard.h"

#include "miccal/fir_internal.h"

namespace tavro {
namespace miccal {
namespace {

inline __m128i fold(__m256i a) {
    return _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
}

// Output i is the sum of coef[k] * w[k + i] over k < Kp, wrapping in 32 bits. Kp must be a
// multiple of 16, and w readable through w[Kp + 2], since the last load starts three words late.
struct GroupAvx2 {
    void operator()(const int16_t *w, const int16_t *coef, int Kp, int16_t *out) const {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < Kp; k += 16) {
            // An aligned load, so coef must sit on a 32-byte boundary; w may have any alignment.
            const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i *>(coef + k));
            const int16_t *p = w + k;
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1))));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2))));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 3))));
        }
        const __m128i b0 = fold(a0), b1 = fold(a1), b2 = fold(a2), b3 = fold(a3);
        // Gives (b0[0]+b0[2], b1[0]+b1[2], b0[1]+b0[3], b1[1]+b1[3]); adding the 64-bit halves
        // below completes each output's sum, in order.
        const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(b0, b1), _mm_unpackhi_epi32(b0, b1));
        const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(b2, b3), _mm_unpackhi_epi32(b2, b3));
        const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        // The shift rounds down (a sum of -1 gives -1), and 655360000 >> 14 = 40000 saturates to
        // 32767. The upper four words are filler that the 64-bit store drops.
        const __m128i y = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), y);
    }
};

}  // namespace

// Shares GroupAvx2 with firContiguousAvx2, so a change there alters both.
void firInterleavedAvx2(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<2>(x, n, K, h, history, GroupAvx2{});
}

void firContiguousAvx2(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<1>(x, n, K, h, history, GroupAvx2{});
}

}  // namespace miccal
}  // namespace tavro
