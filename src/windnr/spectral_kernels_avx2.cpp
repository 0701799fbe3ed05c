// Per-bin loops of the spectral suppression with AVX2, four bins per step.
// A product of two 32-bit values is vpmuldq's 64-bit one (each bin in a
// 64-bit lane); a shifted product keeps its low 32 bits as the scalar form
// does. Bins past the last whole step go through the portable loop.
#if defined(__AVX2__)

#include <immintrin.h>

#include "windnr/spectral_kernels_internal.h"

namespace tavro {
namespace windnr {
namespace {

using V4 = __m128i;   // four 32-bit lanes
using W4 = __m256i;   // four 64-bit lanes

inline W4 widen(V4 a) { return _mm256_cvtepi32_epi64(a); }
// The low words of four 64-bit lanes.
inline V4 lowWords(W4 a) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}
// (a * b) >> s, low 32 bits.
template <int S>
inline V4 mulShr(V4 a, V4 b) {
    return lowWords(_mm256_srli_epi64(_mm256_mul_epi32(widen(a), widen(b)), S));
}
// R16(a * b) = (a * b + 2^15) >> 16, low 32 bits.
inline V4 roundQ16(V4 a, V4 b) {
    const W4 p = _mm256_add_epi64(_mm256_mul_epi32(widen(a), widen(b)), _mm256_set1_epi64x(1 << 15));
    return lowWords(_mm256_srli_epi64(p, 16));
}
// Arithmetic shift right by e where e >= 0, left by -e otherwise.
inline V4 shiftBy(V4 a, V4 e) {
    const V4 right = _mm_srav_epi32(a, e);
    const V4 left = _mm_sllv_epi32(a, _mm_sub_epi32(_mm_setzero_si128(), e));
    // The sign of each lane of e picks.
    return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(right), _mm_castsi128_ps(left), _mm_castsi128_ps(e)));
}
// Number of significant bits of p > 0: the exponent of the float of p with
// its low 8 bits cleared above 2^24 (so that the conversion is exact).
inline V4 bitLength(V4 p) {
    const V4 big = _mm_cmpgt_epi32(p, _mm_set1_epi32(0xFFFFFF));
    const V4 q = _mm_blendv_epi8(p, _mm_and_si128(p, _mm_set1_epi32(~0xFF)), big);
    const V4 bits = _mm_castps_si128(_mm_cvtepi32_ps(q));
    return _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126));
}

inline V4 dup(int32_t v) { return _mm_set1_epi32(v); }

}  // namespace

int32_t spectraAvx2(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                    ComplexInt* crs, int bins, int32_t peak) {
    V4 top = dup(peak);
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        // Four bins as (re, im) pairs: vpmuldq reads the real parts of the
        // pairs as they are and the imaginary parts shifted down.
        const W4 l = _mm256_loadu_si256(reinterpret_cast<const W4*>(left + k));
        const W4 r = _mm256_loadu_si256(reinterpret_cast<const W4*>(right + k));
        const W4 li = _mm256_srli_epi64(l, 32), ri = _mm256_srli_epi64(r, 32);
        const V4 pl = lowWords(_mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(l, l), _mm256_mul_epi32(li, li)), 11));
        const V4 pr = lowWords(_mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(r, r), _mm256_mul_epi32(ri, ri)), 11));
        V4* pL = reinterpret_cast<V4*>(powL + k);
        V4* pR = reinterpret_cast<V4*>(powR + k);
        const V4 nl = _mm_add_epi32(pl, _mm_srai_epi32(_mm_sub_epi32(_mm_loadu_si128(pL), pl), 1));
        const V4 nr = _mm_add_epi32(pr, _mm_srai_epi32(_mm_sub_epi32(_mm_loadu_si128(pR), pr), 1));
        _mm_storeu_si128(pL, nl);
        _mm_storeu_si128(pR, nr);
        const W4 cre = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(l, r), _mm256_mul_epi32(li, ri)), 11);
        const W4 cim = _mm256_srli_epi64(_mm256_sub_epi64(_mm256_mul_epi32(li, r), _mm256_mul_epi32(l, ri)), 11);
        const W4 c = _mm256_blend_epi32(cre, _mm256_slli_epi64(cim, 32), 0xAA);
        W4* pc = reinterpret_cast<W4*>(crs + k);
        const W4 old = _mm256_loadu_si256(pc);
        _mm256_storeu_si256(pc, _mm256_add_epi32(c, _mm256_srai_epi32(_mm256_sub_epi32(old, c), 1)));
        top = _mm_max_epi32(top, _mm_max_epi32(nl, nr));
    }
    top = _mm_max_epi32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_epi32(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
    peak = _mm_cvtsi128_si32(top);
    return spectraPortable(left + k, right + k, powL + k, powR + k, crs + k, bins - k, peak);
}

