// Calibration biquad on ARMv7 NEON: a channel's section in a 64-bit lane,
// both channels of an interleaved buffer in the two lanes of a register.
// vmlal_s32 forms the 32 x 32 -> 64-bit products and adds them with the
// 64-bit wrap of the scalar accumulator; the output is the accumulator's
// upper word >> 4 saturated to 16 bits (which is acc >> 36 saturated); the
// fed-back words are the upper word times 4 (wrapping) and the lower word.

#include "common/isa_guard.h"

#include <cstring>
#include <type_traits>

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

// A section of both channels for the cascade's unrolled loop: its
// inputs (x 64) and fed-back words in rings indexed by the step's place
// in a block of six (three inputs, two fed-back words: six steps bring
// both rings back to where they started, so that the state never moves
// between registers).
struct RingLanes {
    int32x2_t b0, b1, b2, c3, c4;
    int32x2_t x[3], f[2];
    uint64x2_t s4;

    // The step of place J in the block: before it x[(J + 2) % 3] is s0,
    // x[(J + 1) % 3] s1, f[(J + 1) % 2] s2, f[J % 2] s3.
    void load(const BiquadSection &l, const BiquadSection &r) {
        auto pair = [](int32_t a, int32_t b) { return vset_lane_s32(b, vdup_n_s32(a), 1); };
        b0 = pair(l.b0, r.b0);
        b1 = pair(l.b1, r.b1);
        b2 = pair(l.b2, r.b2);
        c3 = pair(l.c3, r.c3);
        c4 = pair(l.c4, r.c4);
        x[0] = vdup_n_s32(0);
        x[2] = pair(l.s0, r.s0);
        x[1] = pair(l.s1, r.s1);
        f[1] = pair(l.s2, r.s2);
        f[0] = pair(l.s3, r.s3);
        s4 = vmovl_u32(vreinterpret_u32_s32(pair(static_cast<int32_t>(l.s4), static_cast<int32_t>(r.s4))));
    }

    // The state after a block's first J steps.
    template <int J>
    void save(BiquadSection &l, BiquadSection &r) const {
        auto put = [](int32x2_t v, int32_t &a, int32_t &b) {
            a = vget_lane_s32(v, 0);
            b = vget_lane_s32(v, 1);
        };
        put(x[(J + 2) % 3], l.s0, r.s0);
        put(x[(J + 1) % 3], l.s1, r.s1);
        put(f[(J + 1) % 2], l.s2, r.s2);
        put(f[J % 2], l.s3, r.s3);
        l.s4 = static_cast<uint32_t>(vgetq_lane_u64(s4, 0));
        r.s4 = static_cast<uint32_t>(vgetq_lane_u64(s4, 1));
    }

    // Step J of a block on the inputs xs (x 64): the outputs, saturated,
    // in the lanes kOut of the 16-bit pairs.
    template <int J>
    int16x4_t step(int32x2_t xs, uint64x2_t low32) {
        x[J % 3] = xs;
        int64x2_t acc = vmlal_s32(vreinterpretq_s64_u64(s4), b0, xs);
        acc = vmlal_s32(acc, b1, x[(J + 2) % 3]);
        acc = vmlal_s32(acc, b2, x[(J + 1) % 3]);
        acc = vmlal_s32(acc, c4, f[J % 2]);
        acc = vmlal_s32(acc, c3, f[(J + 1) % 2]);
        s4 = vandq_u64(vreinterpretq_u64_s64(acc), low32);
#if defined(__aarch64__)
        // The upper words in lanes 0, 1 (and again in 2, 3).
        const int32x4_t hi = vuzp2q_s32(vreinterpretq_s32_s64(acc), vreinterpretq_s32_s64(acc));
        f[J % 2] = vshl_n_s32(vget_low_s32(hi), 2);
        return vqshrn_n_s32(hi, 4);
#else
        const int32x2_t hi = vshrn_n_s64(acc, 32);
        f[J % 2] = vshl_n_s32(hi, 2);
        // Lanes 2 and 3 (the new fed-back words, saturated) are not used.
        return vqshrn_n_s32(vcombine_s32(hi, f[J % 2]), 4);
#endif
    }
};

