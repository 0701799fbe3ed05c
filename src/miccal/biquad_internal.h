// Internals of the calibration biquad: the portable one-channel sections
// behind the exported names, and the forms that run a section on both
// channels of an interleaved buffer at once (the two recurrences are
// independent, so they can share a loop or the two lanes of a vector; each
// channel's arithmetic is the one-channel section's, bit for bit).
#ifndef TAVROREC_MICCAL_BIQUAD_INTERNAL_H
#define TAVROREC_MICCAL_BIQUAD_INTERNAL_H

#include <cstdint>

namespace tavro {
namespace miccal {

// Signature of Mevo_BQ_narrow_sh2sh / Mevo_BQ_narrow_sh2sh_m.
using BiquadFn = void (*)(int16_t *x, int n, const int32_t *coef, int32_t *state);
// Left channel at x[0], x[2], ... with coefL / stateL, right channel at
// x[1], x[3], ... with coefR / stateR; the two state slots are distinct.
using BiquadPairFn = void (*)(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                              const int32_t *coefR, int32_t *stateR);

void biquadInterleavedPortable(int16_t *x, int n, const int32_t *coef, int32_t *state);
void biquadContiguousPortable(int16_t *x, int n, const int32_t *coef, int32_t *state);
// The portable pair: left section, then right section.
void biquadPairPortable(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                        const int32_t *coefR, int32_t *stateR);
// Both recurrences in one scalar loop, for processors that overlap them.
void biquadPairScalar(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                      const int32_t *coefR, int32_t *stateR);

#if defined(__ARM_NEON)
// One channel in a 64-bit lane, and both channels in the two lanes.
void biquadInterleavedNeon(int16_t *x, int n, const int32_t *coef, int32_t *state);
void biquadContiguousNeon(int16_t *x, int n, const int32_t *coef, int32_t *state);
void biquadPairNeon(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                    const int32_t *coefR, int32_t *stateR);
#endif

// The pair kernel of the level in force.
BiquadPairFn biquadPair();

}  // namespace miccal
}  // namespace tavro

#endif
