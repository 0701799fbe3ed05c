// One random exported stage call per step, shared by the fuzz targets.
#ifndef TAVROREC_FUZZ_STAGE_CALLS_H
#define TAVROREC_FUZZ_STAGE_CALLS_H

#include "fuzz_input.h"

namespace tavrofuzz {

// Puts every stage into its set-up state so each input starts alike.
void resetStages();
// Releases what the calls allocated (the wind noise reduction object).
void finishStages();
// Reads an operation and its arguments from the input and performs it.
void callOneStage(Input &in);

}  // namespace tavrofuzz

#endif
