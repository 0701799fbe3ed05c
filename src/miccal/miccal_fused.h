// The calibration's part in a frame whose calibration and record-stage
// high-pass run in one kernel (the chain's mirrored frames).
#ifndef TAVROREC_MICCAL_FUSED_H
#define TAVROREC_MICCAL_FUSED_H

#include <cstdint>

#include "tavrorec_miccal.h"

namespace tavro {
namespace miccal {

// The calibration of a mirrored frame with the record stage's high-pass
// run after it in the same kernel (mirrorCascadeTrail). Where the stage
// is on, the frame is a stereo frame of exactly `pairs` pairs whose
// channels mirror each other, stateL and stateR hold the same words and
// the level has the kernel: filters the frame as MicCalibrationExe and
// then the section coef with stateL on the left channel and stateR on the
// right would, the frame's pairs written to out (the stage's own frame,
// or `pairs` pairs apart from it: the stage's frame then holds what its
// FIR left there, and the caller overwrites it), sets *silent to whether
// the calibration's output was all zero and returns true. Otherwise
// changes nothing and returns false.
bool calibrateMirroredThenSection(MicCalibState *s, int pairs, const int32_t *coef, int32_t *stateL,
                                  int32_t *stateR, int16_t *out, int32_t *silent);

}  // namespace miccal
}  // namespace tavro

#endif
