// The record stage's state block, set-up and setters. Each setter forwards
// to the pre-booster only when its value changes, so a host may repeat the
// whole configuration every frame.
#include "tavrorec_record_stage.h"

namespace {
constexpr int kSetupFrameLength = 1024;
constexpr int kSetupRateCode = 1;
}  // namespace

extern "C" {

TAVROREC_EXPORT TavroRecordState TavroRecordstr;

TAVROREC_EXPORT int32_t TavroRecordInit(TavroRecordState *s) {
    s->inBuffer = nullptr;
    s->outBuffer = nullptr;
    // -1 makes the first configuration of each field count as a change.
    s->frameLength = -1;
    s->samplingRate = -1;
    s->mode = -1;
    s->gain = -1;
    s->spare = -1;
    // The look-ahead delay line starts out holding silence.
    s->prevSilent = 1;
    initRecPreBooster(kSetupFrameLength, kSetupRateCode, 0, 0, 0, &recpara, &para1, &para2,
                      &para3);
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecordInOutConfig(TavroRecordState *s, int16_t *in, int16_t *out) {
    s->inBuffer = in;
    s->outBuffer = out;
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecordFrameLengthConfig(TavroRecordState *s, int16_t frameLength) {
    if (frameLength != s->frameLength) {
        s->frameLength = frameLength;
        initRecPreBoosterLength(frameLength, &recpara, &para1, &para2, &para3);
    }
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecordModeConfig(TavroRecordState *s, int16_t mode) {
    if (mode != s->mode) s->mode = mode;
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecordSamplingRateConfig(TavroRecordState *s, int16_t code) {
    if (code != s->samplingRate) {
        s->samplingRate = code;
        initRecPreBoosterSamplingrate(code, &recpara, &para1, &para2, &para3);
    }
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecordLowCutConfig(TavroRecordState *, int16_t) { return 0; }

TAVROREC_EXPORT int32_t TavroRecordGainConfig(TavroRecordState *s, int16_t gain) {
    if (gain != s->gain) {
        s->gain = gain;
        initRecPreBoosterGain(gain, &recpara, &para1, &para2, &para3);
    }
    return 0;
}

TAVROREC_EXPORT int32_t TavroRecordClarityLevelConfig(TavroRecordState *, int16_t) { return 0; }

TAVROREC_EXPORT int32_t TavroRecordConfigAll(TavroRecordState *s, int16_t *in, int16_t *out,
                                             int16_t code, int16_t frameLength, int16_t mode,
                                             int16_t lowCut, int16_t gain, int16_t clarity) {
    TavroRecordInOutConfig(s, in, out);
    TavroRecordFrameLengthConfig(s, frameLength);
    TavroRecordModeConfig(s, mode);
    TavroRecordSamplingRateConfig(s, code);
    TavroRecordLowCutConfig(s, lowCut);
    TavroRecordGainConfig(s, gain);
    TavroRecordClarityLevelConfig(s, clarity);
    return 0;
}

}  // extern "C"
