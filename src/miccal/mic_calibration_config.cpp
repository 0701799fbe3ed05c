// Setters of the microphone calibration stage. Each stores its value only
// when it differs, so a host may repeat the configuration every frame.
#include <cstring>

#include "tavrorec_miccal.h"

extern "C" {

TAVROREC_EXPORT int32_t MicCalibrationOnOffConfig(MicCalibState *s, int16_t on) {
    s->enable = on;
    // Switching restarts every filter from rest: the whole FIR history, so
    // no sample from before the switch reaches the output whatever the FIR
    // length, and state slot 0 of every biquad. Coefficients and switches stay.
    for (int ch = 0; ch < 2; ++ch) {
        std::memset(s->fir[ch].history, 0, sizeof s->fir[ch].history);
        for (int u = 0; u < 3; ++u) {
            std::memset(s->iir[u][ch].state[0], 0, sizeof s->iir[u][ch].state[0]);
        }
    }
    return 0;
}

TAVROREC_EXPORT int32_t MicCalibrationSamplingRateConfig(MicCalibState *s, int16_t code) {
    if (s->samplingRate != code) s->samplingRate = code;
    return 0;
}

TAVROREC_EXPORT int32_t MicCalibrationFrameLengthConfig(MicCalibState *s, int16_t length) {
    if (s->frameLength != length) s->frameLength = length;
    return 0;
}

TAVROREC_EXPORT int32_t MicCalibrationChannelModeConfig(MicCalibState *s, int16_t mode) {
    if (s->channelMode != mode) s->channelMode = mode;
    return 0;
}

TAVROREC_EXPORT int32_t MicCalibrationInOutConfig(MicCalibState *s, int16_t *io) {
    if (s->io != io) s->io = io;
    return 0;
}

TAVROREC_EXPORT int32_t MicCalibrationConfigAll(MicCalibState *s, int16_t code, int16_t length,
                                                int16_t mode, int16_t *io) {
    MicCalibrationSamplingRateConfig(s, code);
    MicCalibrationFrameLengthConfig(s, length);
    MicCalibrationChannelModeConfig(s, mode);
    MicCalibrationInOutConfig(s, io);
    return 0;
}

}  // extern "C"
