// Calibration biquad on ARMv7 NEON: a channel's section in a 64-bit lane,
// both channels of an interleaved buffer in the two lanes of a register.
// vmlal_s32 forms the 32 x 32 -> 64-bit products and adds them with the
// 64-bit wrap of the scalar accumulator; the output is the accumulator's
// upper word >> 4 saturated to 16 bits (which is acc >> 36 saturated); the
// fed-back words are the upper word times 4 (wrapping) and the lower word.

#include "common/isa_guard.h"

#include <cstring>

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {
namespace {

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

// One channel at stride Stride in lane 0 (lane 1 idle).
template <int Stride>
void oneChannelRun(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    if (n < 0) return;
    const int count = n < 1 ? 1 : n;
    BiquadSection one(coef, state), idle = one;
    CascadeLanes lanes;
    lanes.load(one, idle);
    const uint64x2_t low32 = vdupq_n_u64(0xffffffffu);
    auto sample = [&](int16_t *p) {
        vst1_lane_s16(p, lanes.step(vget_low_s32(vshll_n_s16(vld1_dup_s16(p), 6)), low32), 0);
    };
    // Two samples per pass, so that the state moves become renamings.
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        sample(x + static_cast<long>(i) * Stride);
        sample(x + static_cast<long>(i + 1) * Stride);
    }
    if (i < count) sample(x + static_cast<long>(i) * Stride);
    lanes.save(one, idle);
    one.save(state);
}

}  // namespace

void biquadCascadeNeon(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    withCascadeSections(n, left, right, [x](int count, int stages, BiquadSection (&sec)[3][2]) {
        if (stages == 1) cascadeRun<1>(x, count, sec);
        if (stages >= 2) cascadeRun<2>(x, count, sec);
        if (stages == 3) cascadeRun<1>(x, count, sec + 2);
    });
}

void biquadInterleavedNeon(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    oneChannelRun<2>(x, n, coef, state);
}

void biquadContiguousNeon(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    oneChannelRun<1>(x, n, coef, state);
}

}  // namespace miccal
}  // namespace tavro
