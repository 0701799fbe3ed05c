// AVX2 windowing of the compressor: the SSE2 kernel's arithmetic (see
// mbc_kernels_sse2.cpp) on eight values per operation.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "mbc_simd.h"

namespace tavro {
namespace mbc {

int32_t windowLAvx2(int32_t *x, const int16_t *w, int32_t n, int32_t s) {
    const __m128i up = _mm_cvtsi32_si128(s <= 16 ? 16 - s : 0);
    const __m128i down = _mm_cvtsi32_si128(s <= 16 ? s : (s - 16 > 31 ? 31 : s - 16));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i));
        // Eight weights, one in each 32-bit lane's low half (wl) or high half (wh).
        const __m256i w8 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i)));
        const __m256i wl = w8;
        const __m256i wh = _mm256_slli_epi32(w8, 16);
        const __m256i hw = _mm256_madd_epi16(xv, wh);
        const __m256i lwLo = _mm256_mullo_epi16(xv, wl);
        const __m256i lwHi =
            _mm256_sub_epi16(_mm256_mulhi_epu16(xv, wl), _mm256_and_si256(xv, _mm256_srai_epi16(wl, 15)));
        const __m256i lw = _mm256_or_si256(lwLo, _mm256_slli_epi32(lwHi, 16));
        __m256i r;
        if (s <= 16) {
            r = _mm256_add_epi32(_mm256_sll_epi32(hw, up), _mm256_sra_epi32(lw, down));
        } else {
            r = _mm256_sra_epi32(_mm256_add_epi32(hw, _mm256_srai_epi32(lw, 16)), down);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + i), r);
    }
    return i + windowLSse2(x + i, w + i, n - i, s);
}

}  // namespace mbc
}  // namespace tavro
#endif
