// The analysis and synthesis loops of one hop on ARMv7 NEON: the shared
// four-lane loops.

#include "common/isa_guard.h"

#include "windnr/spectral_analysis_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct NeonOps {
    using V = int32x4_t;
    static V load(const int32_t* p) { return vld1q_s32(p); }
    static void store(int32_t* p, V v) { vst1q_s32(p, v); }
    static V add(V a, V b) { return vaddq_s32(a, b); }
    static V sub(V a, V b) { return vsubq_s32(a, b); }
    static V shr5(V a) { return vshrq_n_s32(a, 5); }
    // vshl by a negative count shifts right arithmetically.
    static V shrBy(V a, int s) { return vshlq_s32(a, vdupq_n_s32(-s)); }
    static V reverse(V v) {
        const V r = vrev64q_s32(v);  // (1, 0, 3, 2)
        return vcombine_s32(vget_high_s32(r), vget_low_s32(r));
    }
    static void loadPairs(const short (*in)[2], V& left, V& right) {
        const int16x4x2_t x = vld2_s16(in[0]);
        left = vmovl_s16(x.val[0]);
        right = vmovl_s16(x.val[1]);
    }
    static V window(const int16_t* w) { return vmovl_s16(vld1_s16(w)); }
    static V windowReversed(const int16_t* w) { return vmovl_s16(vrev64_s16(vld1_s16(w))); }
    // Both factors are 16-bit values: the 32-bit product is exact.
    static V windowed(V x, V w) { return vshrq_n_s32(vmulq_s32(x, w), 15); }
    // w is a 16-bit window value: vqrdmulh(2a, w 2^15) = (2a w + 2^15) >> 16
    // exactly (w 2^15 is never -2^31, and the result, at most 2^30 in
    // magnitude, is its own low word).
    static V doubledQ16(V a, V w) { return vqrdmulhq_s32(vaddq_s32(a, a), vshlq_n_s32(w, 15)); }
    static void join(ComplexInt* c, V re, V im) {
        int32x4x2_t v;
        v.val[0] = re;
        v.val[1] = im;
        vst2q_s32(&c[0].re, v);
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const int32x4x2_t v = vld2q_s32(&c[0].re);
        re = v.val[0];
        im = v.val[1];
    }
    static void storePairs(short (*out)[2], V left, V right) {
        int16x4x2_t y;
        y.val[0] = vqmovn_s32(left);
        y.val[1] = vqmovn_s32(right);
        vst2_s16(out[0], y);
    }
};

}  // namespace

extern const AnalysisLoops kAnalysisNeon;
const AnalysisLoops kAnalysisNeon = VectorAnalysis<NeonOps>::loops();

}  // namespace windnr
}  // namespace tavro
