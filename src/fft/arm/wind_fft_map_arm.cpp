// The wind transform's passes on ARM with NEON (four int32 lanes per
// operation, arm/wind_fft_neon.cpp).
#include "fft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {

extern const Passes kNeon;

void initArch(Kernels* k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Neon)) k->passes = &kNeon;
}

}  // namespace neonfft
}  // namespace tavro
