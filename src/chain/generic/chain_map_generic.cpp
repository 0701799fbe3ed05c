// The chain's kernels on a target without a map of its own: the portable
// ones at every level.
#include "chain/chain_kernels.h"

namespace tavro {
namespace chain {
namespace kernels {

void initArch(Kernels *, simd::Level) {}

}  // namespace kernels
}  // namespace chain
}  // namespace tavro
