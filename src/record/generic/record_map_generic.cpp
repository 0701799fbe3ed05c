// The record level control's kernels on a target without a map of its
// own: the portable ones at every level.
#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

void initArch(Kernels *, simd::Level) {}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
