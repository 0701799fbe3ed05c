// The compressor transform's kernels on a target without a map of its
// own: the portable ones at every level.
#include "fft/mbc_fft_simd.h"

namespace tavro {
namespace mbcfft {

void initArch(Kernels *, simd::Level) {}

}  // namespace mbcfft
}  // namespace tavro
