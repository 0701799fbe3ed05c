// NEON kernels of the record level control (ARMv7-A): eight 16-bit values
// per step; the stereo section with both channels in the two lanes of
// 32 x 32 -> 64-bit multiply-accumulates, which wrap like the scalar sums.
#include "common/isa_guard.h"

#include "record/record_simd.h"

#include <cstring>

namespace tavro {
namespace record {
namespace simd_kernels {

namespace {

// One section on both channels, in the two lanes: coefficients, the inputs
// (x 64) and feedback words of the last two pairs, and the error word.
struct StereoSection {
    int32x2_t b0, b1, b2, c3, c4, s0, s1, s2, s3;
    uint32x2_t s4;

    StereoSection(const int32_t *coef, const int32_t *sl, const int32_t *sr) {
        auto lanes = [](int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); };
        b0 = vdup_n_s32(coef[0]);
        b1 = vdup_n_s32(coef[1]);
        b2 = vdup_n_s32(coef[2]);
        c3 = vdup_n_s32(coef[3]);
        c4 = vdup_n_s32(coef[4]);
        s0 = lanes(sl[0], sr[0]);
        s1 = lanes(sl[1], sr[1]);
        s2 = lanes(sl[2], sr[2]);
        s3 = lanes(sl[3], sr[3]);
        s4 = vreinterpret_u32_s32(lanes(sl[4], sr[4]));
    }

    // One pair with input xs (x 64), previous inputs x1, x2 and feedback
    // words y1, y2; returns the outputs (lanes 0 and 1) and leaves the new
    // feedback word in *y.
    int16x4_t step(int32x2_t xs, int32x2_t x1, int32x2_t x2, int32x2_t y1, int32x2_t y2, int32x2_t *y) {
        int64x2_t acc = vreinterpretq_s64_u64(vmovl_u32(s4));  // zero-extended error word
        acc = vmlal_s32(acc, b0, xs);
        acc = vmlal_s32(acc, b1, x1);
        acc = vmlal_s32(acc, b2, x2);
        acc = vmlal_s32(acc, c3, y1);
        acc = vmlal_s32(acc, c4, y2);
        const int32x2_t hi = vshrn_n_s64(acc, 32);  // upper words
        s4 = vmovn_u64(vreinterpretq_u64_s64(acc));
        *y = vshl_n_s32(hi, 2);  // wraps like the scalar product by 4
        // acc >> 36 = (upper word) >> 4, saturated to 16 bits.
        return vqmovn_s32(vcombine_s32(vshr_n_s32(hi, 4), hi));
    }

    // Two pairs in a row, so that the state moves on without copies.
    void twoSteps(int32x2_t xa, int32x2_t xb, int16x4_t *outA, int16x4_t *outB) {
        int32x2_t ya, yb;
        *outA = step(xa, s0, s1, s2, s3, &ya);
        *outB = step(xb, xa, s0, ya, s2, &yb);
        s1 = xa;
        s0 = xb;
        s3 = ya;
        s2 = yb;
    }
    void oneStep(int32x2_t xa, int16x4_t *out) {
        int32x2_t ya;
        *out = step(xa, s0, s1, s2, s3, &ya);
        s1 = s0;
        s0 = xa;
        s3 = s2;
        s2 = ya;
    }

