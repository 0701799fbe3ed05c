// The chain context, the front end's frame buffers and its settings: all
// global, one chain per process.
#include "chain/chain_state.h"

namespace tavro {
namespace chain {

FrontEnd frontEnd;
void *const &windNrHandle = frontEnd.windNrHandle;

bool chainActive() {
    const int16_t mode = TavroRecstr.mode;
    return procFrameSize > 0 && (mode == TAVROREC_CHAIN_MODE_MONO || mode == TAVROREC_CHAIN_MODE_STEREO);
}

}  // namespace chain
}  // namespace tavro

extern "C" {

// At load the chain is off (mode 0) and not set up; TavroRecInit fills it.
TAVROREC_EXPORT TavroRecContext TavroRecstr = {
    nullptr, nullptr, 0, 0, 0,
    tavro::chain::frontEnd.frameIn, tavro::chain::frontEnd.frameOut, 0, 0, 0, 0,
};

// round(16384 x 10^((i - 15) / 20)), i = 0..18: -15 dB .. +3 dB.
const int32_t lowVolumeGainTable[TAVROREC_LOW_VOLUME_STEPS] = {
    2914, 3269, 3668, 4115, 4618, 5181, 5813, 6523, 7318, 8211,
    9213, 10338, 11599, 13014, 14602, 16384, 18383, 20626, 23143,
};

}  // extern "C"
