// The wrappers of the stage entry points the chain calls (the binary is
// linked with -Wl,--wrap for each): the library's function runs first,
// unchanged, then the frame it left is shown to the sink, if any.
#include "stage_tap.h"

#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"
#include "tavrorec_windnr.h"

namespace tavrorec_tool {
namespace {
StageSink *gSink = nullptr;
}  // namespace

void setStageSink(StageSink *sink) { gSink = sink; }

}  // namespace tavrorec_tool

using tavrorec_tool::TappedStage;
using tavrorec_tool::gSink;

extern "C" {

// The library's own functions, as the linker names them under --wrap.
int32_t __real_MicCalibrationExe(MicCalibState *s);
void __real_Velmira_WindNR_Exe(void *handle, short (*out)[2], short (*in)[2], int numSamples);
int32_t __real_TavroRecordExe(TavroRecordState *s, int preBoostOn);
int32_t __real_TavroRecordExeForInterview(TavroRecordState *s, int preBoostOn);
void __real_MBCExe(MbcParam *state, int32_t nFrames, int16_t *buf);

// Frame lengths count two values per pair.
int32_t __wrap_MicCalibrationExe(MicCalibState *s) {
    const int32_t r = __real_MicCalibrationExe(s);
    if (gSink && s && s->io) gSink->afterStage(TappedStage::Calibration, s->io, s->frameLength / 2);
    return r;
}

void __wrap_Velmira_WindNR_Exe(void *handle, short (*out)[2], short (*in)[2], int numSamples) {
    __real_Velmira_WindNR_Exe(handle, out, in, numSamples);
    if (gSink && handle && out) gSink->afterStage(TappedStage::Wind, &out[0][0], numSamples);
}

int32_t __wrap_TavroRecordExe(TavroRecordState *s, int preBoostOn) {
    const int32_t r = __real_TavroRecordExe(s, preBoostOn);
    if (gSink && s && s->outBuffer) gSink->afterStage(TappedStage::Record, s->outBuffer, s->frameLength / 2);
    return r;
}

int32_t __wrap_TavroRecordExeForInterview(TavroRecordState *s, int preBoostOn) {
    const int32_t r = __real_TavroRecordExeForInterview(s, preBoostOn);
    if (gSink && s && s->outBuffer) gSink->afterStage(TappedStage::Record, s->outBuffer, s->frameLength / 2);
    return r;
}

void __wrap_MBCExe(MbcParam *state, int32_t nFrames, int16_t *buf) {
    __real_MBCExe(state, nFrames, buf);
    if (gSink && state && buf) gSink->afterStage(TappedStage::Mbc, buf, nFrames);
}

}  // extern "C"
