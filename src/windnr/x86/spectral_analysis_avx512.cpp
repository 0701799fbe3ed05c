// The analysis and synthesis loops of one hop with AVX-512: the shared
// loops over sixteen 32-bit lanes. Hops the sixteen-lane steps do not fit
// run the AVX2 loops. A signed 32-bit product is vpmulld's low word; the
// rounded doubled product is vpmuldq's 64-bit one for the even and the
// odd lanes apart; the 16-bit packing saturates within 128-bit quarters,
// as the 128-bit form does in its one quarter.

#include "common/isa_guard.h"

#include "windnr/spectral_analysis_vector.h"

namespace tavro {
namespace windnr {

// The AVX2 loops (x86/spectral_analysis_avx2.cpp), for the hops below.
extern const AnalysisLoops kAnalysisAvx2;

namespace {

struct Avx512Ops {
    using V = __m512i;

    static V load(const int32_t* p) { return _mm512_loadu_si512(p); }
    static void store(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    static V shr5(V a) { return _mm512_srai_epi32(a, 5); }
    static V shrBy(V a, int s) { return _mm512_sra_epi32(a, _mm_cvtsi32_si128(s)); }
    static V reverse(V v) {
        return _mm512_permutexvar_epi32(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    static void loadPairs(const short (*in)[2], V& left, V& right) {
        const V pairs = _mm512_loadu_si512(in[0]);
        left = _mm512_srai_epi32(_mm512_slli_epi32(pairs, 16), 16);
        right = _mm512_srai_epi32(pairs, 16);
    }
    static V window(const int16_t* w) {
        return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    }
    static V windowReversed(const int16_t* w) { return reverse(window(w)); }
    static V windowed(V x, V w) { return _mm512_srai_epi32(_mm512_mullo_epi32(x, w), 15); }
    static V doubledQ16(V a, V w) {
        const V a2 = _mm512_add_epi32(a, a), half = _mm512_set1_epi64(1 << 15);
        const V even = _mm512_add_epi64(_mm512_mul_epi32(a2, w), half);
        const V odd = _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a2, 32), _mm512_srli_epi64(w, 32)), half);
        // Bits 16..47 of each sum back in its lane.
        return _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(even, 16), _mm512_slli_epi64(odd, 16));
    }
    static void join(ComplexInt* c, V re, V im) {
        store(&c[0].re, _mm512_permutex2var_epi32(re, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), im));
        store(&c[8].re, _mm512_permutex2var_epi32(re, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), im));
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const V a = load(&c[0].re), b = load(&c[8].re);
        re = _mm512_permutex2var_epi32(a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
        im = _mm512_permutex2var_epi32(a, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), b);
    }
    static void storePairs(short (*out)[2], V left, V right) {
        // Per quarter: l0..l3, r0..r3 saturated, then interleaved.
        const V packed = _mm512_packs_epi32(left, right);
        _mm512_storeu_si512(out[0], _mm512_unpacklo_epi16(packed, _mm512_bsrli_epi128(packed, 8)));
    }
};

using A = VectorAnalysis<Avx512Ops>;
constexpr int kLanes = A::L;

void window(const short (*in)[2], const int16_t* w, int h, int32_t* curL, int32_t* othL, int32_t* curR,
            int32_t* othR) {
    if (h % kLanes != 0) return kAnalysisAvx2.window(in, w, h, curL, othL, curR, othR);
    A::window(in, w, h, curL, othL, curR, othR);
}
void separate(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
    if (n / 2 < kLanes + 1) return kAnalysisAvx2.separate(curL, curR, n, specL, specR);
    A::separate(curL, curR, n, specL, specR);
}
void recombine(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
    if (n / 2 < kLanes + 1) return kAnalysisAvx2.recombine(specL, specR, n, curL, curR);
    A::recombine(specL, specR, n, curL, curR);
}
void synthesize(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR, const int16_t* w, int n,
                int shift, short (*out)[2]) {
    if ((n / 2) % kLanes != 0) return kAnalysisAvx2.synthesize(curL, curR, othL, othR, w, n, shift, out);
    A::synthesize(curL, curR, othL, othR, w, n, shift, out);
}

}  // namespace

extern const AnalysisLoops kAnalysisAvx512;
const AnalysisLoops kAnalysisAvx512 = {window, separate, recombine, synthesize};

}  // namespace windnr
}  // namespace tavro
