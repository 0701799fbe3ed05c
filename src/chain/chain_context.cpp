// The chain context, the front end's frame buffers and its settings: all
// global, one chain per process.
#include "chain/chain_state.h"

extern "C" {

// At load the chain is off (mode 0) and not set up; TavroRecInit fills it.
TAVROREC_EXPORT TavroRecContext TavroRecstr = {
    nullptr, nullptr, 0, 0, 0,
    tavro::chain::frameInBuffer, tavro::chain::frameOutBuffer, 0, 0, 0, 0,
};

// round(16384 x 10^((i - 15) / 20)), i = 0..18: -15 dB .. +3 dB.
const int32_t lowVolumeGainTable[TAVROREC_LOW_VOLUME_STEPS] = {
    2914, 3269, 3668, 4115, 4618, 5181, 5813, 6523, 7318, 8211,
    9213, 10338, 11599, 13014, 14602, 16384, 18383, 20626, 23143,
};

}  // extern "C"

namespace tavro {
namespace chain {

int16_t frameInBuffer[TAVROREC_CHAIN_FRAME_BUFFER];
int16_t frameOutBuffer[TAVROREC_CHAIN_FRAME_BUFFER];
int16_t workFrame[kWorkFrameSize];

int32_t windNrEnabled = 0;
void *windNrHandle = nullptr;
int32_t procFrameSize = 0;
int16_t calibFirPresent = 0;
int32_t lowVolumeGain = 9213;  // -5 dB
int16_t micPolarity = 1;
int16_t micPolarityActive = 1;

StageRest stageRest = {false, false, false, false};

int32_t rateOfCode(int32_t code) {
    static constexpr int32_t kRates[7] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};
    if (code < 0 || code > 6) return 48000;
    return kRates[code];
}

bool chainActive() {
    const int16_t mode = TavroRecstr.mode;
    return procFrameSize > 0 && (mode == TAVROREC_CHAIN_MODE_MONO || mode == TAVROREC_CHAIN_MODE_STEREO);
}

}  // namespace chain
}  // namespace tavro
