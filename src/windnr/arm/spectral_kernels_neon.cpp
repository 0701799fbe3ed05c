// Per-bin loops of the spectral suppression on ARMv7 NEON, four bins per
// step: the shared loops. A product of two 32-bit values is vmull_s32's
// 64-bit one; a shifted product keeps its low 32 bits (vshrn), R16 is
// vrshrn by 16; a shift by a per-bin count is vshl by a signed count (left
// for positive, arithmetic right for negative); the bit length is 32 - clz.

#include "common/isa_guard.h"

#include "windnr/spectral_kernels_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct NeonOps {
    using V = int32x4_t;

    static V load(const int32_t* p) { return vld1q_s32(p); }
    static void store(int32_t* p, V v) { vst1q_s32(p, v); }
    static V dup(int32_t v) { return vdupq_n_s32(v); }
    static V add(V a, V b) { return vaddq_s32(a, b); }
    static V sub(V a, V b) { return vsubq_s32(a, b); }
    static V max(V a, V b) { return vmaxq_s32(a, b); }
    static V min(V a, V b) { return vminq_s32(a, b); }
    static V abs(V a) { return vabsq_s32(a); }  // vabs wraps, vqabs would saturate
    static V mullo(V a, V b) { return vmulq_s32(a, b); }
    static V shr1(V a) { return vshrq_n_s32(a, 1); }
    static V shr15(V a) { return vshrq_n_s32(a, 15); }
    static V shr11(V a) { return vshrq_n_s32(a, 11); }

    template <int S>
    static V mulShr(V a, V b) {
        return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), S),
                            vshrn_n_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)), S));
    }
    static V roundQ16(V a, V b) {
        return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 16),
                            vrshrn_n_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)), 16));
    }
    template <bool Minus>
    static V dot11(V a, V b, V c, V d) {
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
    static V shiftBy(V a, V e) { return vshlq_s32(a, vnegq_s32(e)); }
    static V bitLength(V p) {
        return vsubq_s32(dup(32), vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(p))));
    }
    static V gt(V a, V b) { return vreinterpretq_s32_u32(vcgtq_s32(a, b)); }
    static V select(V mask, V a, V b) { return vbslq_s32(vreinterpretq_u32_s32(mask), a, b); }
    static V clear(V mask, V a) { return vbicq_s32(a, mask); }
    static V eq(V a, V b) { return vreinterpretq_s32_u32(vceqq_s32(a, b)); }
    static V band(V a, V b) { return vandq_s32(a, b); }
    static V bor(V a, V b) { return vorrq_s32(a, b); }
    static V bxor(V a, V b) { return veorq_s32(a, b); }
    static int32_t sumLanes(V v) {
        int32x2_t t = vpadd_s32(vget_low_s32(v), vget_high_s32(v));
        t = vpadd_s32(t, t);
        return vget_lane_s32(t, 0);
    }
    static int32_t maxLane(V v) {
        int32x2_t t = vpmax_s32(vget_low_s32(v), vget_high_s32(v));
        t = vpmax_s32(t, t);
        return vget_lane_s32(t, 0);
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const int32x4x2_t v = vld2q_s32(&c[0].re);
        re = v.val[0];
        im = v.val[1];
    }
    static void join(ComplexInt* c, V re, V im) {
        int32x4x2_t v;
        v.val[0] = re;
        v.val[1] = im;
        vst2q_s32(&c[0].re, v);
    }
};

using S = VectorSuppression<NeonOps>;

}  // namespace

void phaseChangesNeon(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                      int32_t threshold, int bins, int32_t* sum, int32_t* significant) {
    S::phaseChanges(crs, prevPhase, powL, powR, threshold, bins, sum, significant);
}

int32_t spectraNeon(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                    ComplexInt* crs, int bins, int32_t peak) {
    return S::spectra(left, right, powL, powR, crs, bins, peak);
}

void channelGainsNeon(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                      int32_t strength, ComplexInt* x, int bins) {
    S::channelGains(o, gains, pow, crs, P, strength, x, bins);
}

}  // namespace windnr
}  // namespace tavro
