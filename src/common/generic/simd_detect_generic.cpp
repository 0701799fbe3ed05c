// A target without kernels of its own runs the portable ones.
#include "common/simd_level.h"

namespace tavro {
namespace simd {

Level detectBest() { return Level::Portable; }

}  // namespace simd
}  // namespace tavro
