// Portable forms of the chain's per-frame loops and the tables of their
// accelerated paths.
#include "chain/chain_kernels.h"

#include "common/fixed_point.h"

namespace tavro {
namespace chain {
namespace kernels {

// widenFrame picks from this routine's table only for polarity -1 and buffers that share no byte;
// it handles overlap and other factors itself.
void negateRightPortable(int16_t *w, const int16_t *in, int32_t pairs) {
    for (int32_t k = 0; k < pairs; ++k) {
        w[2 * k] = in[2 * k];
        w[2 * k + 1] = sat16(mul16(in[2 * k + 1], -1));
    }
}

void gainQ14Portable(int16_t *x, int32_t n, int16_t g) {
    // Gains above 16384 (1.0) can leave the 16-bit range: 30000 with g = 23143 gives 42376, stored
    // as 32767, while 20000 gives 28250.
    for (int32_t i = 0; i < n; ++i) x[i] = sat16(mulShr16(x[i], g, 14));
}

#if defined(__x86_64__)
// The index is the instruction-set level, so a null holds the place of a level without its own
// routine.
const NegateRightFn kNegateRight[simd::kLevelCount] = {negateRightPortable, negateRightSse2, nullptr,
                                                       nullptr};
const GainQ14Fn kGainQ14[simd::kLevelCount] = {gainQ14Portable, gainQ14Sse2, nullptr, nullptr};
#elif defined(__ARM_NEON)
const NegateRightFn kNegateRight[simd::kLevelCount] = {negateRightPortable, nullptr, nullptr,
                                                       negateRightNeon};
const GainQ14Fn kGainQ14[simd::kLevelCount] = {gainQ14Portable, nullptr, nullptr, gainQ14Neon};
#else
// Entries after the first are null by aggregate initialisation.
const NegateRightFn kNegateRight[simd::kLevelCount] = {negateRightPortable};
const GainQ14Fn kGainQ14[simd::kLevelCount] = {gainQ14Portable};
#endif

}  // namespace kernels
}  // namespace chain
}  // namespace tavro
