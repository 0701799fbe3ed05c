// Set-up and close of the recording chain: resets the context and every
// stage, reads the three tuning words and creates the wind noise reduction
// object.
#include "chain/chain_state.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"

namespace {

// Word positions of the tuning words in the last biquad coefficient array
// (inside its coefficient set for code 7, which no rate selects).
constexpr int kWordPolarity = 37;
constexpr int kWordLowVolumeStep = 38;
constexpr int kWordNsLevel = 39;

}  // namespace

extern "C" {

TAVROREC_EXPORT int32_t TavroRecInit(
    int16_t firOnL, int16_t firTapsL, const int16_t *firCoefL,
    int16_t firOnR, int16_t firTapsR, const int16_t *firCoefR,
    int16_t iir1OnL, const int32_t *iir1CoefL, int16_t iir1OnR, const int32_t *iir1CoefR,
    int16_t iir2OnL, const int32_t *iir2CoefL, int16_t iir2OnR, const int32_t *iir2CoefR,
    int16_t iir3OnL, const int32_t *iir3CoefL, int16_t iir3OnR, const int32_t *iir3CoefR) {
    using namespace tavro::chain;

    // Context: positions at the start, configuration unset so that the first
    // configuration of each value counts as a change.
    TavroRecContext &c = TavroRecstr;
    c.frameOut = frameOutBuffer;
    c.frameIn = frameInBuffer;
    c.inBuffer = nullptr;
    c.outBuffer = nullptr;
    c.inPos = 0;
    c.outPos = 0;
    c.frameFill = 0;
    c.frameOutPos = 0;
    c.frameLength = -1;
    c.samplingRate = -1;
    c.mode = -1;

    // The front end back to its state at load: the frame buffers and the
    // work frame at rest (the first frame handed out is silence, and a
    // per-frame routine called at once works on silence, never on the
    // previous recording), every stage as set up, the settings at their
    // defaults. The object of the previous set-up is released first.
    if (windNrHandle != nullptr) stage::windNrRelease(windNrHandle);
    frontEnd = FrontEnd{};

    TavroRecordInit(&TavroRecordstr);
    MicCalibrationInit(&micCalibstr, firOnL, firTapsL, firCoefL, firOnR, firTapsR, firCoefR,
                       iir1OnL, iir1CoefL, iir1OnR, iir1CoefR, iir2OnL, iir2CoefL, iir2OnR,
                       iir2CoefR, iir3OnL, iir3CoefL, iir3OnR, iir3CoefR);

    // Without the last coefficient array the tuning words read as 0: no
    // inversion, low-volume step 0 (-5 dB), noise suppression off.
    const int32_t wordPolarity = iir3CoefR != nullptr ? iir3CoefR[kWordPolarity] : 0;
    const int32_t wordLowVolume = iir3CoefR != nullptr ? iir3CoefR[kWordLowVolumeStep] : 0;
    const int32_t wordNsLevel = iir3CoefR != nullptr ? iir3CoefR[kWordNsLevel] : 0;

    stage::mbcInit(wordNsLevel);

    // Gain step g in -10..8 selects g - 5 dB, any other word keeps the
    // default; the index is formed unsigned, so every 32-bit word is a valid
    // argument.
    const uint32_t step = static_cast<uint32_t>(wordLowVolume) + 10u;
    if (step < TAVROREC_LOW_VOLUME_STEPS) lowVolumeGain = lowVolumeGainTable[step];

    // Each set-up decides the polarity afresh; it becomes active through
    // TavroRecMicCalibrationConfig.
    if (wordPolarity == -1) micPolarity = -1;

    windNrEnabled = 1;
    frontEnd.windNrHandle = stage::windNrCreate();

    // N back to 512; the calibration stage follows any change of N at once.
    setProcFrameSize(TAVROREC_CHAIN_PROC_FRAME);

    calibFirPresent = (firOnL != 0 || firOnR != 0) ? 1 : 0;
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecClose(void) {
    using namespace tavro::chain;
    if (windNrHandle != nullptr) {
        stage::windNrRelease(windNrHandle);
        frontEnd.windNrHandle = nullptr;
    }
    return 0;
}

}  // extern "C"