void channelGainsAvx2(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                      int32_t strength, ComplexInt* x, int bins) {
    const V4 vP = dup(P), vStrength = dup(strength);
    const V4 t0 = dup(kCurveThresholdQ15[0] >> 4), t1 = dup(kCurveThresholdQ15[1] >> 4),
             t2 = dup(kCurveThresholdQ15[2] >> 4);
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        const V4 p = _mm_loadu_si128(reinterpret_cast<const V4*>(pow + k));
        // Cross spectrum of the four bins, real and imaginary parts apart.
        const __m128 c01 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const V4*>(crs + k)));
        const __m128 c23 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const V4*>(crs + k + 2)));
        const V4 cre = _mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(2, 0, 2, 0)));
        const V4 cim = _mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(3, 1, 3, 1)));
        const V4 ar = _mm_abs_epi32(cre), ai = _mm_abs_epi32(cim);  // |-2^31| stays -2^31
        const V4 u = _mm_max_epi32(ar, ai), s = _mm_min_epi32(ar, ai);
        const V4 mag = _mm_add_epi32(roundQ16(_mm_add_epi32(u, u), dup(kMagMax)),
                                     roundQ16(_mm_add_epi32(s, s), dup(kMagMin)));
        const V4 zero = _mm_setzero_si128();
        const V4 d = _mm_max_epi32(_mm_sub_epi32(p, mag), zero);
        const V4 nz = _mm_max_epi32(_mm_add_epi32(d, mulShr<11>(_mm_sub_epi32(p, d), vP)), zero);
        const V4 e = _mm_sub_epi32(bitLength(p), dup(12));
        const V4 m = shiftBy(p, e);
        const V4 inner2 = _mm_add_epi32(dup(kRecip2), mulShr<11>(m, dup(kRecip3)));
        const V4 inner1 = _mm_add_epi32(dup(kRecip1), mulShr<11>(m, inner2));
        const V4 t = _mm_add_epi32(dup(kRecip0), mulShr<11>(m, inner1));
        const V4 r = shiftBy(t, e);
        V4 g = _mm_min_epi32(_mm_max_epi32(mulShr<15>(nz, r), zero), dup(kUnityQ11));
        // Powers of 8 and below give no reciprocal: amount 0.
        g = _mm_andnot_si128(_mm_cmpgt_epi32(dup(9), p), g);
        // Gain curve at the strength.
        const V4 xs = _mm_srai_epi32(_mm_mullo_epi32(g, vStrength), 15);
        const V4 above0 = _mm_cmpgt_epi32(xs, t0), above1 = _mm_cmpgt_epi32(xs, t1),
                 above2 = _mm_cmpgt_epi32(xs, t2);
        V4 slope = dup(kCurveSegmentQ15[0][0]), offset = dup(kCurveSegmentQ15[0][1] >> 4);
        slope = _mm_blendv_epi8(slope, dup(kCurveSegmentQ15[1][0]), above0);
        offset = _mm_blendv_epi8(offset, dup(kCurveSegmentQ15[1][1] >> 4), above0);
        slope = _mm_blendv_epi8(slope, dup(kCurveSegmentQ15[2][0]), above1);
        offset = _mm_blendv_epi8(offset, dup(kCurveSegmentQ15[2][1] >> 4), above1);
        slope = _mm_blendv_epi8(slope, dup(kCurveSegmentQ15[3][0]), above2);
        offset = _mm_blendv_epi8(offset, dup(kCurveSegmentQ15[3][1] >> 4), above2);
        const V4 y = _mm_add_epi32(offset, roundQ16(_mm_add_epi32(xs, xs), slope));
        const V4 gain = _mm_max_epi32(y, dup(kCurveFloor));
        _mm_storeu_si128(reinterpret_cast<V4*>(gains + k), gain);
        // Spectrum times gain >> 11, the pairs' real and imaginary parts.
        W4* px = reinterpret_cast<W4*>(x + k);
        const W4 v = _mm256_loadu_si256(px), gw = widen(gain);
        const W4 re = _mm256_srli_epi64(_mm256_mul_epi32(v, gw), 11);
        const W4 im = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), gw), 11);
        _mm256_storeu_si256(px, _mm256_blend_epi32(re, _mm256_slli_epi64(im, 32), 0xAA));
    }
    if (k < bins) channelGainsPortable(o, gains + k, pow + k, crs + k, P, strength, x + k, bins - k);
}

}  // namespace windnr
}  // namespace tavro

#endif
