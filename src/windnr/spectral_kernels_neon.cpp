// Per-bin loops of the spectral suppression on ARMv7 NEON, four bins per
// step. A product of two 32-bit values is vmull_s32's 64-bit one; a shifted
// product keeps its low 32 bits (vshrn), R16 is vrshrn by 16; shifts by a
// per-bin count are vshl by a signed count (left for positive, arithmetic
// right for negative). Bins past the last whole step go through the
// portable loop.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "windnr/spectral_kernels_internal.h"

namespace tavro {
namespace windnr {
namespace {

// (a * b + c * d) >> 11, or (a * b - c * d) >> 11, low 32 bits.
template <bool Minus>
inline int32x4_t dot11(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d) {
    int64x2_t lo = vmull_s32(vget_low_s32(a), vget_low_s32(b));
    int64x2_t hi = vmull_s32(vget_high_s32(a), vget_high_s32(b));
    if (Minus) {
        lo = vmlsl_s32(lo, vget_low_s32(c), vget_low_s32(d));
        hi = vmlsl_s32(hi, vget_high_s32(c), vget_high_s32(d));
    } else {
        lo = vmlal_s32(lo, vget_low_s32(c), vget_low_s32(d));
        hi = vmlal_s32(hi, vget_high_s32(c), vget_high_s32(d));
    }
    return vcombine_s32(vshrn_n_s64(lo, 11), vshrn_n_s64(hi, 11));
}

template <int S>
inline int32x4_t mulShr(int32x4_t a, int32x4_t b) {
    return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), S),
                        vshrn_n_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)), S));
}

inline int32x4_t roundQ16(int32x4_t a, int32x4_t b) {
    return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 16),
                        vrshrn_n_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)), 16));
}

inline int32x4_t smooth(int32x4_t fresh, int32x4_t old) {
    return vaddq_s32(fresh, vshrq_n_s32(vsubq_s32(old, fresh), 1));
}

inline int32x4_t dup(int32_t v) { return vdupq_n_s32(v); }

}  // namespace

int32_t spectraNeon(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                    ComplexInt* crs, int bins, int32_t peak) {
    int32x4_t top = dup(peak);
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        const int32x4x2_t l = vld2q_s32(&left[k].re), r = vld2q_s32(&right[k].re);
        const int32x4_t nl = smooth(dot11<false>(l.val[0], l.val[0], l.val[1], l.val[1]), vld1q_s32(powL + k));
        const int32x4_t nr = smooth(dot11<false>(r.val[0], r.val[0], r.val[1], r.val[1]), vld1q_s32(powR + k));
        vst1q_s32(powL + k, nl);
        vst1q_s32(powR + k, nr);
        int32x4x2_t c = vld2q_s32(&crs[k].re);
        c.val[0] = smooth(dot11<false>(l.val[0], r.val[0], l.val[1], r.val[1]), c.val[0]);
        c.val[1] = smooth(dot11<true>(l.val[1], r.val[0], l.val[0], r.val[1]), c.val[1]);
        vst2q_s32(&crs[k].re, c);
        top = vmaxq_s32(top, vmaxq_s32(nl, nr));
    }
    int32x2_t t2 = vpmax_s32(vget_low_s32(top), vget_high_s32(top));
    t2 = vpmax_s32(t2, t2);
    peak = vget_lane_s32(t2, 0);
    return spectraPortable(left + k, right + k, powL + k, powR + k, crs + k, bins - k, peak);
}

void channelGainsNeon(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                      int32_t strength, ComplexInt* x, int bins) {
    const int32x4_t vP = dup(P), vStrength = dup(strength);
    const int32x4_t t0 = dup(kCurveThresholdQ15[0] >> 4), t1 = dup(kCurveThresholdQ15[1] >> 4),
                    t2 = dup(kCurveThresholdQ15[2] >> 4);
    const int32x4_t zero = dup(0);
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        const int32x4_t p = vld1q_s32(pow + k);
        const int32x4x2_t c = vld2q_s32(&crs[k].re);
        const int32x4_t ar = vabsq_s32(c.val[0]), ai = vabsq_s32(c.val[1]);  // |-2^31| stays -2^31
        const int32x4_t u = vmaxq_s32(ar, ai), s = vminq_s32(ar, ai);
        const int32x4_t mag = vaddq_s32(roundQ16(vaddq_s32(u, u), dup(kMagMax)), roundQ16(vaddq_s32(s, s), dup(kMagMin)));
        const int32x4_t d = vmaxq_s32(vsubq_s32(p, mag), zero);
        const int32x4_t nz = vmaxq_s32(vaddq_s32(d, mulShr<11>(vsubq_s32(p, d), vP)), zero);
        // e = bit length - 12; vshl by -e shifts right by e, or left by -e.
        const int32x4_t negE = vsubq_s32(vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(p))), dup(20));
        const int32x4_t m = vshlq_s32(p, negE);
        const int32x4_t inner2 = vaddq_s32(dup(kRecip2), mulShr<11>(m, dup(kRecip3)));
        const int32x4_t inner1 = vaddq_s32(dup(kRecip1), mulShr<11>(m, inner2));
        const int32x4_t t = vaddq_s32(dup(kRecip0), mulShr<11>(m, inner1));
        const int32x4_t r = vshlq_s32(t, negE);
        int32x4_t g = vminq_s32(vmaxq_s32(mulShr<15>(nz, r), zero), dup(kUnityQ11));
        // Powers of 8 and below give no reciprocal: amount 0.
        g = vbicq_s32(g, vreinterpretq_s32_u32(vcleq_s32(p, dup(8))));
        // Gain curve at the strength.
        const int32x4_t xs = vshrq_n_s32(vmulq_s32(g, vStrength), 15);
        const uint32x4_t above0 = vcgtq_s32(xs, t0), above1 = vcgtq_s32(xs, t1), above2 = vcgtq_s32(xs, t2);
        int32x4_t slope = dup(kCurveSegmentQ15[0][0]), offset = dup(kCurveSegmentQ15[0][1] >> 4);
        slope = vbslq_s32(above0, dup(kCurveSegmentQ15[1][0]), slope);
        offset = vbslq_s32(above0, dup(kCurveSegmentQ15[1][1] >> 4), offset);
        slope = vbslq_s32(above1, dup(kCurveSegmentQ15[2][0]), slope);
        offset = vbslq_s32(above1, dup(kCurveSegmentQ15[2][1] >> 4), offset);
        slope = vbslq_s32(above2, dup(kCurveSegmentQ15[3][0]), slope);
        offset = vbslq_s32(above2, dup(kCurveSegmentQ15[3][1] >> 4), offset);
        const int32x4_t y = vaddq_s32(offset, roundQ16(vaddq_s32(xs, xs), slope));
        const int32x4_t gain = vmaxq_s32(y, dup(kCurveFloor));
        vst1q_s32(gains + k, gain);
        int32x4x2_t v = vld2q_s32(&x[k].re);
        v.val[0] = mulShr<11>(v.val[0], gain);
        v.val[1] = mulShr<11>(v.val[1], gain);
        vst2q_s32(&x[k].re, v);
    }
    if (k < bins) channelGainsPortable(o, gains + k, pow + k, crs + k, P, strength, x + k, bins - k);
}

}  // namespace windnr
}  // namespace tavro

#endif
