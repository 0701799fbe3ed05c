// The compressor transform's kernels on ARM with NEON.
#include "fft/arm/mbc_fft_arm.h"
#include "fft/mbc_fft_simd.h"

namespace tavro {
namespace mbcfft {

void initArch(Kernels *k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Neon)) {
        k->stages = stagesNeon;
        k->abs = absNeon;
        k->fftSb5 = fftSb5Neon;
        k->ifftSb5 = ifftSb5Neon;
    }
}

}  // namespace mbcfft
}  // namespace tavro
