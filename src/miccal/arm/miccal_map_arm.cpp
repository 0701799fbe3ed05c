// The calibration's kernels on ARM with NEON.
#include "miccal/miccal_kernels.h"

namespace tavro {
namespace miccal {

void firInterleavedNeon(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
void firContiguousNeon(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
// One channel in a 64-bit lane; the cascade with both channels in the two.
void biquadInterleavedNeon(int16_t *x, int n, const int32_t *coef, int32_t *state);
void biquadContiguousNeon(int16_t *x, int n, const int32_t *coef, int32_t *state);
void biquadCascadeNeon(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);

void initArch(Kernels *k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Neon)) {
        k->firInterleaved = firInterleavedNeon;
        k->firContiguous = firContiguousNeon;
        k->biquadInterleaved = biquadInterleavedNeon;
        k->biquadContiguous = biquadContiguousNeon;
        k->biquadCascade = biquadCascadeNeon;
    }
}

}  // namespace miccal
}  // namespace tavro
