// The compressor transform's kernels on ARM with NEON.
#include "fft/arm/mbc_fft_arm.h"
#include "fft/mbc_fft_simd.h"

namespace tavro {
namespace mbcfft {

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<StagesFn>().neon(stagesNeon).set(&k->stages, l);
    simd::Versions<AbsFn>().neon(absNeon).set(&k->abs, l);
    simd::Versions<FftSb5Fn>().neon(fftSb5Neon).set(&k->fftSb5, l);
    simd::Versions<IfftSb5Fn>().neon(ifftSb5Neon).set(&k->ifftSb5, l);
    simd::Versions<FftSb5Fn>().neon(fftSb5HopNeon).set(&k->fftSb5Hop, l);
    simd::Versions<IfftSb5Fn>().neon(ifftSb5HopNeon).set(&k->ifftSb5Hop, l);
}

}  // namespace mbcfft
}  // namespace tavro
