// The analysis and synthesis loops of one hop with AVX2-era instructions,
// four points per step (128-bit lanes; VEX-encoded SSE4.1 where a signed
// 32-bit product is needed). Mirrored halves (N - k, the falling window)
// are loaded and stored with their lanes reversed. The separation and the
// recombination cover bins 1..H-1 in steps of four, the last step ending
// at H-1 (it may overlap the step before; both write the same values).
#if defined(__AVX2__)

#include <immintrin.h>

#include "windnr/spectral_analysis_internal.h"

namespace tavro {
namespace windnr {
namespace {

using V = __m128i;

inline V ld(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void st(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V reverse(V v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }
// Four window entries from w[0..3], widened; reversed: w[3], w[2], w[1], w[0].
inline V window4(const int16_t* w) {
    return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const V*>(w)));
}
// Two vectors of (re, im) of four bins into their real and imaginary parts.
inline void split(const ComplexInt* c, V& re, V& im) {
    const __m128 a = _mm_castsi128_ps(ld(&c[0].re)), b = _mm_castsi128_ps(ld(&c[2].re));
    re = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    im = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
inline void join(ComplexInt* c, V re, V im) {
    st(&c[0].re, _mm_unpacklo_epi32(re, im));
    st(&c[2].re, _mm_unpackhi_epi32(re, im));
}
// R16((a + a) * w) = ((2a) w + 2^15) >> 16, low 32 bits, for four lanes.
inline V doubledQ16(V a, V w) {
    const V a2 = _mm_add_epi32(a, a);
    const __m256i p = _mm256_mul_epi32(_mm256_cvtepi32_epi64(a2), _mm256_cvtepi32_epi64(w));
    const __m256i q = _mm256_srli_epi64(_mm256_add_epi64(p, _mm256_set1_epi64x(1 << 15)), 16);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

void windowAvx2(const short (*in)[2], const int16_t* window, int h, int32_t* curL, int32_t* othL,
                int32_t* curR, int32_t* othR) {
    if (h % 4 != 0) {
        kAnalysisPortable.window(in, window, h, curL, othL, curR, othR);
        return;
    }
    for (int i = 0; i < h; i += 4) {
        const V pairs = _mm_loadu_si128(reinterpret_cast<const V*>(in[i]));
        const V xl = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16), xr = _mm_srai_epi32(pairs, 16);
        const V rising = window4(window + i), falling = reverse(window4(window + h - 4 - i));
        st(curL + h + i, _mm_srai_epi32(_mm_mullo_epi32(xl, falling), 15));
        st(othL + i, _mm_srai_epi32(_mm_mullo_epi32(xl, rising), 15));
        st(curR + h + i, _mm_srai_epi32(_mm_mullo_epi32(xr, falling), 15));
        st(othR + i, _mm_srai_epi32(_mm_mullo_epi32(xr, rising), 15));
    }
}

void separateAvx2(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.separate(curL, curR, n, specL, specR);
        return;
    }
    // (a >> 1) >> 4 = a >> 5: the halving and the scaling by 1/16 at once.
    for (int k = 1;; k += 4) {
        if (k > h - 4) k = h - 4;
        const V zr = ld(curL + k), zi = ld(curR + k);
        const V zrm = reverse(ld(curL + n - k - 3)), zim = reverse(ld(curR + n - k - 3));
        join(specL + k, _mm_srai_epi32(_mm_add_epi32(zr, zrm), 5), _mm_srai_epi32(_mm_sub_epi32(zi, zim), 5));
        join(specR + k, _mm_srai_epi32(_mm_add_epi32(zi, zim), 5), _mm_srai_epi32(_mm_sub_epi32(zrm, zr), 5));
        if (k == h - 4) break;
    }
    specL[0] = {curL[0] >> 4, 0};
    specR[0] = {curR[0] >> 4, 0};
    specL[h] = {curL[h] >> 4, 0};
    specR[h] = {curR[h] >> 4, 0};
}

void recombineAvx2(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.recombine(specL, specR, n, curL, curR);
        return;
    }
    for (int k = 1;; k += 4) {
        if (k > h - 4) k = h - 4;
        V lre, lim, rre, rim;
        split(specL + k, lre, lim);
        split(specR + k, rre, rim);
        st(curL + k, _mm_sub_epi32(lre, rim));
        st(curR + k, _mm_add_epi32(lim, rre));
        st(curL + n - k - 3, reverse(_mm_add_epi32(lre, rim)));
        st(curR + n - k - 3, reverse(_mm_sub_epi32(rre, lim)));
        if (k == h - 4) break;
    }
    curL[0] = specL[0].re;
    curR[0] = specR[0].re;
    curL[h] = specL[h].re;
    curR[h] = specR[h].re;
}

void synthesizeAvx2(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR,
                    const int16_t* window, int n, int shift, short (*out)[2]) {
    const int h = n / 2;
    if (h % 4 != 0) {
        kAnalysisPortable.synthesize(curL, curR, othL, othR, window, n, shift, out);
        return;
    }
    const V count = _mm_cvtsi32_si128(shift);
    for (int i = 0; i < n; i += 4) {
        st(curL + i, _mm_sra_epi32(ld(curL + i), count));
        st(curR + i, _mm_sra_epi32(ld(curR + i), count));
    }
    for (int i = 0; i < h; i += 4) {
        const V rising = window4(window + i), falling = reverse(window4(window + h - 4 - i));
        const V vl = _mm_add_epi32(doubledQ16(ld(curL + i), rising), doubledQ16(ld(othL + h + i), falling));
        const V vr = _mm_add_epi32(doubledQ16(ld(curR + i), rising), doubledQ16(ld(othR + h + i), falling));
        const V packed = _mm_packs_epi32(vl, vr);  // saturated: l0..l3, r0..r3
        _mm_storeu_si128(reinterpret_cast<V*>(out[i]), _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8)));
    }
}

}  // namespace

const AnalysisLoops kAnalysisAvx2 = {windowAvx2, separateAvx2, recombineAvx2, synthesizeAvx2};

}  // namespace windnr
}  // namespace tavro

#endif
