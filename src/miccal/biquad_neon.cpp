// Calibration biquad on ARMv7 NEON: a channel's section in a 64-bit lane.
// vmlal_s32 forms the 32 x 32 -> 64-bit products and adds them with the
// 64-bit wrap of the scalar accumulator; the output is the accumulator's
// upper word >> 4 saturated to 16 bits (which is acc >> 36 saturated); the
// fed-back words are the upper word times 4 (wrapping) and the lower word.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstring>

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {
namespace {

struct Section {
    int32x2_t b0, b1, b2, c3, c4;  // coefficients per lane
    int32x2_t s0, s1, s2, s3;      // state words per lane
    uint32x2_t s4;

    // One sample per lane: xs = input * 64; returns the saturated outputs
    // in lanes 0 and 1. sat16(acc >> 36) is sat16(hi32(acc) >> 4), and
    // hi32(acc) is also the fed-back word before its factor 4.
    int16x4_t step(int32x2_t xs) {
        int64x2_t acc = vreinterpretq_s64_u64(vmovl_u32(s4));
        acc = vmlal_s32(acc, b0, xs);
        acc = vmlal_s32(acc, b1, s0);
        acc = vmlal_s32(acc, b2, s1);
        acc = vmlal_s32(acc, c3, s2);
        acc = vmlal_s32(acc, c4, s3);
        const int32x2_t hi = vshrn_n_s64(acc, 32);
        s1 = s0;
        s0 = xs;
        s3 = s2;
        s2 = vshl_n_s32(hi, 2);
        s4 = vmovn_u64(vreinterpretq_u64_s64(acc));
        return vqshrn_n_s32(vcombine_s32(hi, hi), 4);
    }
};

// A section of both channels for the cascade: the lower accumulator word
// kept zero-extended in a 64-bit lane, ready to start the next sum.
struct CascadeLanes {
    int32x2_t b0, b1, b2, c3, c4;
    int32x2_t s0, s1, s2, s3;
    uint64x2_t s4;

    void load(const BiquadSection &l, const BiquadSection &r) {
        auto pair = [](int32_t a, int32_t b) { return vset_lane_s32(b, vdup_n_s32(a), 1); };
        b0 = pair(l.b0, r.b0);
        b1 = pair(l.b1, r.b1);
        b2 = pair(l.b2, r.b2);
        c3 = pair(l.c3, r.c3);
        c4 = pair(l.c4, r.c4);
        s0 = pair(l.s0, r.s0);
        s1 = pair(l.s1, r.s1);
        s2 = pair(l.s2, r.s2);
        s3 = pair(l.s3, r.s3);
        s4 = vmovl_u32(vreinterpret_u32_s32(pair(static_cast<int32_t>(l.s4), static_cast<int32_t>(r.s4))));
    }

    // xs in, the saturated outputs in lanes 0 and 1 out.
    int16x4_t step(int32x2_t xs, uint64x2_t low32) {
        int64x2_t acc = vmlal_s32(vreinterpretq_s64_u64(s4), b0, xs);
        acc = vmlal_s32(acc, b1, s0);
        acc = vmlal_s32(acc, b2, s1);
        acc = vmlal_s32(acc, c4, s3);
        acc = vmlal_s32(acc, c3, s2);
        const int32x2_t hi = vshrn_n_s64(acc, 32);
        s1 = s0;
        s0 = xs;
        s3 = s2;
        s2 = vshl_n_s32(hi, 2);
        s4 = vandq_u64(vreinterpretq_u64_s64(acc), low32);
        // Lanes 2 and 3 (the new fed-back words, saturated) are not used.
        return vqshrn_n_s32(vcombine_s32(hi, s2), 4);
    }

    void save(BiquadSection &l, BiquadSection &r) const {
        l.s0 = vget_lane_s32(s0, 0);
        l.s1 = vget_lane_s32(s1, 0);
        l.s2 = vget_lane_s32(s2, 0);
        l.s3 = vget_lane_s32(s3, 0);
        l.s4 = static_cast<uint32_t>(vgetq_lane_u64(s4, 0));
        r.s0 = vget_lane_s32(s0, 1);
        r.s1 = vget_lane_s32(s1, 1);
        r.s2 = vget_lane_s32(s2, 1);
        r.s3 = vget_lane_s32(s3, 1);
        r.s4 = static_cast<uint32_t>(vgetq_lane_u64(s4, 1));
    }
};

// Both channels of one or two sections of a cascade on one sample pair
// before the next: the first section's saturated outputs go to the second
// in registers (widened and scaled by 64 in one instruction), so the frame
// is read and written once for both. (Three sections' words do not fit
// the register file; a third runs as a pass of its own.)
template <int Stages>
void cascadeRun(int16_t *x, int count, BiquadSection (*sec)[2]) {
    // Named objects rather than an array, so that the words stay in registers.
    CascadeLanes first, second;
    first.load(sec[0][0], sec[0][1]);
    if (Stages == 2) second.load(sec[1][0], sec[1][1]);
    const uint64x2_t low32 = vdupq_n_u64(0xffffffffu);
    auto samplePair = [&](int16_t *p) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        int16x4_t v = first.step(vget_low_s32(vshll_n_s16(vreinterpret_s16_u32(vdup_n_u32(w)), 6)), low32);
        if (Stages == 2) v = second.step(vget_low_s32(vshll_n_s16(v, 6)), low32);
        w = vget_lane_u32(vreinterpret_u32_s16(v), 0);
        std::memcpy(p, &w, sizeof w);
    };
    // Two pairs per pass, so that the state moves become renamings.
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        samplePair(x + 2 * i);
        samplePair(x + 2 * i + 2);
    }
    if (i < count) samplePair(x + 2 * i);
    first.save(sec[0][0], sec[0][1]);
    if (Stages == 2) second.save(sec[1][0], sec[1][1]);
}

