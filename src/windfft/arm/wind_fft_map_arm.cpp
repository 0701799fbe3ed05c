// The wind transform's passes on ARM with NEON (four int32 lanes per
// operation, arm/wind_fft_neon.cpp).
#include "windfft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {

extern const Passes kNeon;

void initArch(Kernels* k, simd::Level l) {
    simd::Versions<const Passes*>().neon(&kNeon).set(&k->passes, l);
}

}  // namespace neonfft
}  // namespace tavro
