// The wind transform's passes on x86-64, by level (SSE2 has none of its
// own: the portable passes at that level).
#include "windfft/neon_fft_internal.h"
#include "windfft/x86/wind_fft_x86.h"

namespace tavro {
namespace neonfft {

void initArch(Kernels* k, simd::Level l) {
    simd::Versions<const Passes*>().avx2(&kAvx2).avx512(&kAvx512).set(&k->passes, l);
}

}  // namespace neonfft
}  // namespace tavro
