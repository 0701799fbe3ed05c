// The wind transform's passes on a target without a map of its own: the
// portable ones at every level.
#include "windfft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {

void initArch(Kernels*, simd::Level) {}

}  // namespace neonfft
}  // namespace tavro
