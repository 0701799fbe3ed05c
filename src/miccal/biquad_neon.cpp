// Calibration biquad on ARMv7 NEON: a channel's section in a 64-bit lane.
// vmlal_s32 forms the 32 x 32 -> 64-bit products and adds them with the
// 64-bit wrap of the scalar accumulator; the output is acc >> 36 saturated
// (to 32 bits, then to 16, which is the same as saturating to 16 at once);
// the fed-back words are the accumulator's upper word times 4 (wrapping)
// and its lower word.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstring>

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {
namespace {

// Lanes: 1 (one channel at stride Stride, lane 1 idle) or 2 (left and right
// of an interleaved buffer).
template <int Lanes, int Stride>
void run(int16_t *x, int n, const int32_t *coefL, int32_t *stateL, const int32_t *coefR,
         int32_t *stateR) {
    if (n < 0) return;
    const int count = n < 1 ? 1 : n;
    auto pair = [](int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); };
    const int32x2_t b0 = pair(coefL[0], coefR[0]), b1 = pair(coefL[1], coefR[1]),
                    b2 = pair(coefL[2], coefR[2]), c3 = pair(coefL[3], coefR[3]),
                    c4 = pair(coefL[4], coefR[4]);
    int32x2_t s0 = pair(stateL[0], stateR[0]), s1 = pair(stateL[1], stateR[1]),
              s2 = pair(stateL[2], stateR[2]), s3 = pair(stateL[3], stateR[3]);
    uint32x2_t s4 = vreinterpret_u32_s32(pair(stateL[4], stateR[4]));
    for (int i = 0; i < count; ++i) {
        int16_t *p = x + static_cast<long>(i) * (Lanes == 2 ? 2 : Stride);
        int16x4_t in;
        if (Lanes == 2) {
            // The pair as one word (the buffer need not be word aligned).
            uint32_t w;
            std::memcpy(&w, p, sizeof w);
            in = vreinterpret_s16_u32(vdup_n_u32(w));
        } else {
            in = vld1_dup_s16(p);
        }
        const int32x2_t xs = vshl_n_s32(vget_low_s32(vmovl_s16(in)), 6);
        int64x2_t acc = vreinterpretq_s64_u64(vmovl_u32(s4));
        acc = vmlal_s32(acc, b0, xs);
        acc = vmlal_s32(acc, b1, s0);
        acc = vmlal_s32(acc, b2, s1);
        acc = vmlal_s32(acc, c3, s2);
        acc = vmlal_s32(acc, c4, s3);
        const int16x4_t y = vqmovn_s32(vcombine_s32(vqmovn_s64(vshrq_n_s64(acc, 36)), vdup_n_s32(0)));
        if (Lanes == 2) {
            const uint32_t w = vget_lane_u32(vreinterpret_u32_s16(y), 0);
            std::memcpy(p, &w, sizeof w);
        } else {
            vst1_lane_s16(p, y, 0);
        }
        s1 = s0;
        s0 = xs;
        s3 = s2;
        s2 = vshl_n_s32(vshrn_n_s64(acc, 32), 2);
        s4 = vmovn_u64(vreinterpretq_u64_s64(acc));
    }
    stateL[0] = vget_lane_s32(s0, 0);
    stateL[1] = vget_lane_s32(s1, 0);
    stateL[2] = vget_lane_s32(s2, 0);
    stateL[3] = vget_lane_s32(s3, 0);
    stateL[4] = static_cast<int32_t>(vget_lane_u32(s4, 0));
    if (Lanes == 2) {
        stateR[0] = vget_lane_s32(s0, 1);
        stateR[1] = vget_lane_s32(s1, 1);
        stateR[2] = vget_lane_s32(s2, 1);
        stateR[3] = vget_lane_s32(s3, 1);
        stateR[4] = static_cast<int32_t>(vget_lane_u32(s4, 1));
    }
}

}  // namespace

void biquadInterleavedNeon(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    run<1, 2>(x, n, coef, state, coef, state);
}

void biquadContiguousNeon(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    run<1, 1>(x, n, coef, state, coef, state);
}

void biquadPairNeon(int16_t *x, int n, const int32_t *coefL, int32_t *stateL, const int32_t *coefR,
                    int32_t *stateR) {
    run<2, 2>(x, n, coefL, stateL, coefR, stateR);
}

}  // namespace miccal
}  // namespace tavro

#endif
