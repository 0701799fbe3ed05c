// The analysis and synthesis loops of one hop on ARMv7 NEON, four points
// per step. Mirrored halves (N - k, the falling window) are loaded and
// stored with their lanes reversed. The separation and the recombination
// cover bins 1..H-1 in steps of four, the last step ending at H-1 (it may
// overlap the step before; both write the same values).
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "windnr/spectral_analysis_internal.h"

namespace tavro {
namespace windnr {
namespace {

inline int32x4_t reverse(int32x4_t v) {
    const int32x4_t r = vrev64q_s32(v);  // (1, 0, 3, 2)
    return vcombine_s32(vget_high_s32(r), vget_low_s32(r));
}
inline int16x4_t window4(const int16_t* w) { return vld1_s16(w); }
inline int16x4_t window4Reversed(const int16_t* w) { return vrev64_s16(vld1_s16(w)); }

// R16((a + a) * w) = ((2a) w + 2^15) >> 16, low 32 bits, for four lanes.
inline int32x4_t doubledQ16(int32x4_t a, int16x4_t w) {
    const int32x4_t a2 = vaddq_s32(a, a), w32 = vmovl_s16(w);
    return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(a2), vget_low_s32(w32)), 16),
                        vrshrn_n_s64(vmull_s32(vget_high_s32(a2), vget_high_s32(w32)), 16));
}

void windowNeon(const short (*in)[2], const int16_t* window, int h, int32_t* curL, int32_t* othL,
                int32_t* curR, int32_t* othR) {
    if (h % 4 != 0) {
        kAnalysisPortable.window(in, window, h, curL, othL, curR, othR);
        return;
    }
    for (int i = 0; i < h; i += 4) {
        const int16x4x2_t x = vld2_s16(in[i]);  // left, right
        const int16x4_t rising = window4(window + i), falling = window4Reversed(window + h - 4 - i);
        vst1q_s32(curL + h + i, vshrq_n_s32(vmull_s16(x.val[0], falling), 15));
        vst1q_s32(othL + i, vshrq_n_s32(vmull_s16(x.val[0], rising), 15));
        vst1q_s32(curR + h + i, vshrq_n_s32(vmull_s16(x.val[1], falling), 15));
        vst1q_s32(othR + i, vshrq_n_s32(vmull_s16(x.val[1], rising), 15));
    }
}

void separateNeon(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.separate(curL, curR, n, specL, specR);
        return;
    }
    // (a >> 1) >> 4 = a >> 5: the halving and the scaling by 1/16 at once.
    for (int k = 1;; k += 4) {
        if (k > h - 4) k = h - 4;
        const int32x4_t zr = vld1q_s32(curL + k), zi = vld1q_s32(curR + k);
        const int32x4_t zrm = reverse(vld1q_s32(curL + n - k - 3)), zim = reverse(vld1q_s32(curR + n - k - 3));
        int32x4x2_t l, r;
        l.val[0] = vshrq_n_s32(vaddq_s32(zr, zrm), 5);
        l.val[1] = vshrq_n_s32(vsubq_s32(zi, zim), 5);
        r.val[0] = vshrq_n_s32(vaddq_s32(zi, zim), 5);
        r.val[1] = vshrq_n_s32(vsubq_s32(zrm, zr), 5);
        vst2q_s32(&specL[k].re, l);
        vst2q_s32(&specR[k].re, r);
        if (k == h - 4) break;
    }
    specL[0] = {curL[0] >> 4, 0};
    specR[0] = {curR[0] >> 4, 0};
    specL[h] = {curL[h] >> 4, 0};
    specR[h] = {curR[h] >> 4, 0};
}

void recombineNeon(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
    const int h = n / 2;
    if (h < 5) {
        kAnalysisPortable.recombine(specL, specR, n, curL, curR);
        return;
    }
    for (int k = 1;; k += 4) {
        if (k > h - 4) k = h - 4;
        const int32x4x2_t l = vld2q_s32(&specL[k].re), r = vld2q_s32(&specR[k].re);
        vst1q_s32(curL + k, vsubq_s32(l.val[0], r.val[1]));
        vst1q_s32(curR + k, vaddq_s32(l.val[1], r.val[0]));
        vst1q_s32(curL + n - k - 3, reverse(vaddq_s32(l.val[0], r.val[1])));
        vst1q_s32(curR + n - k - 3, reverse(vsubq_s32(r.val[0], l.val[1])));
        if (k == h - 4) break;
    }
    curL[0] = specL[0].re;
    curR[0] = specR[0].re;
    curL[h] = specL[h].re;
    curR[h] = specR[h].re;
}

void synthesizeNeon(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR,
                    const int16_t* window, int n, int shift, short (*out)[2]) {
    const int h = n / 2;
    if (h % 4 != 0) {
        kAnalysisPortable.synthesize(curL, curR, othL, othR, window, n, shift, out);
        return;
    }
    const int32x4_t count = vdupq_n_s32(-shift);  // vshl by a negative count: arithmetic right
    for (int i = 0; i < n; i += 4) {
        vst1q_s32(curL + i, vshlq_s32(vld1q_s32(curL + i), count));
        vst1q_s32(curR + i, vshlq_s32(vld1q_s32(curR + i), count));
    }
    for (int i = 0; i < h; i += 4) {
        const int16x4_t rising = window4(window + i), falling = window4Reversed(window + h - 4 - i);
        const int32x4_t vl = vaddq_s32(doubledQ16(vld1q_s32(curL + i), rising),
                                       doubledQ16(vld1q_s32(othL + h + i), falling));
        const int32x4_t vr = vaddq_s32(doubledQ16(vld1q_s32(curR + i), rising),
                                       doubledQ16(vld1q_s32(othR + h + i), falling));
        int16x4x2_t y;
        y.val[0] = vqmovn_s32(vl);
        y.val[1] = vqmovn_s32(vr);
        vst2_s16(out[i], y);
    }
}

}  // namespace

const AnalysisLoops kAnalysisNeon = {windowNeon, separateNeon, recombineNeon, synthesizeNeon};

}  // namespace windnr
}  // namespace tavro

#endif
