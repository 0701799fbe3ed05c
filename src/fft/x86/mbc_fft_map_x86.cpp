// The compressor transform's kernels on x86-64, by level.
#include "fft/mbc_fft_simd.h"
#include "fft/x86/mbc_fft_x86.h"

namespace tavro {
namespace mbcfft {

void initArch(Kernels *k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Sse2)) {
        k->stages = stagesSse2;
        k->abs = absSse2;
        k->fftSb5 = fftSb5Sse2;
        k->ifftSb5 = ifftSb5Sse2;
    }
    if (simd::reaches(l, simd::Level::Avx2)) {
        // AVX-512 keeps the AVX2 magnitudes.
        k->stages = stagesAvx2;
        k->abs = absAvx2;
        k->fftSb5 = fftSb5Avx2;
        k->ifftSb5 = ifftSb5Avx2;
    }
    if (simd::reaches(l, simd::Level::Avx512)) {
        k->stages = stagesAvx512;
        k->fftSb5 = fftSb5Avx512;
        k->ifftSb5 = ifftSb5Avx512;
    }
}

}  // namespace mbcfft
}  // namespace tavro
