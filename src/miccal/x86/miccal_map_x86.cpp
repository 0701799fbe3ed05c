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
// The stereo sections (x86/stereo_sections_*.cpp). SSE2: one section in
// the two lanes of a register, two in a row as the SSE2 cascade runs them.
// AVX2: one section likewise; two in the four lanes, the second a few
// pairs behind. AVX-512: the same lanes, carrying four times the
// accumulator, the pairs of two sections widened block by block.
void stereoSectionSse2(int16_t *x, int pairs, const StereoBiquad &s);
void stereoSectionsSse2(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);
void stereoSectionAvx2(int16_t *x, int pairs, const StereoBiquad &s);
void stereoSectionsAvx2(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);
void stereoSectionAvx512(int16_t *x, int pairs, const StereoBiquad &s);
void stereoSectionsAvx512(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);
void biquadCascadeStereoAvx2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);
// The mirror cascade (x86/mirror_cascade_*.cpp): the one channel's
// sections in the lanes, each a few samples behind. SSE2: two sections a
// register, handed on in the buffer. AVX2: all in one register.
void mirrorCascadeSse2(int16_t *x, int n, const BiquadChain &chain);
void mirrorCascadeAvx2(int16_t *x, int n, const BiquadChain &chain);
bool mirrorCascadeTrailSse2(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                            int32_t *state);
bool mirrorCascadeTrailAvx2(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                            int32_t *state);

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
        .avx2(biquadCascadeStereoAvx2)
        .avx512(biquadCascadeAvx512)
        .set(&k->biquadCascade, l);
    simd::Versions<StereoSectionFn>()
        .sse2(stereoSectionSse2)
        .avx2(stereoSectionAvx2)
        .avx512(stereoSectionAvx512)
        .set(&k->stereoSection, l);
    simd::Versions<StereoSectionsFn>()
        .sse2(stereoSectionsSse2)
        .avx2(stereoSectionsAvx2)
        .avx512(stereoSectionsAvx512)
        .set(&k->stereoSections, l);
    // The mirror cascade at SSE2 and AVX2. AVX-512's two-channel cascade
    // holds every section of both channels in one register already: that
    // level computes a mirrored frame as two channels (no mirror cascade).
    simd::Versions<MirrorCascadeFn>().sse2(mirrorCascadeSse2).avx2(mirrorCascadeAvx2).set(&k->mirrorCascade, l);
    if (simd::reaches(l, simd::Level::Avx512)) k->mirrorCascade = nullptr;
    // The same with the record stage's high-pass after the chain's
    // sections (at AVX2 in the free lane, at SSE2 beside section 2).
    simd::Versions<MirrorCascadeTrailFn>()
        .sse2(mirrorCascadeTrailSse2)
        .avx2(mirrorCascadeTrailAvx2)
        .set(&k->mirrorCascadeTrail, l);
    if (simd::reaches(l, simd::Level::Avx512)) k->mirrorCascadeTrail = nullptr;
}

}  // namespace miccal
}  // namespace tavro
