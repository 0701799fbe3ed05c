// The analysis and synthesis loops of one hop on ARM NEON (both ABIs), four
// lanes per operation: the shared loops' steps, with the windowing's
// products formed from 16-bit values and the synthesis in one loop.

#include "common/isa_guard.h"

#include "windnr/spectral_analysis_internal.h"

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
    static V reverse(V v) {
        const V r = vrev64q_s32(v);  // (1, 0, 3, 2)
        return vcombine_s32(vget_high_s32(r), vget_low_s32(r));
    }
    // w15 is a 16-bit window value times 2^15: vqrdmulh(2a, w15) =
    // (2a w + 2^15) >> 16 exactly (w15 is never -2^31, and the result, at
    // most 2^30 in magnitude, is its own low word).
    static V doubledQ16(V a, V w15) { return vqrdmulhq_s32(vaddq_s32(a, a), w15); }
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

// The windowing with the products formed from the 16-bit values
// themselves: vmull_s16 gives the exact 32-bit product that the
// portable form takes.
void windowNeon(const short (*in)[2], const int16_t* w, int h, int32_t* curL, int32_t* othL, int32_t* curR,
                int32_t* othR) {
    if (h % 4 != 0) {
        kAnalysisPortable.window(in, w, h, curL, othL, curR, othR);
        return;
    }
    for (int i = 0; i < h; i += 4) {
        const int16x4x2_t x = vld2_s16(in[i]);
        const int16x4_t rising = vld1_s16(w + i), falling = vrev64_s16(vld1_s16(w + h - 4 - i));
        vst1q_s32(curL + h + i, vshrq_n_s32(vmull_s16(x.val[0], falling), 15));
        vst1q_s32(othL + i, vshrq_n_s32(vmull_s16(x.val[0], rising), 15));
        vst1q_s32(curR + h + i, vshrq_n_s32(vmull_s16(x.val[1], falling), 15));
        vst1q_s32(othR + i, vshrq_n_s32(vmull_s16(x.val[1], rising), 15));
    }
}

// The synthesis in one loop: the shift of both halves of the current
// frames, stored back, and the window and overlap-add of the first halves
// as they are shifted (the frame buffers are distinct, as the object's
// are). The window times 2^15 is vshll's widening shift.
void synthesizeNeon(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR, const int16_t* w,
                    int n, int shift, short (*out)[2]) {
    const int h = n / 2;
    if (h % 4 != 0) {
        kAnalysisPortable.synthesize(curL, curR, othL, othR, w, n, shift, out);
        return;
    }
    const int32x4_t down = vdupq_n_s32(-shift);  // vshl by a negative count shifts right arithmetically
    for (int i = 0; i < h; i += 4) {
        vst1q_s32(curL + h + i, vshlq_s32(vld1q_s32(curL + h + i), down));
        vst1q_s32(curR + h + i, vshlq_s32(vld1q_s32(curR + h + i), down));
        const int32x4_t cl = vshlq_s32(vld1q_s32(curL + i), down), cr = vshlq_s32(vld1q_s32(curR + i), down);
        vst1q_s32(curL + i, cl);
        vst1q_s32(curR + i, cr);
        const int32x4_t rising = vshll_n_s16(vld1_s16(w + i), 15);
        const int32x4_t falling = vshll_n_s16(vrev64_s16(vld1_s16(w + h - 4 - i)), 15);
        const int32x4_t ol = vld1q_s32(othL + h + i), orr = vld1q_s32(othR + h + i);
        const int32x4_t vl = vaddq_s32(NeonOps::doubledQ16(cl, rising), NeonOps::doubledQ16(ol, falling));
        const int32x4_t vr = vaddq_s32(NeonOps::doubledQ16(cr, rising), NeonOps::doubledQ16(orr, falling));
        NeonOps::storePairs(out + i, vl, vr);
    }
}

// One step of the separation at bins k..k+3 (and their mirrors n-k-3..n-k).
// (a >> 1) >> 4 = a >> 5: the halving and the scaling by 1/16 at once.
inline void separateStep(const int32_t* curL, const int32_t* curR, int n, int k, ComplexInt* specL,
                         ComplexInt* specR) {
    const int32x4_t zr = vld1q_s32(curL + k), zi = vld1q_s32(curR + k);
    const int32x4_t zrm = NeonOps::reverse(vld1q_s32(curL + n - k - 3)),
                    zim = NeonOps::reverse(vld1q_s32(curR + n - k - 3));
    NeonOps::join(specL + k, vshrq_n_s32(vaddq_s32(zr, zrm), 5), vshrq_n_s32(vsubq_s32(zi, zim), 5));
    NeonOps::join(specR + k, vshrq_n_s32(vaddq_s32(zi, zim), 5), vshrq_n_s32(vsubq_s32(zrm, zr), 5));
}

// The shared loops' separation and recombination with the steps laid out
// once: bins 1..H-1 in steps of four, the last step ending at H-1 (it may
// overlap the one before; both write the same values).
void separateNeon(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.separate(curL, curR, n, specL, specR);
        return;
    }
    int k = 1;
    for (; k < h - 4; k += 4) separateStep(curL, curR, n, k, specL, specR);
    separateStep(curL, curR, n, h - 4, specL, specR);
    specL[0] = {curL[0] >> 4, 0};
    specR[0] = {curR[0] >> 4, 0};
    specL[h] = {curL[h] >> 4, 0};
    specR[h] = {curR[h] >> 4, 0};
}

inline void recombineStep(const ComplexInt* specL, const ComplexInt* specR, int n, int k, int32_t* curL,
                          int32_t* curR) {
    int32x4_t lre, lim, rre, rim;
    NeonOps::split(specL + k, lre, lim);
    NeonOps::split(specR + k, rre, rim);
    vst1q_s32(curL + k, vsubq_s32(lre, rim));
    vst1q_s32(curR + k, vaddq_s32(lim, rre));
    vst1q_s32(curL + n - k - 3, NeonOps::reverse(vaddq_s32(lre, rim)));
    vst1q_s32(curR + n - k - 3, NeonOps::reverse(vsubq_s32(rre, lim)));
}

void recombineNeon(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.recombine(specL, specR, n, curL, curR);
        return;
    }
    int k = 1;
    for (; k < h - 4; k += 4) recombineStep(specL, specR, n, k, curL, curR);
    recombineStep(specL, specR, n, h - 4, curL, curR);
    curL[0] = specL[0].re;
    curR[0] = specR[0].re;
    curL[h] = specL[h].re;
    curR[h] = specR[h].re;
}

}  // namespace

extern const AnalysisLoops kAnalysisNeon;
const AnalysisLoops kAnalysisNeon = {windowNeon, separateNeon, recombineNeon, synthesizeNeon};

}  // namespace windnr
}  // namespace tavro
