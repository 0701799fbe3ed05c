// Per-bin loops of the spectral suppression with AVX2, eight bins per step:
// the shared loops over 256-bit registers. A product of two 32-bit values
// is vpmuldq's 64-bit one, formed for the even lanes and (shifted down) for
// the odd lanes, each bin's shifted product put back in its own lane with
// its low 32 bits kept as the scalar form does. The bit length is the
// exponent of an exact float conversion.

#include "common/isa_guard.h"

#include "windnr/spectral_kernels_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct Avx2Ops {
    using V = __m256i;

    static V load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V dup(int32_t v) { return _mm256_set1_epi32(v); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V max(V a, V b) { return _mm256_max_epi32(a, b); }
    static V min(V a, V b) { return _mm256_min_epi32(a, b); }
    static V abs(V a) { return _mm256_abs_epi32(a); }
    static V mullo(V a, V b) { return _mm256_mullo_epi32(a, b); }
    static V shr1(V a) { return _mm256_srai_epi32(a, 1); }
    static V shr15(V a) { return _mm256_srai_epi32(a, 15); }
    static V shr11(V a) { return _mm256_srai_epi32(a, 11); }

    // The 64-bit products of the even lanes and of the odd lanes.
    static V evenProduct(V a, V b) { return _mm256_mul_epi32(a, b); }
    static V oddProduct(V a, V b) { return _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)); }
    // Bits S..S+31 of each lane's product, back in its lane.
    template <int S>
    static V lowWordsShifted(V even, V odd) {
        return _mm256_blend_epi32(_mm256_srli_epi64(even, S), _mm256_slli_epi64(odd, 32 - S), 0xAA);
    }
    template <int S>
    static V mulShr(V a, V b) { return lowWordsShifted<S>(evenProduct(a, b), oddProduct(a, b)); }
    static V roundQ16(V a, V b) {
        const V half = _mm256_set1_epi64x(1 << 15);
        return lowWordsShifted<16>(_mm256_add_epi64(evenProduct(a, b), half), _mm256_add_epi64(oddProduct(a, b), half));
    }
    template <bool Minus>
    static V dot11(V a, V b, V c, V d) {
        if (Minus)
            return lowWordsShifted<11>(_mm256_sub_epi64(evenProduct(a, b), evenProduct(c, d)),
                                       _mm256_sub_epi64(oddProduct(a, b), oddProduct(c, d)));
        return lowWordsShifted<11>(_mm256_add_epi64(evenProduct(a, b), evenProduct(c, d)),
                                   _mm256_add_epi64(oddProduct(a, b), oddProduct(c, d)));
    }
    static V shiftBy(V a, V e) {
        const V right = _mm256_srav_epi32(a, e);
        const V left = _mm256_sllv_epi32(a, _mm256_sub_epi32(_mm256_setzero_si256(), e));
        // The sign of each lane of e picks.
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(right), _mm256_castsi256_ps(left), _mm256_castsi256_ps(e)));
    }
    // The exponent of the float of p, with p's low 8 bits cleared above
    // 2^24 so that the conversion is exact.
    static V bitLength(V p) {
        const V big = _mm256_cmpgt_epi32(p, dup(0xFFFFFF));
        const V q = _mm256_blendv_epi8(p, _mm256_and_si256(p, dup(~0xFF)), big);
        const V bits = _mm256_castps_si256(_mm256_cvtepi32_ps(q));
        return _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), dup(126));
    }
    static V gt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static V eq(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    static V select(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
    static V clear(V mask, V a) { return _mm256_andnot_si256(mask, a); }
    static V band(V a, V b) { return _mm256_and_si256(a, b); }
    static V bor(V a, V b) { return _mm256_or_si256(a, b); }
    static V bxor(V a, V b) { return _mm256_xor_si256(a, b); }
    static int32_t sumLanes(V v) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(s);
    }
    static int32_t maxLane(V v) {
        __m128i s = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        s = _mm_max_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_max_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(s);
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const __m256 a = _mm256_castsi256_ps(load(&c[0].re)), b = _mm256_castsi256_ps(load(&c[4].re));
        // The shuffles work per 128-bit half: bins 0 1 4 5 2 3 6 7.
        re = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
        im = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
    }
    static void join(ComplexInt* c, V re, V im) {
        // Bins 0 1 4 5 | 2 3 6 7, so that the unpacks per half give bins
        // 0..3 and 4..7.
        const V r = _mm256_permute4x64_epi64(re, _MM_SHUFFLE(3, 1, 2, 0));
        const V i = _mm256_permute4x64_epi64(im, _MM_SHUFFLE(3, 1, 2, 0));
        store(&c[0].re, _mm256_unpacklo_epi32(r, i));
        store(&c[4].re, _mm256_unpackhi_epi32(r, i));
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
