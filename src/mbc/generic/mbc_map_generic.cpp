// The compressor's kernels on a target without a map of its own: the portable
// ones at every level.
#include "mbc/mbc_kernels.h"

namespace tavro {
namespace mbc {

void initArch(Kernels *, simd::Level) {}

}  // namespace mbc
}  // namespace tavro
