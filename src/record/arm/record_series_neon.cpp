// The three gain series of the record level control side by side with NEON
// (ARMv7-A and AArch64), one series per 32-bit lane (lane 3 a distance of
// 0, which stays 0).
#include "common/isa_guard.h"

#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

// Each lane keeps its distance D (within +-(2^31 - 1)); a step is
//   D' = (k D + b) >> 15,  k = 2^15 - c,  b = 2^15 - 1, plus 2^16 c where
// bit 15 of D is set,
// the signed 32 x 32 -> 64-bit product exact and D' the low word of the
// shifted sum (it fits 32 bits). The coefficient c of a lane is
// min(ramp x m, cap), cap being fall below 0 and rise at or above it (at 0
// the step leaves 0 whatever c); the RMS-power lane's ramp stands at
// 2^31 - 1. Both b and ramp x m (at most 32767 x 4096) fit 32 bits.
void seriesStepsNeon(SeriesLanes *s, int m0, int pairs, int16_t *const out[3], double factor0) {
    auto lanes = [](int32_t a, int32_t b, int32_t c) {
        int32x4_t v = vdupq_n_s32(0);
        v = vsetq_lane_s32(a, v, 0);
        v = vsetq_lane_s32(b, v, 1);
        return vsetq_lane_s32(c, v, 2);
    };
    int32x4_t D = lanes(static_cast<int32_t>(s->d[0]), static_cast<int32_t>(s->d[1]), static_cast<int32_t>(s->d[2]));
    const int32x4_t T = lanes(s->T[0], s->T[1], s->T[2]);
    const int32x4_t rise = lanes(s->rise[0], s->rise[1], s->rise[2]);
    const int32x4_t fall = lanes(s->fall[0], s->fall[1], s->fall[2]);
    const int32x4_t rampStep = lanes(0, s->ramp, s->ramp);
    int32x4_t ramp = lanes(INT32_MAX, s->ramp * m0, s->ramp * m0);
    const int32x4_t k0 = vdupq_n_s32(32768), bLow = vdupq_n_s32(32767), bit15 = vdupq_n_s32(0x8000);
    int16_t *const o0 = out[0], *const o1 = out[1], *const o2 = out[2];
    // Series 0 through the output factor: the low 16 bits of the truncated
    // product.
    auto scaled = [factor0](int32_t g) {
        return static_cast<int16_t>(static_cast<int32_t>(factor0 * static_cast<double>(g)));
    };
    // One step of the three series.
    auto advance = [&] {
        const uint32x4_t below = vcltq_s32(D, vdupq_n_s32(0));
        const int32x4_t c = vminq_s32(ramp, vbslq_s32(below, fall, rise));
        ramp = vaddq_s32(ramp, rampStep);
        const int32x4_t k = vsubq_s32(k0, c);
        // (bit 15 of D) x 2^15 x 2c = 2^16 c where the bit is set.
        const int32x4_t b = vmlaq_s32(bLow, vandq_s32(D, bit15), vaddq_s32(c, c));
        const int64x2_t lo = vmlal_s32(vmovl_s32(vget_low_s32(b)), vget_low_s32(k), vget_low_s32(D));
#if defined(__aarch64__)
        const int64x2_t hi = vmlal_high_s32(vmovl_high_s32(b), k, D);
        D = vshrn_high_n_s64(vshrn_n_s64(lo, 15), hi, 15);
#else
        const int64x2_t hi = vmlal_s32(vmovl_s32(vget_high_s32(b)), vget_high_s32(k), vget_high_s32(D));
        D = vcombine_s32(vshrn_n_s64(lo, 15), vshrn_n_s64(hi, 15));
#endif
    };
#if defined(__aarch64__)
    // Each pair's three gains (bits 16..31 of T - D) held together, a chunk
    // at a time, then split into the series eight pairs at a time with one
    // de-interleaving load; series 0 through the factor in double lanes
    // (the truncated products saturated to 32 bits, as the scalar
    // conversion saturates them, then their low 16 bits).
    constexpr int kChunk = 64;
    int16_t held[4 * kChunk];
    const float64x2_t f = vdupq_n_f64(factor0);
    auto product = [f](int32x4_t v, bool high) {
        const int64x2_t w = high ? vmovl_high_s32(v) : vmovl_s32(vget_low_s32(v));
        return vqmovn_s64(vcvtq_s64_f64(vmulq_f64(vcvtq_f64_s64(w), f)));
    };
    auto four = [&](int32x4_t v) { return vmovn_s32(vcombine_s32(product(v, false), product(v, true))); };
    for (int j0 = 0; j0 < pairs; j0 += kChunk) {
        const int n = pairs - j0 < kChunk ? pairs - j0 : kChunk;
        for (int16_t *h = held, *const end = held + 4 * n; h != end; h += 4) {
            advance();
            vst1_s16(h, vshrn_n_s32(vsubq_s32(T, D), 16));
        }
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const int16x8x4_t h = vld4q_s16(held + 4 * i);
            vst1q_s16(o1 + j0 + i, h.val[1]);
            vst1q_s16(o2 + j0 + i, h.val[2]);
            vst1q_s16(o0 + j0 + i, vcombine_s16(four(vmovl_s16(vget_low_s16(h.val[0]))), four(vmovl_high_s16(h.val[0]))));
        }
        for (; i < n; ++i) {
            o0[j0 + i] = scaled(held[4 * i]);
            o1[j0 + i] = held[4 * i + 1];
            o2[j0 + i] = held[4 * i + 2];
        }
    }
#else
    for (int j = 0; j < pairs; ++j) {
        advance();
        // Bits 16..31 of T - D, sign-extended in each lane (series 1 and 2
        // stored from the low halves of their lanes).
        const int32x4_t g = vshrq_n_s32(vsubq_s32(T, D), 16);
        vst1q_lane_s16(o1 + j, vreinterpretq_s16_s32(g), 2);
        vst1q_lane_s16(o2 + j, vreinterpretq_s16_s32(g), 4);
        o0[j] = scaled(vgetq_lane_s32(g, 0));
    }
#endif
    s->d[0] = vgetq_lane_s32(D, 0);
    s->d[1] = vgetq_lane_s32(D, 1);
    s->d[2] = vgetq_lane_s32(D, 2);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
