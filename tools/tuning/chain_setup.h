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

// What the chain's latency depends on.
struct ChainShape {
    bool standard = true;    // the standard chain (wind noise reduction, multiband compressor)
    bool lowVolume = false;  // the low-volume chain (re-framing only)
    bool wind = true;
    bool calibration = true;
    bool firOn = false;      // a calibration FIR is on
    int nsLevel = 0;
};
struct LatencyPart {
    const char *name;
    int pairs;
};
constexpr int kMaxLatencyParts = 5;

// The chain's latency at a rate, part by part in the order the stages run
// (re-framing, calibration FIR, wind noise reduction, record stage,
// multiband compressor): fills parts and returns how many there are. No
// allocation: the plugins ask for it in run().
int chainLatencyParts(const ChainShape &c, int rate, LatencyPart (&parts)[kMaxLatencyParts]);

}  // namespace tavrorec_tool

#endif
