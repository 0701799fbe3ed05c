// NEON kernels of the record level control (ARMv7-A and AArch64): eight
// 16-bit values per step (the Q11 gain pass sixteen).
#include "common/isa_guard.h"

#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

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

FrameLevels gainedLevelsNeon(int16_t *x, int n, int16_t gain) {
    const int16x4_t g = vdup_n_s16(gain);
    const float32x4_t scale = vdupq_n_f32(3.0517578125e-05f);  // 2^-15
    int16x8_t m = vdupq_n_s16(0);
    float sum = 0.0f;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x8_t u = vld1q_s16(x + i);
        // The input gain: (x * gain) >> 15, narrowed keeping the low 16 bits.
        const int16x8_t v = vcombine_s16(vshrn_n_s32(vmull_s16(vget_low_s16(u), g), 15),
                                         vshrn_n_s32(vmull_s16(vget_high_s16(u), g), 15));
        vst1q_s16(x + i, v);
        m = vmaxq_s16(m, vqabsq_s16(v));  // -32768 -> 32767
        // Four pairs, each 32-bit lane the right sample above the left; the
        // right sample unless the left one is strictly louder. (No
        // subnormal square occurs: a nonzero one is at least 2^-30.)
        const int32x4_t w = vreinterpretq_s32_s16(v);
        const int32x4_t l = vshrq_n_s32(vshlq_n_s32(w, 16), 16), r = vshrq_n_s32(w, 16);
        const int32x4_t louder = vbslq_s32(vcgtq_s32(vabsq_s32(l), vabsq_s32(r)), l, r);
        const float32x4_t f = vmulq_f32(vcvtq_f32_s32(louder), scale);
        const float32x4_t sq = vmulq_f32(f, f);
        sum = sum + vgetq_lane_f32(sq, 0);
        sum = sum + vgetq_lane_f32(sq, 1);
        sum = sum + vgetq_lane_f32(sq, 2);
        sum = sum + vgetq_lane_f32(sq, 3);
    }
    int16x4_t h = vmax_s16(vget_low_s16(m), vget_high_s16(m));
    h = vpmax_s16(h, h);
    h = vpmax_s16(h, h);
    inputGainTail(x, i, n, gain);
    const int16_t peak = peakTail(x, i, n, vget_lane_s16(h, 0));
    return {louderSquaresTail(x, i / 2, n / 2, sum), peak};
}

namespace {
// (x * g) >> 11 saturated to 16 bits, eight values with their gains.
inline int16x8_t q11(int16x8_t v, int16x8_t w) {
#if defined(__aarch64__)
    return vqshrn_high_n_s32(vqshrn_n_s32(vmull_s16(vget_low_s16(v), vget_low_s16(w)), 11),
                             vmull_high_s16(v, w), 11);
#else
    return vcombine_s16(vqshrn_n_s32(vmull_s16(vget_low_s16(v), vget_low_s16(w)), 11),
                        vqshrn_n_s32(vmull_s16(vget_high_s16(v), vget_high_s16(w)), 11));
#endif
}
}  // namespace

void gainQ11Neon(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    int m = 0;
    for (; m + 8 <= pairs; m += 8) {
        const int16x8_t g8 = vld1q_s16(g + m);
        const int16x8_t v0 = vld1q_s16(x + 2 * m), v1 = vld1q_s16(x + 2 * m + 8);
        // Each pair's gain on both its values.
#if defined(__aarch64__)
        const int16x8_t w0 = vzip1q_s16(g8, g8), w1 = vzip2q_s16(g8, g8);
#else
        const int16x8x2_t w = vzipq_s16(g8, g8);
        const int16x8_t w0 = w.val[0], w1 = w.val[1];
#endif
        vst1q_s16(y + 2 * m, q11(v0, w0));
        vst1q_s16(y + 2 * m + 8, q11(v1, w1));
    }
    for (; m + 4 <= pairs; m += 4) {
        const int16x4_t g4 = vld1_s16(g + m);
        const int16x4x2_t w = vzip_s16(g4, g4);
        vst1q_s16(y + 2 * m, q11(vld1q_s16(x + 2 * m), vcombine_s16(w.val[0], w.val[1])));
    }
    gainQ11Tail(x, g, y, m, pairs);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
