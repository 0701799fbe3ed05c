// The analysis and synthesis loops of one hop with AVX2-era instructions:
// the shared four-lane loops over 128-bit lanes (VEX-encoded SSE4.1 where
// a signed 32-bit product is needed).

#include "common/isa_guard.h"

#include "windnr/spectral_analysis_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct Avx2Ops {
    using V = __m128i;
    static V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V shr5(V a) { return _mm_srai_epi32(a, 5); }
    static V shrBy(V a, int s) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(s)); }
    static V reverse(V v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static void loadPairs(const short (*in)[2], V& left, V& right) {
        const V pairs = _mm_loadu_si128(reinterpret_cast<const V*>(in[0]));
        left = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        right = _mm_srai_epi32(pairs, 16);
    }
    static V window(const int16_t* w) { return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const V*>(w))); }
    static V windowReversed(const int16_t* w) { return reverse(window(w)); }
    static V windowed(V x, V w) { return _mm_srai_epi32(_mm_mullo_epi32(x, w), 15); }
    static V doubledQ16(V a, V w) {
        const V a2 = _mm_add_epi32(a, a);
        const __m256i p = _mm256_mul_epi32(_mm256_cvtepi32_epi64(a2), _mm256_cvtepi32_epi64(w));
        const __m256i q = _mm256_srli_epi64(_mm256_add_epi64(p, _mm256_set1_epi64x(1 << 15)), 16);
        return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    }
    static void join(ComplexInt* c, V re, V im) {
        store(&c[0].re, _mm_unpacklo_epi32(re, im));
        store(&c[2].re, _mm_unpackhi_epi32(re, im));
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const __m128 a = _mm_castsi128_ps(load(&c[0].re)), b = _mm_castsi128_ps(load(&c[2].re));
        re = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        im = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    static void storePairs(short (*out)[2], V left, V right) {
        const V packed = _mm_packs_epi32(left, right);  // saturated: l0..l3, r0..r3
        _mm_storeu_si128(reinterpret_cast<V*>(out[0]), _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8)));
    }
};

}  // namespace

extern const AnalysisLoops kAnalysisAvx2;
const AnalysisLoops kAnalysisAvx2 = VectorAnalysis<Avx2Ops>::loops();

}  // namespace windnr
}  // namespace tavro
