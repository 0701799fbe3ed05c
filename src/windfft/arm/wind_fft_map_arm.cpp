// The wind transform's passes on ARM with NEON (four int32 lanes per
// operation, arm/wind_fft_neon.cpp).
#include "windfft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {

extern const Passes kNeon;
void forwardNeon(int order, int32_t* re, int32_t* im);
void inverseNeon(int order, int32_t* re, int32_t* im);
extern const CheckedTransforms kCheckedNeon;

void initArch(Kernels* k, simd::Level l) {
    simd::Versions<const Passes*>().neon(&kNeon).set(&k->passes, l);
    simd::Versions<Transform>().neon(forwardNeon).set(&k->forward, l);
    simd::Versions<Transform>().neon(inverseNeon).set(&k->inverse, l);
    simd::Versions<const CheckedTransforms*>().neon(&kCheckedNeon).set(&k->checked, l);
}

}  // namespace neonfft
}  // namespace tavro
