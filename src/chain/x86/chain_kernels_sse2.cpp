// SSE2 forms of the chain's per-frame loops (the x86-64 baseline): eight
// 16-bit values per step, the tail by the portable loop.
#include "common/isa_guard.h"

#include "chain/chain_kernels.h"

namespace tavro {
namespace chain {
namespace kernels {

void negateRightSse2(int16_t *w, const int16_t *in, int32_t pairs) {
    // The right value is the upper half of each 32-bit pair.
    const __m128i right = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    int32_t k = 0;
    for (; k + 4 <= pairs; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * k));
        const __m128i neg = _mm_subs_epi16(_mm_setzero_si128(), v);
        const __m128i r = _mm_or_si128(_mm_andnot_si128(right, v), _mm_and_si128(right, neg));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 2 * k), r);
    }
    negateRightPortable(w + 2 * k, in + 2 * k, pairs - k);
}

void gainQ14Sse2(int16_t *x, int32_t n, int16_t g) {
    const __m128i gv = _mm_set1_epi16(g);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i *p = reinterpret_cast<__m128i *>(x + i);
        const __m128i v = _mm_loadu_si128(p);
        // The 32-bit products from their low and high halves, shifted, then
        // packed to 16 bits with saturation.
        const __m128i lo = _mm_mullo_epi16(v, gv);
        const __m128i hi = _mm_mulhi_epi16(v, gv);
        const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 14);
        const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 14);
        _mm_storeu_si128(p, _mm_packs_epi32(p0, p1));
    }
    gainQ14Portable(x + i, n - i, g);
}

}  // namespace kernels
}  // namespace chain
}  // namespace tavro
