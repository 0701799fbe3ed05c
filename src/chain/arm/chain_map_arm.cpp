// The chain's kernels on ARM with NEON.
#include "chain/chain_kernels.h"

namespace tavro {
namespace chain {
namespace kernels {

void negateRightNeon(int16_t *w, const int16_t *in, int32_t pairs);
void gainQ14Neon(int16_t *x, int32_t n, int16_t g);

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<NegateRightFn>().neon(negateRightNeon).set(&k->negateRight, l);
    simd::Versions<GainQ14Fn>().neon(gainQ14Neon).set(&k->gainQ14, l);
}

}  // namespace kernels
}  // namespace chain
}  // namespace tavro
