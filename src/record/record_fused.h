// The record stage's part in a frame whose calibration and high-pass run
// in one kernel (the 16 kHz mono chain: both channels carry the same
// samples): which section the stage would filter the frame with, and the
// frame with that filter already run and the silence test already made.
#ifndef TAVROREC_RECORD_FUSED_H
#define TAVROREC_RECORD_FUSED_H

#include <cstdint>

#include "tavrorec_record_stage.h"

namespace tavro {
namespace record {

// The one section the stage's standard pre-booster filters both channels
// of an interleaved frame with: its coefficients and the left and right
// channels' state slots; and the stage's work frame, where the filtered
// frame goes.
struct HighPassSection {
    const int32_t *coef;
    int32_t *stateL;
    int32_t *stateR;
    int16_t *frame;
};

// Where TavroRecordExe(s, 1) would run its whole frame with the standard
// pre-booster, the frame's filter is that one section (no shelf at this
// rate) and the frame holds `pairs` interleaved pairs, sets *hp to it and
// returns true; otherwise returns false.
bool highPassAlone(TavroRecordState *s, int pairs, HighPassSection *hp);

// TavroRecordExe(s, 1) once hp.frame holds the stage's input frame
// (s->inBuffer) filtered by the section highPassAlone gave, `silent`
// being whether that input was all zero: the rest of the stage, the same
// bytes and states. Only after highPassAlone returned true for this state.
void exeAfterHighPass(TavroRecordState *s, int32_t silent);

// The standard pre-booster without its filters (prebooster_exe.cpp): the
// gain stages of exeRecPreBooster on a frame already filtered.
void preBoosterGainStages(int16_t *samples, int count, int mode, RecPreBoosterParameter *rp,
                          DynamicRangeControlParameter *p1, DynamicRangeControlParameter *p2,
                          DynamicRangeControlParameter *p3);
// The section exeRecPreBooster filters with at rate code `code` where it
// is one alone (hp->frame left as it is); false where there is none or a
// shelf follows it.
bool preBoosterHighPassAlone(int code, HighPassSection *hp);

}  // namespace record
}  // namespace tavro

#endif
