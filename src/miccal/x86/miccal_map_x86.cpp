// The calibration's kernels on x86-64, by level.
#include "miccal/miccal_kernels.h"

namespace tavro {
namespace miccal {

void firInterleavedSse2(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
void firContiguousSse2(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
void firInterleavedAvx2(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
void firContiguousAvx2(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
void firInterleavedAvx512(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
void firContiguousAvx512(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
// SSE2: one section of both channels per register. AVX2: every section of
// both chains at once, section s a few samples behind section s - 1, each
// in its own pair of 64-bit lanes. AVX-512: all of them in one register,
// handed their input through the lanes.
void biquadCascadeSse2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);
void biquadCascadeAvx2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);
void biquadCascadeAvx512(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);

// The one-channel sections (the exported biquads) stay portable on x86-64:
// one recurrence has no lanes to fill.
void initArch(Kernels *k, simd::Level l) {
    simd::Versions<FirFn>()
        .sse2(firInterleavedSse2)
        .avx2(firInterleavedAvx2)
        .avx512(firInterleavedAvx512)
        .set(&k->firInterleaved, l);
    simd::Versions<FirFn>()
        .sse2(firContiguousSse2)
        .avx2(firContiguousAvx2)
        .avx512(firContiguousAvx512)
        .set(&k->firContiguous, l);
    simd::Versions<BiquadCascadeFn>()
        .sse2(biquadCascadeSse2)
        .avx2(biquadCascadeAvx2)
        .avx512(biquadCascadeAvx512)
        .set(&k->biquadCascade, l);
}

}  // namespace miccal
}  // namespace tavro
