// AVX2 kernels of the record level control, compiled with -mavx2 and called
// only when the processor has AVX2: sixteen 16-bit values per step.
#include "common/isa_guard.h"

#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakAvx2(const int16_t *x, int n) {
    __m256i m = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i));
        // Saturating magnitude: 32767 for -32768.
        m = _mm256_max_epi16(m, _mm256_max_epi16(v, _mm256_subs_epi16(_mm256_setzero_si256(), v)));
    }
    __m128i h = _mm_max_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 8));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 4));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 2));
    return peakTail(x, i, n, static_cast<int16_t>(_mm_cvtsi128_si32(h)));
}

void inputGainAvx2(int16_t *x, int n, int16_t gain) {
    const __m256i g = _mm256_set1_epi16(gain);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i *p = reinterpret_cast<__m256i *>(x + i);
        const __m256i v = _mm256_loadu_si256(p);
        // Bits 15..30 of the 32-bit product.
        const __m256i r = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(v, g), 1),
                                          _mm256_srli_epi16(_mm256_mullo_epi16(v, g), 15));
        _mm256_storeu_si256(p, r);
    }
    inputGainTail(x, i, n, gain);
}

void gainQ11Avx2(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    int m = 0;
    for (; m + 8 <= pairs; m += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 2 * m));
        const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + m));
        // Each pair's gain on both its values.
        const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(g8, g8)),
                                                  _mm_unpackhi_epi16(g8, g8), 1);
        const __m256i lo = _mm256_mullo_epi16(v, w), hi = _mm256_mulhi_epi16(v, w);
        // Unpacking and packing both work within 128-bit halves, so the
        // order of the values comes back unchanged.
        const __m256i p0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), 11);
        const __m256i p1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), 11);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y + 2 * m), _mm256_packs_epi32(p0, p1));
    }
    gainQ11Tail(x, g, y, m, pairs);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
