// Per-bin loops of the spectral suppression with AVX-512, sixteen bins per
// step: the shared loops over 512-bit vectors, the remaining bins through
// the AVX2 loops. A product of two 32-bit
// values is vpmuldq's 64-bit one, formed for the even and the odd lanes
// apart; a shifted product keeps its low 32 bits as the scalar form does.
// Comparisons give all-ones lanes (from the mask registers) so that the
// shared loops' bitwise selections hold. The bit length is the exponent of
// an exact float conversion.

#include "common/isa_guard.h"

#include "windnr/spectral_kernels_vector.h"

namespace tavro {
namespace windnr {

// The AVX2 loops (x86/spectral_kernels_avx2.cpp), for the bins past the
// last whole sixteen.
int32_t spectraAvx2(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                    ComplexInt* crs, int bins, int32_t peak);
void phaseChangesAvx2(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                      int32_t threshold, int bins, int32_t* sum, int32_t* significant);
void channelGainsAvx2(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                      int32_t strength, ComplexInt* x, int bins);

namespace {

constexpr __mmask16 kOddLanes = 0xAAAA;

struct Avx512Ops {
    using V = __m512i;

    static V load(const int32_t* p) { return _mm512_loadu_si512(p); }
    static void store(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V dup(int32_t v) { return _mm512_set1_epi32(v); }
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    static V max(V a, V b) { return _mm512_max_epi32(a, b); }
    static V min(V a, V b) { return _mm512_min_epi32(a, b); }
    static V abs(V a) { return _mm512_abs_epi32(a); }
    static V mullo(V a, V b) { return _mm512_mullo_epi32(a, b); }
    static V shr1(V a) { return _mm512_srai_epi32(a, 1); }
    static V shr15(V a) { return _mm512_srai_epi32(a, 15); }
    static V shr11(V a) { return _mm512_srai_epi32(a, 11); }

    // The 64-bit products of the even lanes and of the odd lanes.
    static V evenProduct(V a, V b) { return _mm512_mul_epi32(a, b); }
    static V oddProduct(V a, V b) { return _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32)); }
    // Bits S..S+31 of each lane's product, back in its lane.
    template <int S>
    static V lowWordsShifted(V even, V odd) {
        return _mm512_mask_blend_epi32(kOddLanes, _mm512_srli_epi64(even, S), _mm512_slli_epi64(odd, 32 - S));
    }
    template <int S>
    static V mulShr(V a, V b) { return lowWordsShifted<S>(evenProduct(a, b), oddProduct(a, b)); }
    static V roundQ16(V a, V b) {
        const V half = _mm512_set1_epi64(1 << 15);
        return lowWordsShifted<16>(_mm512_add_epi64(evenProduct(a, b), half), _mm512_add_epi64(oddProduct(a, b), half));
    }
    template <bool Minus>
    static V dot11(V a, V b, V c, V d) {
        if (Minus)
            return lowWordsShifted<11>(_mm512_sub_epi64(evenProduct(a, b), evenProduct(c, d)),
                                       _mm512_sub_epi64(oddProduct(a, b), oddProduct(c, d)));
        return lowWordsShifted<11>(_mm512_add_epi64(evenProduct(a, b), evenProduct(c, d)),
                                   _mm512_add_epi64(oddProduct(a, b), oddProduct(c, d)));
    }
    static V shiftBy(V a, V e) {
        const V right = _mm512_srav_epi32(a, e);
        const V left = _mm512_sllv_epi32(a, _mm512_sub_epi32(_mm512_setzero_si512(), e));
        // The sign of each lane of e picks.
        return _mm512_mask_blend_epi32(_mm512_movepi32_mask(e), right, left);
    }
    // The exponent of the float of p, with p's low 8 bits cleared above
    // 2^24 so that the conversion is exact.
    static V bitLength(V p) {
        const __mmask16 big = _mm512_cmpgt_epi32_mask(p, dup(0xFFFFFF));
        const V q = _mm512_mask_and_epi32(p, big, p, dup(~0xFF));
        const V bits = _mm512_castps_si512(_mm512_cvtepi32_ps(q));
        return _mm512_sub_epi32(_mm512_srli_epi32(bits, 23), dup(126));
    }
    static V gt(V a, V b) { return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b)); }
    static V eq(V a, V b) { return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b)); }
    // Bitwise: a where mask is set, b elsewhere.
    static V select(V mask, V a, V b) { return _mm512_ternarylogic_epi32(mask, a, b, 0xCA); }
    static V clear(V mask, V a) { return _mm512_andnot_si512(mask, a); }
    static V band(V a, V b) { return _mm512_and_si512(a, b); }
    static V bor(V a, V b) { return _mm512_or_si512(a, b); }
    static V bxor(V a, V b) { return _mm512_xor_si512(a, b); }
    static int32_t sumLanes(V v) { return _mm512_reduce_add_epi32(v); }
    static int32_t maxLane(V v) { return _mm512_reduce_max_epi32(v); }
    static void split(const ComplexInt* c, V& re, V& im) {
        const V a = load(&c[0].re), b = load(&c[8].re);
        re = _mm512_permutex2var_epi32(a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
        im = _mm512_permutex2var_epi32(a, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), b);
    }
    static void join(ComplexInt* c, V re, V im) {
        store(&c[0].re, _mm512_permutex2var_epi32(re, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), im));
        store(&c[8].re, _mm512_permutex2var_epi32(re, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), im));
    }
};

using S = VectorSuppression<Avx512Ops>;

// Each loop over the bins in whole steps of sixteen; the bins after the
// last whole step go through the AVX2 loops (four at a time, then the
// portable ones). The bins are independent, and the sums and the peak
// combine in any order.
int wholeSteps(int bins) { return bins > 0 ? bins / S::L * S::L : 0; }

}  // namespace

void phaseChangesAvx512(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                        int32_t threshold, int bins, int32_t* sum, int32_t* significant) {
    const int k = wholeSteps(bins);
    S::phaseChanges(crs, prevPhase, powL, powR, threshold, k, sum, significant);
    if (k < bins) phaseChangesAvx2(crs + k, prevPhase + k, powL + k, powR + k, threshold, bins - k, sum, significant);
}

int32_t spectraAvx512(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                      ComplexInt* crs, int bins, int32_t peak) {
    const int k = wholeSteps(bins);
    peak = S::spectra(left, right, powL, powR, crs, k, peak);
    return k < bins ? spectraAvx2(left + k, right + k, powL + k, powR + k, crs + k, bins - k, peak) : peak;
}

void channelGainsAvx512(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                        int32_t strength, ComplexInt* x, int bins) {
    const int k = wholeSteps(bins);
    S::channelGains(o, gains, pow, crs, P, strength, x, k);
    if (k < bins) channelGainsAvx2(o, gains + k, pow + k, crs + k, P, strength, x + k, bins - k);
}

}  // namespace windnr
}  // namespace tavro
