// NEON kernels of the record level control (ARMv7-A): eight 16-bit values
// per step; the stereo section with both channels in the two lanes of
// 32 x 32 -> 64-bit multiply-accumulates, which wrap like the scalar sums.
#include "record/record_simd.h"

#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstring>

namespace tavro {
namespace record {
namespace simd_kernels {

void stereoBiquadNeon(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr) {
    auto lanes = [](int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); };
    const int32x2_t b0 = vdup_n_s32(coef[0]), b1 = vdup_n_s32(coef[1]), b2 = vdup_n_s32(coef[2]),
                    c3 = vdup_n_s32(coef[3]), c4 = vdup_n_s32(coef[4]);
    int32x2_t s0 = lanes(sl[0], sr[0]), s1 = lanes(sl[1], sr[1]), s2 = lanes(sl[2], sr[2]),
              s3 = lanes(sl[3], sr[3]);
    uint32x2_t s4 = vreinterpret_u32_s32(lanes(sl[4], sr[4]));
    // One pair: x1, x2 the previous inputs (x 64), y1, y2 the feedback words;
    // returns the new feedback word and leaves the new input in xs.
    auto step = [&](int k, int32x2_t x1, int32x2_t x2, int32x2_t y1, int32x2_t y2, int32x2_t *xs) {
        int32_t pair;
        std::memcpy(&pair, x + 2 * k, sizeof pair);
        const int16x4_t v = vreinterpret_s16_s32(vdup_n_s32(pair));
        *xs = vshl_n_s32(vget_low_s32(vmovl_s16(v)), 6);
        int64x2_t acc = vreinterpretq_s64_u64(vmovl_u32(s4));  // zero-extended error word
        acc = vmlal_s32(acc, b0, *xs);
        acc = vmlal_s32(acc, b1, x1);
        acc = vmlal_s32(acc, b2, x2);
        acc = vmlal_s32(acc, c3, y1);
        acc = vmlal_s32(acc, c4, y2);
        const int32x2_t hi = vshrn_n_s64(acc, 32);  // upper words
        // acc >> 36 = (upper word) >> 4, saturated to 16 bits.
        const int16x4_t out = vqmovn_s32(vcombine_s32(vshr_n_s32(hi, 4), hi));
        pair = vget_lane_s32(vreinterpret_s32_s16(out), 0);
        std::memcpy(x + 2 * k, &pair, sizeof pair);
        s4 = vmovn_u64(vreinterpretq_u64_s64(acc));
        return vshl_n_s32(hi, 2);  // wraps like the scalar product by 4
    };
    // Two pairs per round, so that the state moves on without copies.
    int k = 0;
    for (; k + 2 <= pairs; k += 2) {
        int32x2_t xa, xb;
        const int32x2_t ya = step(k, s0, s1, s2, s3, &xa);
        const int32x2_t yb = step(k + 1, xa, s0, ya, s2, &xb);
        s1 = xa;
        s0 = xb;
        s3 = ya;
        s2 = yb;
    }
    if (k < pairs) {
        int32x2_t xa;
        const int32x2_t ya = step(k, s0, s1, s2, s3, &xa);
        s1 = s0;
        s0 = xa;
        s3 = s2;
        s2 = ya;
    }
    const int32x2_t st[5] = {s0, s1, s2, s3, vreinterpret_s32_u32(s4)};
    for (int w = 0; w < 5; ++w) {
        sl[w] = vget_lane_s32(st[w], 0);
        sr[w] = vget_lane_s32(st[w], 1);
    }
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

#endif
