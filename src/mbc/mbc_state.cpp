// The compressor's state block, its set-up and configuration.
#include <cstring>

#include "common/fixed_point.h"
#include "tavrorec_mbc.h"

extern "C" {

TAVROREC_EXPORT MbcParam mbcParam;

// Flat curves (gains 1.0 in Q13, limits 1.0 in Q14), empty histories and
// block buffers. Only the two channel records the state holds are set up,
// whatever numChannels says. The level and the transform handle are kept.
TAVROREC_EXPORT void MBCInit(MbcParam *state, int32_t samplingRate, int32_t numChannels) {
    state->samplingRate = samplingRate;
    state->numChannels = numChannels;
    state->fftSize = TAVROREC_MBC_FFT_SIZE;
    state->hopSize = TAVROREC_MBC_HOP_SIZE;
    state->fftOrder = 8;
    const int32_t records = tavro::clamp(numChannels, 0, int32_t{TAVROREC_MBC_MAX_CHANNELS});
    for (int32_t c = 0; c < records; ++c) {
        MbcChannel &ch = state->channel[c];
        std::memset(ch.inHistory, 0, sizeof ch.inHistory);
        std::memset(ch.olaTail, 0, sizeof ch.olaTail);
        for (int k = 0; k < 128; ++k) {
            ch.limitCurve[k] = tavro::kQ14One;
            ch.gainCurve[k] = tavro::kQ13One;
            ch.smoothGain[k] = tavro::kQ13One;
        }
        for (int k = 0; k < 256; ++k) ch.binGain[k] = tavro::kQ13One;
        std::memset(ch.spare, 0, sizeof ch.spare);
    }
    std::memset(state->inFrame, 0, sizeof state->inFrame);
    std::memset(state->outFrame, 0, sizeof state->outFrame);
    state->readPos = 0;
    state->fillCount = 0;
}

TAVROREC_EXPORT void MBCConfig(MbcParam *state, int32_t samplingRate, int32_t numChannels) {
    state->samplingRate = samplingRate;
    state->numChannels = numChannels;
}

TAVROREC_EXPORT void setNSLevel(MbcParam *state, int32_t level) { state->nsLevel = level; }

}  // extern "C"
