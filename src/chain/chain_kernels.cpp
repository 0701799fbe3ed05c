// Portable forms of the chain's per-frame loops, and the chain's kernels at
// every level.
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
    for (int32_t i = 0; i < n; ++i) x[i] = sat16(mulShr16(x[i], g, 14));
}

Kernels kernelsFor(simd::Level l) {
    Kernels k{};
    k.negateRight = negateRightPortable;
    k.gainQ14 = gainQ14Portable;
    initArch(&k, l);
    return k;
}

const simd::KernelsByLevel<Kernels> kByLevel(kernelsFor);

}  // namespace kernels
}  // namespace chain
}  // namespace tavro
