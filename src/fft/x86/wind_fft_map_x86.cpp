// The wind transform's passes on x86-64, by level (SSE2 has none of its
// own: the portable passes at that level).
#include "fft/neon_fft_internal.h"
#include "fft/x86/wind_fft_x86.h"

namespace tavro {
namespace neonfft {

void initArch(Kernels* k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Avx2)) k->passes = &kAvx2;
    if (simd::reaches(l, simd::Level::Avx512)) k->passes = &kAvx512;
}

}  // namespace neonfft
}  // namespace tavro
