// Configuration of the recording chain. Each setter forwards a value to the
// stages only when it changes, so a host may repeat the whole configuration
// every block without resetting anything.
#include "chain/chain_state.h"
#include "common/fixed_point.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"

namespace tavro {
namespace chain {

void setProcFrameSize(int32_t n) {
    if (procFrameSize == n) return;
    procFrameSize = n;
    // The calibration stage filters exactly one processing frame: it follows
    // N at once, so it never runs over samples that are not part of the frame.
    MicCalibrationFrameLengthConfig(&micCalibstr, static_cast<int16_t>(2 * n));
}

}  // namespace chain
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT int32_t TavroRecMicCalibrationConfig(int on) {
    using namespace tavro::chain;
    // One 16-bit switch value decides both the polarity factor and the
    // calibration switch, so they always agree.
    const int16_t on16 = tavro::lo16(static_cast<int32_t>(on));
    micPolarityActive = (on16 != 0) ? micPolarity : static_cast<int16_t>(1);
    MicCalibrationOnOffConfig(&micCalibstr, on16);
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecWindNoiseReductionConfig(int on) {
    tavro::chain::windNrEnabled = on;
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecFrameLengthConfig(int16_t frameLength) {
    using namespace tavro::chain;
    if (frameLength != TavroRecstr.frameLength) {
        TavroRecstr.frameLength = frameLength;
        MicCalibrationFrameLengthConfig(&micCalibstr, static_cast<int16_t>(2 * procFrameSize));
    }
    // The per-frame routines set the record stage back to 2 x N before each
    // frame; the record stage makes its own change test.
    TavroRecordFrameLengthConfig(&TavroRecordstr, frameLength);
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecModeConfig(int16_t mode) {
    if (mode != TavroRecstr.mode) {
        TavroRecstr.mode = mode;
        // The work frame is always interleaved stereo.
        MicCalibrationChannelModeConfig(&micCalibstr, TAVROREC_CHAIN_MODE_STEREO);
    }
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecSamplingRateConfig(int16_t code) {
    using namespace tavro::chain;
    if (code != TavroRecstr.samplingRate) {
        TavroRecstr.samplingRate = code;
        MicCalibrationSamplingRateConfig(&micCalibstr, code);
    }
    TavroRecordSamplingRateConfig(&TavroRecordstr, code);
    // 8 kHz halves the processing frame until the next set-up.
    if (code == TAVROREC_CHAIN_CODE_8000) setProcFrameSize(TAVROREC_CHAIN_PROC_FRAME_8K);

    // Delay figure in the frame-length unit (two per sample period): the
    // front end's frame, 16 for a calibration FIR, 256 per unit of the wind
    // noise reduction switch; wrapping 32-bit arithmetic for any switch value.
    int32_t d = tavro::add32w(procFrameSize, 16 * calibFirPresent);
    d = tavro::add32w(d, tavro::mul32w(256, windNrEnabled));
    return tavro::mul32w(2, d);
}

TAVROREC_EXPORT int32_t TavroRecInOutConfig(int16_t *in, int16_t *out) {
    TavroRecstr.inBuffer = in;
    TavroRecstr.outBuffer = out;
    MicCalibrationInOutConfig(&micCalibstr, tavro::chain::workFrame);
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecConfigAll(int16_t code, int16_t frameLength, int16_t *in,
                                          int16_t *out, int16_t mode) {
    TavroRecSamplingRateConfig(code);
    TavroRecInOutConfig(in, out);
    TavroRecFrameLengthConfig(frameLength);
    TavroRecModeConfig(mode);
    tavro::chain::stage::mbcConfig(code);
    return 0;
}

}  // extern "C"
