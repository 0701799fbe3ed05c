// On ARM the build targets NEON (compiled in, nothing to detect).
#include "common/simd_level.h"

namespace tavro {
namespace simd {

Level detectBest() { return Level::Neon; }

}  // namespace simd
}  // namespace tavro
