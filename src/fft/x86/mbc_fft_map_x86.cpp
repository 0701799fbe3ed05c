// The compressor transform's kernels on x86-64, by level.
#include "fft/mbc_fft_simd.h"
#include "fft/x86/mbc_fft_x86.h"

namespace tavro {
namespace mbcfft {

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<StagesFn>().sse2(stagesSse2).avx2(stagesAvx2).avx512(stagesAvx512).set(&k->stages, l);
    // AVX-512 keeps the AVX2 magnitudes.
    simd::Versions<AbsFn>().sse2(absSse2).avx2(absAvx2).set(&k->abs, l);
    simd::Versions<FftSb5Fn>().sse2(fftSb5Sse2).avx2(fftSb5Avx2).avx512(fftSb5Avx512).set(&k->fftSb5, l);
    simd::Versions<IfftSb5Fn>().sse2(ifftSb5Sse2).avx2(ifftSb5Avx2).avx512(ifftSb5Avx512).set(&k->ifftSb5, l);
}

}  // namespace mbcfft
}  // namespace tavro
