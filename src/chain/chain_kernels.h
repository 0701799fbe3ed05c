// The chain's own per-frame loops with accelerated paths, chosen by the
// instruction-set level (common/simd_level.h). Entry 0 of each table is the
// portable loop, the definition; every other entry gives exactly its bytes:
// - the right channel times -1, saturated: 0 minus the value with signed
//   saturation (-32768 gives 32767), the left channel copied;
// - the low-volume gain: 16 x 16 -> 32-bit products, shifted right by 14
//   (truncating) and saturated to 16 bits.
#ifndef TAVROREC_CHAIN_KERNELS_H
#define TAVROREC_CHAIN_KERNELS_H

#include <cstdint>

#include "common/simd_level.h"

namespace tavro {
namespace chain {
namespace kernels {

// pairs >= 0 interleaved pairs from in to w (which do not overlap):
// w[2k] = in[2k], w[2k + 1] = sat16(-in[2k + 1]).
using NegateRightFn = void (*)(int16_t *w, const int16_t *in, int32_t pairs);
// x[i] = sat16((x[i] * g) >> 14) for i < n, in place; n >= 0.
using GainQ14Fn = void (*)(int16_t *x, int32_t n, int16_t g);

extern const NegateRightFn kNegateRight[simd::kLevelCount];
extern const GainQ14Fn kGainQ14[simd::kLevelCount];

void negateRightPortable(int16_t *w, const int16_t *in, int32_t pairs);
void gainQ14Portable(int16_t *x, int32_t n, int16_t g);
void negateRightSse2(int16_t *w, const int16_t *in, int32_t pairs);
void gainQ14Sse2(int16_t *x, int32_t n, int16_t g);
void negateRightNeon(int16_t *w, const int16_t *in, int32_t pairs);
void gainQ14Neon(int16_t *x, int32_t n, int16_t g);

}  // namespace kernels
}  // namespace chain
}  // namespace tavro

#endif
