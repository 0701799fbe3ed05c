// Calibration FIR on ARMv7 NEON: four outputs at a time, sixteen taps per
// step, 16 x 16 -> 32-bit multiply-accumulates that wrap like the scalar
// accumulator.

#include "common/isa_guard.h"

#include "miccal/fir_internal.h"

namespace tavro {
namespace miccal {
namespace {

inline int32x4_t mac8(int32x4_t a, int16x8_t c, int16x8_t v) {
    a = vmlal_s16(a, vget_low_s16(c), vget_low_s16(v));
    return vmlal_s16(a, vget_high_s16(c), vget_high_s16(v));
}

inline int32x2_t fold(int32x4_t a) { return vadd_s32(vget_low_s32(a), vget_high_s32(a)); }

// Eight taps of the four outputs: lo = window[k..k+8), hi = window[k+8..k+16);
// the windows of outputs 1..3 are shifted out of the pair (no unaligned loads,
// no address arithmetic).
inline void step8(int32x4_t *a, int16x8_t c, int16x8_t lo, int16x8_t hi) {
    a[0] = mac8(a[0], c, lo);
    a[1] = mac8(a[1], c, vextq_s16(lo, hi, 1));
    a[2] = mac8(a[2], c, vextq_s16(lo, hi, 2));
    a[3] = mac8(a[3], c, vextq_s16(lo, hi, 3));
}

struct GroupNeon {
    void operator()(const int16_t *w, const int16_t *coef, int Kp, int16_t *out) const {
        int32x4_t a[4] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
        int16x8_t lo = vld1q_s16(w);
        // Kp is a multiple of 16.
        for (const int16_t *c = coef, *end = coef + Kp; c != end; c += 16, w += 16) {
            const int16x8_t mid = vld1q_s16(w + 8), hi = vld1q_s16(w + 16);
            step8(a, vld1q_s16(c), lo, mid);
            step8(a, vld1q_s16(c + 8), mid, hi);
            lo = hi;
        }
        const int32x4_t sum = vcombine_s32(vpadd_s32(fold(a[0]), fold(a[1])), vpadd_s32(fold(a[2]), fold(a[3])));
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
