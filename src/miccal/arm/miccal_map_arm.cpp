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
// The stereo sections (arm/stereo_sections_neon.cpp): both channels in the
// two lanes; two sections in a row, each pair handed on in registers.
void stereoSectionNeon(int16_t *x, int pairs, const StereoBiquad &s);
void stereoSectionsNeon(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);
// The mirror cascade (arm/mirror_cascade_neon.cpp): the one channel's
// sections in the lanes, each one sample behind the one before it.
void mirrorCascadeNeon(int16_t *x, int n, const BiquadChain &chain);
bool mirrorCascadeTrailNeon(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                            int32_t *state);

void initArch(Kernels *k, simd::Level l) {
    simd::Versions<FirFn>().neon(firInterleavedNeon).set(&k->firInterleaved, l);
    simd::Versions<FirFn>().neon(firContiguousNeon).set(&k->firContiguous, l);
    simd::Versions<BiquadFn>().neon(biquadInterleavedNeon).set(&k->biquadInterleaved, l);
    simd::Versions<BiquadFn>().neon(biquadContiguousNeon).set(&k->biquadContiguous, l);
    simd::Versions<BiquadCascadeFn>().neon(biquadCascadeNeon).set(&k->biquadCascade, l);
    simd::Versions<StereoSectionFn>().neon(stereoSectionNeon).set(&k->stereoSection, l);
    simd::Versions<StereoSectionsFn>().neon(stereoSectionsNeon).set(&k->stereoSections, l);
    simd::Versions<MirrorCascadeFn>().neon(mirrorCascadeNeon).set(&k->mirrorCascade, l);
    simd::Versions<MirrorCascadeTrailFn>().neon(mirrorCascadeTrailNeon).set(&k->mirrorCascadeTrail, l);
}

}  // namespace miccal
}  // namespace tavro
