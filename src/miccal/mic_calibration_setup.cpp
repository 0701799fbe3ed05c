// Set-up of the microphone calibration stage: FIR and biquad sections per
// channel, coefficients chosen per sampling-rate code. FIR tables are held
// by reference (the host keeps them alive); biquad sets are copied.
#include <cstring>

#include "tavrorec_miccal.h"

extern "C" {

// The functions here never refer to this instance; they work on whichever state the caller passes.
TAVROREC_EXPORT MicCalibState micCalibstr;

namespace {

bool firLengthValid(int16_t taps) { return taps >= 1 && taps <= TAVROREC_FIR_MAX_TAPS; }

void firChannelInit(MicCalibState *s, int ch, int16_t on, int16_t taps, const int16_t *coef) {
    // A length the kernel cannot run, or no coefficient table, leaves this
    // channel's FIR off.
    s->firOn[ch] = firLengthValid(taps) && coef != nullptr ? on : 0;
    s->fir[ch].taps = taps;
    s->fir[ch].coefTable = coef;
    if (taps > 0) {
        const int n = taps < TAVROREC_FIR_MAX_TAPS ? taps : TAVROREC_FIR_MAX_TAPS;
        std::memset(s->fir[ch].history, 0, sizeof(int16_t) * static_cast<size_t>(n));
    }
}

void iirChannelInit(MicCalibState *s, int section, int ch, int16_t on, const int32_t *coef) {
    BiquadBlock &block = s->iir[section][ch];
    // No coefficient array: the channel's section is off, its sets zero.
    s->iirOn[section][ch] = coef != nullptr ? on : 0;
    if (coef != nullptr) std::memcpy(block.coef, coef, sizeof block.coef);
    else std::memset(block.coef, 0, sizeof block.coef);
    std::memset(block.state[0], 0, sizeof block.state[0]);
}

}  // namespace

TAVROREC_EXPORT int32_t MicCalibrationFirInit(MicCalibState *s,
    int16_t onL, int16_t tapsL, const int16_t *coefL,
    int16_t onR, int16_t tapsR, const int16_t *coefR) {
    firChannelInit(s, 0, onL, tapsL, coefL);
    firChannelInit(s, 1, onR, tapsR, coefR);
    return 0;
}

TAVROREC_EXPORT int32_t MicCalibrationIIRInit(MicCalibState *s, int16_t section,
    int16_t onL, const int32_t *coefL, int16_t onR, const int32_t *coefR) {
    if (section < 0 || section > 2) return 0;
    iirChannelInit(s, section, 0, onL, coefL);
    iirChannelInit(s, section, 1, onR, coefR);
    return 0;
}

TAVROREC_EXPORT int32_t MicCalibrationInit(MicCalibState *s,
    int16_t firOnL, int16_t firTapsL, const int16_t *firCoefL,
    int16_t firOnR, int16_t firTapsR, const int16_t *firCoefR,
    int16_t iir1OnL, const int32_t *iir1CoefL, int16_t iir1OnR, const int32_t *iir1CoefR,
    int16_t iir2OnL, const int32_t *iir2CoefL, int16_t iir2OnR, const int32_t *iir2CoefR,
    int16_t iir3OnL, const int32_t *iir3CoefL, int16_t iir3OnR, const int32_t *iir3CoefR) {
    // Length 0 and mode 0 keep MicCalibrationExe idle although enable ends up 1: the host must
    // configure the frame after this call, not before. The io pointer is left as it was.
    MicCalibrationSamplingRateConfig(s, 0);
    MicCalibrationFrameLengthConfig(s, 0);
    MicCalibrationChannelModeConfig(s, 0);
    MicCalibrationFirInit(s, firOnL, firTapsL, firCoefL, firOnR, firTapsR, firCoefR);
    MicCalibrationIIRInit(s, 0, iir1OnL, iir1CoefL, iir1OnR, iir1CoefR);
    MicCalibrationIIRInit(s, 1, iir2OnL, iir2CoefL, iir2OnR, iir2CoefR);
    MicCalibrationIIRInit(s, 2, iir3OnL, iir3CoefL, iir3OnR, iir3CoefR);
    s->enable = 1;
    return 0;
}

}  // extern "C"
