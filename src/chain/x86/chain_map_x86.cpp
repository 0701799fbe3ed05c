// The chain's kernels on x86-64, by level.
#include "chain/chain_kernels.h"

namespace tavro {
namespace chain {
namespace kernels {

void negateRightSse2(int16_t *w, const int16_t *in, int32_t pairs);
void gainQ14Sse2(int16_t *x, int32_t n, int16_t g);

void initArch(Kernels *k, simd::Level l) {
    // AVX2 and AVX-512 take the SSE2 loops: a frame is too short for the
    // width to pay.
    simd::Versions<NegateRightFn>().sse2(negateRightSse2).set(&k->negateRight, l);
    simd::Versions<GainQ14Fn>().sse2(gainQ14Sse2).set(&k->gainQ14, l);
}

}  // namespace kernels
}  // namespace chain
}  // namespace tavro
