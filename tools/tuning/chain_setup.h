// The chain's set-up as the tool's chain processor and the LV2 plugins make
// it, in one place: TavroRecInit with a tuning's filters and words,
// TavroRecConfigAll, the two switches, TavroRecSamplingRateConfig.
#ifndef TAVROREC_TOOL_CHAIN_SETUP_H
#define TAVROREC_TOOL_CHAIN_SETUP_H

#include <cstdint>

#include "tuning.h"

namespace tavrorec_tool {

// Sets the library's chain up with the arguments for host blocks of
// blockPairs on the interleaved buffers in and out (blockPairs x channels
// each), with calibration and wind noise reduction switched as given.
// Returns the front end's own delay figure (repeating the rate changes
// nothing else). The calibration stage reads the arguments' FIR tables
// until the next TavroRecInit: they must live that long. Allocates (the
// wind noise reduction object); never on a processing path.
int setUpChain(const SetupArgs &a, int16_t code, int blockPairs, int16_t *in, int16_t *out, int channels,
               bool calibration, bool wind);

}  // namespace tavrorec_tool

#endif