// Lanes: 1 (one channel at stride Stride, lane 1 idle) or 2 (left and right
// of an interleaved buffer).
template <int Lanes, int Stride>
struct Run {
    static int16_t *at(int16_t *x, int i) { return x + static_cast<long>(i) * (Lanes == 2 ? 2 : Stride); }

    static int32x2_t input(const int16_t *p) {
        int16x4_t in;
        if (Lanes == 2) {
            // The pair as one word (the buffer need not be word aligned).
            uint32_t w;
            std::memcpy(&w, p, sizeof w);
            in = vreinterpret_s16_u32(vdup_n_u32(w));
        } else {
            in = vld1_dup_s16(p);
        }
        return vshl_n_s32(vget_low_s32(vmovl_s16(in)), 6);
    }

    static void output(int16_t *p, int16x4_t y) {
        if (Lanes == 2) {
            const uint32_t w = vget_lane_u32(vreinterpret_u32_s16(y), 0);
            std::memcpy(p, &w, sizeof w);
        } else {
            vst1_lane_s16(p, y, 0);
        }
    }

    static void run(int16_t *x, int n, const int32_t *coefL, int32_t *stateL, const int32_t *coefR,
                    int32_t *stateR) {
        if (n < 0) return;
        const int count = n < 1 ? 1 : n;
        auto pair = [](int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); };
        Section sec;
        sec.b0 = pair(coefL[0], coefR[0]);
        sec.b1 = pair(coefL[1], coefR[1]);
        sec.b2 = pair(coefL[2], coefR[2]);
        sec.c3 = pair(coefL[3], coefR[3]);
        sec.c4 = pair(coefL[4], coefR[4]);
        sec.s0 = pair(stateL[0], stateR[0]);
        sec.s1 = pair(stateL[1], stateR[1]);
        sec.s2 = pair(stateL[2], stateR[2]);
        sec.s3 = pair(stateL[3], stateR[3]);
        sec.s4 = vreinterpret_u32_s32(pair(stateL[4], stateR[4]));
        // Two samples per pass, so that the state moves become renamings.
        int i = 0;
        for (; i + 2 <= count; i += 2) {
            int16_t *p = at(x, i), *q = at(x, i + 1);
            output(p, sec.step(input(p)));
            output(q, sec.step(input(q)));
        }
        if (i < count) output(at(x, i), sec.step(input(at(x, i))));
        stateL[0] = vget_lane_s32(sec.s0, 0);
        stateL[1] = vget_lane_s32(sec.s1, 0);
        stateL[2] = vget_lane_s32(sec.s2, 0);
        stateL[3] = vget_lane_s32(sec.s3, 0);
        stateL[4] = static_cast<int32_t>(vget_lane_u32(sec.s4, 0));
        if (Lanes == 2) {
            stateR[0] = vget_lane_s32(sec.s0, 1);
            stateR[1] = vget_lane_s32(sec.s1, 1);
            stateR[2] = vget_lane_s32(sec.s2, 1);
            stateR[3] = vget_lane_s32(sec.s3, 1);
            stateR[4] = static_cast<int32_t>(vget_lane_u32(sec.s4, 1));
        }
    }
};

}  // namespace

void biquadCascadeNeon(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    if (n < 0) return;
    int32_t spare[3][2][5] = {};
    BiquadSection sec[3][2];
    const int stages = cascadeSections(left, right, sec, spare);
    const int count = n < 1 ? 1 : n;
    if (stages == 1) cascadeRun<1>(x, count, sec);
    if (stages >= 2) cascadeRun<2>(x, count, sec);
    if (stages == 3) cascadeRun<1>(x, count, sec + 2);
    saveCascade(sec, left, right);
}

void biquadInterleavedNeon(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    Run<1, 2>::run(x, n, coef, state, coef, state);
}

void biquadContiguousNeon(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    Run<1, 1>::run(x, n, coef, state, coef, state);
}

void biquadPairNeon(int16_t *x, int n, const int32_t *coefL, int32_t *stateL, const int32_t *coefR,
                    int32_t *stateR) {
    Run<2, 2>::run(x, n, coefL, stateL, coefR, stateR);
}

}  // namespace miccal
}  // namespace tavro

#endif
