// AVX-512 kernels of the record level control, compiled with AVX-512
// F/BW/DQ/VL and called only when the processor has them: 32 16-bit
// values per step.
#include "common/isa_guard.h"

#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakAvx512(const int16_t *x, int n) {
    __m512i m = _mm512_setzero_si512();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512i v = _mm512_loadu_si512(x + i);
        // Saturating magnitude: 32767 for -32768.
        m = _mm512_max_epi16(m, _mm512_max_epi16(v, _mm512_subs_epi16(_mm512_setzero_si512(), v)));
    }
    __m256i h = _mm256_max_epi16(_mm512_castsi512_si256(m), _mm512_extracti64x4_epi64(m, 1));
    __m128i q = _mm_max_epi16(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    q = _mm_max_epi16(q, _mm_srli_si128(q, 8));
    q = _mm_max_epi16(q, _mm_srli_si128(q, 4));
    q = _mm_max_epi16(q, _mm_srli_si128(q, 2));
    int32_t peak = static_cast<int16_t>(_mm_cvtsi128_si32(q));
    for (; i < n; ++i) {
        const int32_t a = x[i] < 0 ? -static_cast<int32_t>(x[i]) : x[i];
        if (a > peak) peak = a;
    }
    return static_cast<int16_t>(peak > 32767 ? 32767 : peak);
}

void inputGainAvx512(int16_t *x, int n, int16_t gain) {
    const __m512i g = _mm512_set1_epi16(gain);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512i v = _mm512_loadu_si512(x + i);
        // Bits 15..30 of the 32-bit product.
        const __m512i r = _mm512_or_si512(_mm512_slli_epi16(_mm512_mulhi_epi16(v, g), 1),
                                          _mm512_srli_epi16(_mm512_mullo_epi16(v, g), 15));
        _mm512_storeu_si512(x + i, r);
    }
    for (; i < n; ++i) x[i] = static_cast<int16_t>(static_cast<uint32_t>(x[i] * gain) >> 15);
}

void gainQ11Avx512(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    // Word i of a vector of 16 gains to words 2i and 2i + 1.
    const __m512i twice = _mm512_set_epi16(15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6,
                                           5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    int m = 0;
    for (; m + 16 <= pairs; m += 16) {
        const __m512i v = _mm512_loadu_si512(x + 2 * m);
        const __m512i w = _mm512_permutexvar_epi16(
            twice, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(g + m))));
        const __m512i lo = _mm512_mullo_epi16(v, w), hi = _mm512_mulhi_epi16(v, w);
        // Unpacking and packing both work within 128-bit lanes, so the
        // order of the values comes back unchanged.
        const __m512i p0 = _mm512_srai_epi32(_mm512_unpacklo_epi16(lo, hi), 11);
        const __m512i p1 = _mm512_srai_epi32(_mm512_unpackhi_epi16(lo, hi), 11);
        _mm512_storeu_si512(y + 2 * m, _mm512_packs_epi32(p0, p1));
    }
    for (; m < pairs; ++m) {
        for (int c = 0; c < 2; ++c) {
            const int32_t p = (x[2 * m + c] * g[m]) >> 11;
            y[2 * m + c] = static_cast<int16_t>(p < -32768 ? -32768 : (p > 32767 ? 32767 : p));
        }
    }
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
