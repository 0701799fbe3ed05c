// Per-bin loops of the spectral suppression with AVX2, four bins per step:
// the shared loops over 128-bit lanes. A product of two 32-bit values is
// vpmuldq's 64-bit one (each bin widened to a 64-bit lane); a shifted
// product keeps its low 32 bits as the scalar form does. The bit length is
// the exponent of an exact float conversion.

#include "common/isa_guard.h"

#include "windnr/spectral_kernels_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct Avx2Ops {
    using V = __m128i;
    using W = __m256i;  // four 64-bit lanes

    static V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V dup(int32_t v) { return _mm_set1_epi32(v); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V max(V a, V b) { return _mm_max_epi32(a, b); }
    static V min(V a, V b) { return _mm_min_epi32(a, b); }
    static V abs(V a) { return _mm_abs_epi32(a); }
    static V mullo(V a, V b) { return _mm_mullo_epi32(a, b); }
    static V shr1(V a) { return _mm_srai_epi32(a, 1); }
    static V shr15(V a) { return _mm_srai_epi32(a, 15); }
    static V shr11(V a) { return _mm_srai_epi32(a, 11); }

    static W product(V a, V b) { return _mm256_mul_epi32(_mm256_cvtepi32_epi64(a), _mm256_cvtepi32_epi64(b)); }
    // The low words of four 64-bit lanes.
    static V lowWords(W a) {
        return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    }
    template <int S>
    static V mulShr(V a, V b) { return lowWords(_mm256_srli_epi64(product(a, b), S)); }
    static V roundQ16(V a, V b) {
        return lowWords(_mm256_srli_epi64(_mm256_add_epi64(product(a, b), _mm256_set1_epi64x(1 << 15)), 16));
    }
    template <bool Minus>
    static V dot11(V a, V b, V c, V d) {
        const W s = Minus ? _mm256_sub_epi64(product(a, b), product(c, d)) : _mm256_add_epi64(product(a, b), product(c, d));
        return lowWords(_mm256_srli_epi64(s, 11));
    }
    static V shiftBy(V a, V e) {
        const V right = _mm_srav_epi32(a, e);
        const V left = _mm_sllv_epi32(a, _mm_sub_epi32(_mm_setzero_si128(), e));
        // The sign of each lane of e picks.
        return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(right), _mm_castsi128_ps(left), _mm_castsi128_ps(e)));
    }
    // The exponent of the float of p, with p's low 8 bits cleared above
    // 2^24 so that the conversion is exact.
    static V bitLength(V p) {
        const V big = _mm_cmpgt_epi32(p, dup(0xFFFFFF));
        const V q = _mm_blendv_epi8(p, _mm_and_si128(p, dup(~0xFF)), big);
        const V bits = _mm_castps_si128(_mm_cvtepi32_ps(q));
        return _mm_sub_epi32(_mm_srli_epi32(bits, 23), dup(126));
    }
    static V gt(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static V select(V mask, V a, V b) { return _mm_blendv_epi8(b, a, mask); }
    static V clear(V mask, V a) { return _mm_andnot_si128(mask, a); }
    static V eq(V a, V b) { return _mm_cmpeq_epi32(a, b); }
    static V band(V a, V b) { return _mm_and_si128(a, b); }
    static V bor(V a, V b) { return _mm_or_si128(a, b); }
    static V bxor(V a, V b) { return _mm_xor_si128(a, b); }
    static int32_t sumLanes(V v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    }
    static int32_t maxLane(V v) {
        v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const __m128 a = _mm_castsi128_ps(load(&c[0].re)), b = _mm_castsi128_ps(load(&c[2].re));
        re = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        im = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    static void join(ComplexInt* c, V re, V im) {
        store(&c[0].re, _mm_unpacklo_epi32(re, im));
        store(&c[2].re, _mm_unpackhi_epi32(re, im));
    }
};

using S = VectorSuppression<Avx2Ops>;

}  // namespace

void phaseChangesAvx2(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                      int32_t threshold, int bins, int32_t* sum, int32_t* significant) {
    S::phaseChanges(crs, prevPhase, powL, powR, threshold, bins, sum, significant);
}

int32_t spectraAvx2(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                    ComplexInt* crs, int bins, int32_t peak) {
    return S::spectra(left, right, powL, powR, crs, bins, peak);
}

void channelGainsAvx2(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                      int32_t strength, ComplexInt* x, int bins) {
    S::channelGains(o, gains, pow, crs, P, strength, x, bins);
}

}  // namespace windnr
}  // namespace tavro