// The output pair's place in a step's 16-bit pairs (lane of the pairs as
// 32-bit words), and the section input (x 64) it makes.
#if defined(__aarch64__)
constexpr int kOut = 0;
inline int32x2_t handOn(int16x4_t out) { return vget_low_s32(vshll_n_s16(out, 6)); }
#else
constexpr int kOut = 0;
inline int32x2_t handOn(int16x4_t out) { return vget_low_s32(vshll_n_s16(out, 6)); }
#endif

// A sample pair in the lower 32 bits (the upper ones are not used).
inline int16x4_t loadPair(const int16_t *p) {
#if defined(__aarch64__)
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return vreinterpret_s16_u64(vcreate_u64(w));
#else
    return vreinterpret_s16_u32(vld1_dup_u32(reinterpret_cast<const uint32_t *>(p)));
#endif
}

// Both channels of one or two sections of a cascade on one sample pair
// before the next: the first section's saturated outputs go to the second
// in registers (widened and scaled by 64 in one instruction), so the frame
// is read and written once for both. Six pairs per pass, the rings' steps
// in order; the last count % 6 pairs as the first steps of a block. (Three
// sections' words do not fit the ARMv7 register file; a third runs as a
// pass of its own.)
template <int Stages>
struct CascadeRun {
    struct None {};
    RingLanes first, second;
    // (Only a three-section pass has the third: a larger object would no
    // longer be kept in registers.)
    typename std::conditional<Stages == 3, RingLanes, None>::type third;
    uint64x2_t low32;

    template <int J>
    void pair(int16_t *p) {
        const int32x2_t xs = vget_low_s32(vshll_n_s16(loadPair(p), 6));
        int16x4_t v = first.step<J>(xs, low32);
        if (Stages >= 2) v = second.step<J>(handOn(v), low32);
        if constexpr (Stages == 3) v = third.template step<J>(handOn(v), low32);
        vst1_lane_u32(reinterpret_cast<uint32_t *>(p), vreinterpret_u32_s16(v), kOut);
    }

    template <int R>
    void tail(int16_t *p, BiquadSection (*sec)[2]) {
        if (R > 0) pair<0>(p);
        if (R > 1) pair<1>(p + 2);
        if (R > 2) pair<2>(p + 4);
        if (R > 3) pair<3>(p + 6);
        if (R > 4) pair<4>(p + 8);
        first.save<R>(sec[0][0], sec[0][1]);
        if (Stages >= 2) second.save<R>(sec[1][0], sec[1][1]);
        if constexpr (Stages == 3) third.template save<R>(sec[2][0], sec[2][1]);
    }

    void run(int16_t *x, int count, BiquadSection (*sec)[2]) {
        first.load(sec[0][0], sec[0][1]);
        if (Stages >= 2) second.load(sec[1][0], sec[1][1]);
        if constexpr (Stages == 3) third.load(sec[2][0], sec[2][1]);
        low32 = vdupq_n_u64(0xffffffffu);
        int i = 0;
        for (; i + 6 <= count; i += 6) {
            int16_t *p = x + 2 * i;
            pair<0>(p);
            pair<1>(p + 2);
            pair<2>(p + 4);
            pair<3>(p + 6);
            pair<4>(p + 8);
            pair<5>(p + 10);
        }
        int16_t *p = x + 2 * i;
        switch (count - i) {
            case 0: tail<0>(p, sec); break;
            case 1: tail<1>(p, sec); break;
            case 2: tail<2>(p, sec); break;
            case 3: tail<3>(p, sec); break;
            case 4: tail<4>(p, sec); break;
            default: tail<5>(p, sec); break;
        }
    }
};

// (Not inlined: each pass gets the whole register file to itself.)
template <int Stages>
__attribute__((noinline)) void cascadeRun(int16_t *x, int count, BiquadSection (*sec)[2]) {
    // Named objects rather than an array, so that the words stay in registers.
    CascadeRun<Stages> c;
    c.run(x, count, sec);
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
#if defined(__aarch64__)
        // The 32 registers hold all three sections' words.
        if (stages == 2) cascadeRun<2>(x, count, sec);
        if (stages == 3) cascadeRun<3>(x, count, sec);
#else
        if (stages >= 2) cascadeRun<2>(x, count, sec);
        if (stages == 3) cascadeRun<1>(x, count, sec + 2);
#endif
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
