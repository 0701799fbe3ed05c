// A calibration frame whose two channels carry the same samples through
// the same sections in the same state: the channels' recurrences are then
// the same recurrence, step for step, so one of them is computed and its
// output and state are the other's too.
//
// The mirror cascade runs the right channel of an interleaved buffer
// through one chain of sections (as the two-channel cascade runs each
// channel through its own) and writes every output to both channels of its
// pair. The portable one is the definition: the one-channel portable
// section on the right channel, section by section, then the right channel
// copied to the left. The vector ones (x86/, arm/) give exactly its bytes,
// holding the sections of the one channel in the lanes of a register, each
// a few samples behind the one before it. A level whose table holds no
// mirror cascade (null) computes such a frame as two channels.
#ifndef TAVROREC_MICCAL_MIRROR_CASCADE_H
#define TAVROREC_MICCAL_MIRROR_CASCADE_H

#include <cstdint>

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {

// x: n interleaved pairs, of which only the right values are read; chain: the right
// channel's sections that are on (count 0 to 3), their state slots
// updated. Every section filters n samples as the one-channel section does
// (a count below 1 filters one, a negative count none; an empty chain
// filters nothing and leaves x as it is).
using MirrorCascadeFn = void (*)(int16_t *x, int n, const BiquadChain &chain);

void mirrorCascadePortable(int16_t *x, int n, const BiquadChain &chain);

// The mirror cascade with one more section after the chain (the record
// stage's high-pass of a mirrored frame, whose two state slots hold the
// same words): n >= 1 pairs of x, of which the right values are read;
// chain's sections (count 0 to 3), then the section coef / state, each
// over n samples as the one-channel section filters them, every output of
// the last written to both values of its pair in y (x itself, or n pairs
// apart from x; x is then left as it is). Returns whether every output
// of the chain (the trailing section's input) was zero: the record
// stage's silence test of the frame it receives. The portable one is the
// definition; a level without a vector one has none in its table (null).
using MirrorCascadeTrailFn = bool (*)(const int16_t *x, int16_t *y, int n, const BiquadChain &chain,
                                      const int32_t *coef, int32_t *state);

bool mirrorCascadeTrailPortable(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                                int32_t *state);

// Whether MicCalibrationExe computes a frame whose channels mirror each
// other once (true from load; tests turn it off to compare with the
// two-channel computation).
extern bool shareMirroredChannels;

}  // namespace miccal
}  // namespace tavro

#endif
