// The wind noise reduction's kernels on a target without a map of its own: the portable
// ones at every level.
#include "windnr/windnr_kernels.h"

namespace tavro {
namespace windnr {

void initArch(Kernels *, simd::Level) {}

}  // namespace windnr
}  // namespace tavro
