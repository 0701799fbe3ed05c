// Calibration FIR on SSE2 (the x86-64 baseline): four outputs at a time,
// eight taps per pmaddwd. pmaddwd adds two 16 x 16 products into 32 bits;
// the only pair that exceeds the range, (-2^15)^2 * 2 = 2^31, wraps to
// -2^31, which is what the wrapping accumulator gives for it anyway.

#include "common/isa_guard.h"

#include "miccal/fir_internal.h"

namespace tavro {
namespace miccal {
namespace {

struct GroupSse2 {
    void operator()(const int16_t *w, const int16_t *coef, int Kp, int16_t *out) const {
        __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < Kp; k += 8) {
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i *>(coef + k));
            const int16_t *p = w + k;
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1))));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2))));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 3))));
        }
        // Lane sums of a0..a3 into one vector (a0, a1, a2, a3).
        const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
        const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
        const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        // acc >> 14, then saturation to 16 bits.
        const __m128i y = _mm_packs_epi32(_mm_srai_epi32(sum, 14), sum);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), y);
    }
};

}  // namespace

void firInterleavedSse2(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<2>(x, n, K, h, history, GroupSse2{});
}

void firContiguousSse2(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<1>(x, n, K, h, history, GroupSse2{});
}

}  // namespace miccal
}  // namespace tavro
