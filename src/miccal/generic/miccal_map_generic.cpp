// The calibration's kernels on a target without a map of its own: the portable
// ones at every level.
#include "miccal/miccal_kernels.h"

namespace tavro {
namespace miccal {

void initArch(Kernels *, simd::Level) {}

}  // namespace miccal
}  // namespace tavro