    void save(int32_t *sl, int32_t *sr) const {
        const int32x2_t st[5] = {s0, s1, s2, s3, vreinterpret_s32_u32(s4)};
        for (int w = 0; w < 5; ++w) {
            sl[w] = vget_lane_s32(st[w], 0);
            sr[w] = vget_lane_s32(st[w], 1);
        }
    }
};

// The pair at x as the section's input: both samples x 64.
inline int32x2_t pairInput(const int16_t *x) {
    int32_t pair;
    std::memcpy(&pair, x, sizeof pair);
    return vshl_n_s32(vget_low_s32(vmovl_s16(vreinterpret_s16_s32(vdup_n_s32(pair)))), 6);
}
// A section's outputs (lanes 0 and 1) as the next section's input.
inline int32x2_t outputInput(int16x4_t out) { return vshl_n_s32(vget_low_s32(vmovl_s16(out)), 6); }
inline void storePair(int16_t *x, int16x4_t out) {
    const int32_t pair = vget_lane_s32(vreinterpret_s32_s16(out), 0);
    std::memcpy(x, &pair, sizeof pair);
}

}  // namespace

void stereoBiquadNeon(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr) {
    StereoSection s(coef, sl, sr);
    int k = 0;
    for (; k + 2 <= pairs; k += 2) {
        int16x4_t a, b;
        s.twoSteps(pairInput(x + 2 * k), pairInput(x + 2 * k + 2), &a, &b);
        storePair(x + 2 * k, a);
        storePair(x + 2 * k + 2, b);
    }
    if (k < pairs) {
        int16x4_t a;
        s.oneStep(pairInput(x + 2 * k), &a);
        storePair(x + 2 * k, a);
    }
    s.save(sl, sr);
}

void stereoBiquadCascadeNeon(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                             const int32_t *coefB, int32_t *slB, int32_t *srB) {
    // Section A's outputs go straight into section B, pair by pair, without
    // the round trip through the frame.
    StereoSection A(coefA, slA, srA), B(coefB, slB, srB);
    int k = 0;
    for (; k + 2 <= pairs; k += 2) {
        int16x4_t a0, a1, b0, b1;
        A.twoSteps(pairInput(x + 2 * k), pairInput(x + 2 * k + 2), &a0, &a1);
        B.twoSteps(outputInput(a0), outputInput(a1), &b0, &b1);
        storePair(x + 2 * k, b0);
        storePair(x + 2 * k + 2, b1);
    }
    if (k < pairs) {
        int16x4_t a, b;
        A.oneStep(pairInput(x + 2 * k), &a);
        B.oneStep(outputInput(a), &b);
        storePair(x + 2 * k, b);
    }
    A.save(slA, srA);
    B.save(slB, srB);
}

int16_t peakNeon(const int16_t *x, int n) {
    int16x8_t m = vdupq_n_s16(0);
    int i = 0;
    for (; i + 8 <= n; i += 8) m = vmaxq_s16(m, vqabsq_s16(vld1q_s16(x + i)));  // -32768 -> 32767
    int16x4_t h = vmax_s16(vget_low_s16(m), vget_high_s16(m));
    h = vpmax_s16(h, h);
    h = vpmax_s16(h, h);
    return peakTail(x, i, n, vget_lane_s16(h, 0));
}

float louderSquaresNeon(const int16_t *x, int pairs) {
    // NEON flushes subnormal values to zero; none occurs here: a nonzero
    // square is at least 2^-30.
    const float32x4_t scale = vdupq_n_f32(3.0517578125e-05f);  // 2^-15
    float sum = 0.0f;
    int k = 0;
    for (; k + 4 <= pairs; k += 4) {
        const int16x4x2_t lr = vld2_s16(x + 2 * k);
        const int32x4_t l = vmovl_s16(lr.val[0]), r = vmovl_s16(lr.val[1]);
        // The right sample unless the left one is strictly louder.
        const int32x4_t louder = vbslq_s32(vcgtq_s32(vabsq_s32(l), vabsq_s32(r)), l, r);
        const float32x4_t v = vmulq_f32(vcvtq_f32_s32(louder), scale);
        const float32x4_t sq = vmulq_f32(v, v);
        sum = sum + vgetq_lane_f32(sq, 0);
        sum = sum + vgetq_lane_f32(sq, 1);
        sum = sum + vgetq_lane_f32(sq, 2);
        sum = sum + vgetq_lane_f32(sq, 3);
    }
    return louderSquaresTail(x, k, pairs, sum);
}

void inputGainNeon(int16_t *x, int n, int16_t gain) {
    const int16x4_t g = vdup_n_s16(gain);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x8_t v = vld1q_s16(x + i);
        // (x * gain) >> 15, narrowed keeping the low 16 bits.
        const int16x4_t lo = vshrn_n_s32(vmull_s16(vget_low_s16(v), g), 15);
        const int16x4_t hi = vshrn_n_s32(vmull_s16(vget_high_s16(v), g), 15);
        vst1q_s16(x + i, vcombine_s16(lo, hi));
    }
    inputGainTail(x, i, n, gain);
}

void gainQ11Neon(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    int m = 0;
    for (; m + 4 <= pairs; m += 4) {
        const int16x8_t v = vld1q_s16(x + 2 * m);
        const int16x4_t g4 = vld1_s16(g + m);
        const int16x4x2_t w = vzip_s16(g4, g4);  // each pair's gain on both its values
        // (x * g) >> 11 saturated to 16 bits.
        const int16x4_t lo = vqshrn_n_s32(vmull_s16(vget_low_s16(v), w.val[0]), 11);
        const int16x4_t hi = vqshrn_n_s32(vmull_s16(vget_high_s16(v), w.val[1]), 11);
        vst1q_s16(y + 2 * m, vcombine_s16(lo, hi));
    }
    gainQ11Tail(x, g, y, m, pairs);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
