// Calibration FIR on ARMv7 NEON: four outputs at a time, eight taps per
// step, 16 x 16 -> 32-bit multiply-accumulates that wrap like the scalar
// accumulator.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "miccal/fir_internal.h"

namespace tavro {
namespace miccal {
namespace {

inline int32x4_t mac8(int32x4_t a, int16x8_t c, const int16_t *p) {
    const int16x8_t v = vld1q_s16(p);
    a = vmlal_s16(a, vget_low_s16(c), vget_low_s16(v));
    return vmlal_s16(a, vget_high_s16(c), vget_high_s16(v));
}

inline int32x2_t fold(int32x4_t a) { return vadd_s32(vget_low_s32(a), vget_high_s32(a)); }

struct GroupNeon {
    void operator()(const int16_t *w, const int16_t *coef, int Kp, int16_t *out) const {
        int32x4_t a0 = vdupq_n_s32(0), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < Kp; k += 8) {
            const int16x8_t c = vld1q_s16(coef + k);
            const int16_t *p = w + k;
            a0 = mac8(a0, c, p);
            a1 = mac8(a1, c, p + 1);
            a2 = mac8(a2, c, p + 2);
            a3 = mac8(a3, c, p + 3);
        }
        const int32x4_t sum = vcombine_s32(vpadd_s32(fold(a0), fold(a1)), vpadd_s32(fold(a2), fold(a3)));
        // acc >> 14 (truncating), saturated to 16 bits.
        vst1_s16(out, vqshrn_n_s32(sum, 14));
    }
};

}  // namespace

void firInterleavedNeon(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<2>(x, n, K, h, history, GroupNeon{});
}

void firContiguousNeon(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firBlocked<1>(x, n, K, h, history, GroupNeon{});
}

}  // namespace miccal
}  // namespace tavro

#endif
