// NEON forms of the chain's per-frame loops (ARMv7-A): eight 16-bit values
// per step, the tail by the portable loop.
#include "common/isa_guard.h"

#include "chain/chain_kernels.h"

namespace tavro {
namespace chain {
namespace kernels {

void negateRightNeon(int16_t *w, const int16_t *in, int32_t pairs) {
    // Odd lanes hold the right values; vqneg saturates -32768 to 32767.
    const uint16x8_t right = vreinterpretq_u16_u32(vdupq_n_u32(0xFFFF0000u));
    int32_t k = 0;
    for (; k + 4 <= pairs; k += 4) {
        const int16x8_t v = vld1q_s16(in + 2 * k);
        vst1q_s16(w + 2 * k, vbslq_s16(right, vqnegq_s16(v), v));
    }
    negateRightPortable(w + 2 * k, in + 2 * k, pairs - k);
}

void gainQ14Neon(int16_t *x, int32_t n, int16_t g) {
    const int16x4_t gv = vdup_n_s16(g);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x8_t v = vld1q_s16(x + i);
        // 32-bit products, shifted right by 14 (truncating) and narrowed
        // with saturation in one step.
        const int16x4_t r0 = vqshrn_n_s32(vmull_s16(vget_low_s16(v), gv), 14);
        const int16x4_t r1 = vqshrn_n_s32(vmull_s16(vget_high_s16(v), gv), 14);
        vst1q_s16(x + i, vcombine_s16(r0, r1));
    }
    gainQ14Portable(x + i, n - i, g);
}

}  // namespace kernels
}  // namespace chain
}  // namespace tavro
