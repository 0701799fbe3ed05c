// SSE2 kernels of the record level control (the x86-64 baseline): eight
// 16-bit values per step, the tail in scalar arithmetic of the same form;
// the RMS power's squares four pairs at a time.
#include "common/isa_guard.h"

#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakSse2(const int16_t *x, int n) {
    __m128i m = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        // max(v, 0 -sat v): the magnitude, 32767 for -32768.
        m = _mm_max_epi16(m, _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v)));
    }
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    return peakTail(x, i, n, static_cast<int16_t>(_mm_cvtsi128_si32(m)));
}

void inputGainSse2(int16_t *x, int n, int16_t gain) {
    const __m128i g = _mm_set1_epi16(gain);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i *p = reinterpret_cast<__m128i *>(x + i);
        const __m128i v = _mm_loadu_si128(p);
        // Bits 15..30 of the 32-bit product: high half shifted up by one,
        // the top bit of the low half below it.
        const __m128i r = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(v, g), 1),
                                       _mm_srli_epi16(_mm_mullo_epi16(v, g), 15));
        _mm_storeu_si128(p, r);
    }
    inputGainTail(x, i, n, gain);
}

float louderSquaresSse2(const int16_t *x, int pairs) {
    const __m128 scale = _mm_set1_ps(3.0517578125e-05f);  // 2^-15
    auto magnitude = [](__m128i a) {
        const __m128i s = _mm_srai_epi32(a, 31);
        return _mm_sub_epi32(_mm_xor_si128(a, s), s);
    };
    float sum = 0.0f;
    int k = 0;
    for (; k + 4 <= pairs; k += 4) {
        // Four pairs; each 32-bit lane holds the right sample above the left.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 2 * k));
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16), r = _mm_srai_epi32(v, 16);
        // The right sample unless the left one is strictly louder.
        const __m128i left = _mm_cmpgt_epi32(magnitude(l), magnitude(r));
        const __m128i louder = _mm_or_si128(_mm_and_si128(left, l), _mm_andnot_si128(left, r));
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(louder), scale);
        const __m128 sq = _mm_mul_ps(f, f);
        // The sum itself in order, one single-precision addition at a time.
        sum = sum + _mm_cvtss_f32(sq);
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1)));
        sum = sum + _mm_cvtss_f32(_mm_movehl_ps(sq, sq));
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(sq, sq, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    return louderSquaresTail(x, k, pairs, sum);
}

FrameLevels gainedLevelsSse2(int16_t *x, int n, int16_t gain) {
    const __m128i g = _mm_set1_epi16(gain);
    const __m128 scale = _mm_set1_ps(3.0517578125e-05f);  // 2^-15
    auto magnitude = [](__m128i a) {
        const __m128i s = _mm_srai_epi32(a, 31);
        return _mm_sub_epi32(_mm_xor_si128(a, s), s);
    };
    __m128i m = _mm_setzero_si128();
    float sum = 0.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i *p = reinterpret_cast<__m128i *>(x + i);
        const __m128i u = _mm_loadu_si128(p);
        // The input gain: bits 15..30 of the 32-bit product.
        const __m128i v = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(u, g), 1),
                                       _mm_srli_epi16(_mm_mullo_epi16(u, g), 15));
        _mm_storeu_si128(p, v);
        // The saturating magnitude, 32767 for -32768.
        m = _mm_max_epi16(m, _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v)));
        // Four pairs; each 32-bit lane holds the right sample above the
        // left; the right sample unless the left one is strictly louder.
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16), r = _mm_srai_epi32(v, 16);
        const __m128i left = _mm_cmpgt_epi32(magnitude(l), magnitude(r));
        const __m128i louder = _mm_or_si128(_mm_and_si128(left, l), _mm_andnot_si128(left, r));
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(louder), scale);
        const __m128 sq = _mm_mul_ps(f, f);
        // The sum itself in order, one single-precision addition at a time
        // (the pass's serial chain; the rest of the step hides under it).
        sum = sum + _mm_cvtss_f32(sq);
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1)));
        sum = sum + _mm_cvtss_f32(_mm_movehl_ps(sq, sq));
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(sq, sq, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    inputGainTail(x, i, n, gain);
    const int16_t peak = peakTail(x, i, n, static_cast<int16_t>(_mm_cvtsi128_si32(m)));
    return {louderSquaresTail(x, i / 2, n / 2, sum), peak};
}

void gainQ11Sse2(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    int m = 0;
    for (; m + 4 <= pairs; m += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 2 * m));
        const __m128i g4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(g + m));
        const __m128i w = _mm_unpacklo_epi16(g4, g4);  // each pair's gain on both its values
        const __m128i lo = _mm_mullo_epi16(v, w), hi = _mm_mulhi_epi16(v, w);
        const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 11);
        const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 11);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y + 2 * m), _mm_packs_epi32(p0, p1));
    }
    gainQ11Tail(x, g, y, m, pairs);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
