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
    // Every array walked by a pointer of its own (A32's loads and stores
    // take no offset, only a step after the access).
    const int16_t* pairs = in[0];
    const int16_t* up = w;
    const int16_t* down = w + h - 4;
    int32_t *cl = curL + h, *ol = othL, *cr = curR + h, *orr = othR;
    for (int i = 0; i < h; i += 4, pairs += 8, up += 4, down -= 4, cl += 4, ol += 4, cr += 4, orr += 4) {
        const int16x4x2_t x = vld2_s16(pairs);
        const int16x4_t rising = vld1_s16(up), falling = vrev64_s16(vld1_s16(down));
        vst1q_s32(cl, vshrq_n_s32(vmull_s16(x.val[0], falling), 15));
        vst1q_s32(ol, vshrq_n_s32(vmull_s16(x.val[0], rising), 15));
        vst1q_s32(cr, vshrq_n_s32(vmull_s16(x.val[1], falling), 15));
        vst1q_s32(orr, vshrq_n_s32(vmull_s16(x.val[1], rising), 15));
    }
}

// The synthesis in one loop: the shift of both halves of the current
// frames, stored back, and the window and overlap-add of the first halves
// as they are shifted (the frame buffers are distinct, as the object's
// are). The window times 2^15 or 2^16 is vshll's widening shift. The
// current frame's samples a are shifted right by at least one bit here, so
// |a| <= 2^30, 2a never wraps and (2a w + 2^15) >> 16 is vqrdmulh(a,
// w 2^16) (a is never -2^31: no saturation); a shift of 0 takes the shared
// loop. The other frame's tail may hold any word: it is doubled first.
void synthesizeNeon(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR, const int16_t* w,
                    int n, int shift, short (*out)[2]) {
    const int h = n / 2;
    if (h % 4 != 0 || shift < 1) {
        kAnalysisPortable.synthesize(curL, curR, othL, othR, w, n, shift, out);
        return;
    }
    const int32x4_t down = vdupq_n_s32(-shift);  // vshl by a negative count shifts right arithmetically
    // Every array walked by a pointer of its own, as in the windowing.
    int32_t *l0 = curL, *r0 = curR, *l1 = curL + h, *r1 = curR + h;
    const int32_t *ol = othL + h, *orr = othR + h;
    const int16_t* up = w;
    const int16_t* fall = w + h - 4;
    short (*o)[2] = out;
    for (int i = 0; i < h; i += 4, l0 += 4, r0 += 4, l1 += 4, r1 += 4, ol += 4, orr += 4, up += 4, fall -= 4, o += 4) {
        vst1q_s32(l1, vshlq_s32(vld1q_s32(l1), down));
        vst1q_s32(r1, vshlq_s32(vld1q_s32(r1), down));
        const int32x4_t cl = vshlq_s32(vld1q_s32(l0), down), cr = vshlq_s32(vld1q_s32(r0), down);
        vst1q_s32(l0, cl);
        vst1q_s32(r0, cr);
        const int32x4_t rising = vshll_n_s16(vld1_s16(up), 16);
        const int32x4_t falling = vshll_n_s16(vrev64_s16(vld1_s16(fall)), 15);
        const int32x4_t vl = vaddq_s32(vqrdmulhq_s32(cl, rising), NeonOps::doubledQ16(vld1q_s32(ol), falling));
        const int32x4_t vr = vaddq_s32(vqrdmulhq_s32(cr, rising), NeonOps::doubledQ16(vld1q_s32(orr), falling));
        NeonOps::storePairs(o, vl, vr);
    }
}

// One step of the separation at bins k..k+3, from Z[k..k+3] (zr, zi) and
// the mirrors Z[n-k-3..n-k] (zrm, zim).
// (a >> 1) >> 4 = a >> 5: the halving and the scaling by 1/16 at once.
inline void separateStep(const int32_t* zrp, const int32_t* zip, const int32_t* zrmp, const int32_t* zimp,
                         ComplexInt* sl, ComplexInt* sr) {
    const int32x4_t zr = vld1q_s32(zrp), zi = vld1q_s32(zip);
    const int32x4_t zrm = NeonOps::reverse(vld1q_s32(zrmp)), zim = NeonOps::reverse(vld1q_s32(zimp));
    NeonOps::join(sl, vshrq_n_s32(vaddq_s32(zr, zrm), 5), vshrq_n_s32(vsubq_s32(zi, zim), 5));
    NeonOps::join(sr, vshrq_n_s32(vaddq_s32(zi, zim), 5), vshrq_n_s32(vsubq_s32(zrm, zr), 5));
}

// The shared loops' separation and recombination with the steps laid out
// once: bins 1..H-1 in steps of four, the last step ending at H-1 (it may
// overlap the one before; both write the same values). Every array is
// walked by a pointer of its own, as in the windowing.
void separateNeon(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.separate(curL, curR, n, specL, specR);
        return;
    }
    const int32_t *zr = curL + 1, *zi = curR + 1, *zrm = curL + n - 4, *zim = curR + n - 4;
    ComplexInt *sl = specL + 1, *sr = specR + 1;
    for (int k = 1; k < h - 4; k += 4, zr += 4, zi += 4, zrm -= 4, zim -= 4, sl += 4, sr += 4)
        separateStep(zr, zi, zrm, zim, sl, sr);
    const int k = h - 4;
    separateStep(curL + k, curR + k, curL + n - k - 3, curR + n - k - 3, specL + k, specR + k);
    specL[0] = {curL[0] >> 4, 0};
    specR[0] = {curR[0] >> 4, 0};
    specL[h] = {curL[h] >> 4, 0};
    specR[h] = {curR[h] >> 4, 0};
}

inline void recombineStep(const ComplexInt* sl, const ComplexInt* sr, int32_t* zr, int32_t* zi, int32_t* zrm,
                          int32_t* zim) {
    int32x4_t lre, lim, rre, rim;
    NeonOps::split(sl, lre, lim);
    NeonOps::split(sr, rre, rim);
    vst1q_s32(zr, vsubq_s32(lre, rim));
    vst1q_s32(zi, vaddq_s32(lim, rre));
    vst1q_s32(zrm, NeonOps::reverse(vaddq_s32(lre, rim)));
    vst1q_s32(zim, NeonOps::reverse(vsubq_s32(rre, lim)));
}

void recombineNeon(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.recombine(specL, specR, n, curL, curR);
        return;
    }
    int32_t *zr = curL + 1, *zi = curR + 1, *zrm = curL + n - 4, *zim = curR + n - 4;
    const ComplexInt *sl = specL + 1, *sr = specR + 1;
    for (int k = 1; k < h - 4; k += 4, zr += 4, zi += 4, zrm -= 4, zim -= 4, sl += 4, sr += 4)
        recombineStep(sl, sr, zr, zi, zrm, zim);
    const int k = h - 4;
    recombineStep(specL + k, specR + k, curL + k, curR + k, curL + n - k - 3, curR + n - k - 3);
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
