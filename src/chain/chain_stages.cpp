// The stages as the chain drives them: wind noise reduction through its
// opaque handle, the multiband compressor on mbcParam, and the record
// stage's main gain stage. Kept in one place so the per-frame routines read
// as the chain's steps.
#include <cstring>

#include "chain/chain_state.h"
#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"
#include "tavrorec_windnr.h"

namespace tavro {
namespace chain {
namespace stage {

namespace {
constexpr int kWindNrRate = 48000;
constexpr int kWindNrBuffered = 1;
constexpr int32_t kMbcSetupRate = 48000;
constexpr int32_t kStereo = 2;
}  // namespace

void *windNrCreate() { return Velmira_WindNR_Init(kWindNrRate, kWindNrBuffered); }

void windNrRelease(void *handle) { Velmira_WindNR_Reset(handle); }

void windNrExe(void *handle, int16_t *frame, int32_t pairs) {
    auto *io = reinterpret_cast<short (*)[2]>(frame);
    Velmira_WindNR_Exe(handle, io, io, pairs);
}

void windNrRestart(void *handle) {
    // The handle is a cell holding the object's interface pointer; the object
    // is set up again in place (48 kHz, buffered), with no allocation.
    Velmira_WindNR_Interface *object = *static_cast<Velmira_WindNR_Interface **>(handle);
    if (object != nullptr) object->Init(kWindNrRate, VELMIRA_WINDNR_BUFFERED);
}

void mbcInit(int32_t level) {
    MBCInit(&mbcParam, kMbcSetupRate, kStereo);
    setNSLevel(&mbcParam, level);
}

void mbcConfig(int32_t rateHz) { MBCConfig(&mbcParam, rateHz, kStereo); }

bool mbcRuns() { return mbcParam.nsLevel >= 1 && mbcParam.nsLevel <= 4; }

void mbcExe(int16_t *frame, int32_t pairs) { MBCExe(&mbcParam, pairs, frame); }

void mbcClearDelay() {
    MbcParam &m = mbcParam;
    std::memset(m.inFrame, 0, sizeof m.inFrame);
    std::memset(m.outFrame, 0, sizeof m.outFrame);
    m.fillCount = 0;
    for (MbcChannel &ch : m.channel) {
        std::memset(ch.inHistory, 0, sizeof ch.inHistory);
        std::memset(ch.olaTail, 0, sizeof ch.olaTail);
    }
}

void recordClearDelay() {
    std::memset(para1.delayLine, 0, sizeof para1.delayLine);
    // The high-pass and the shelf ahead of the gain stages (state slots 1 and
    // 2, left and right) would otherwise ring the last audio they filtered
    // before the gap into the new frame.
    BiquadBlock *const filters[2] = {&iir32str, &iir32micCal};
    for (BiquadBlock *b : filters) {
        std::memset(b->state[1], 0, sizeof b->state[1]);
        std::memset(b->state[2], 0, sizeof b->state[2]);
    }
}

void calibExe() {
    // The filters' memory holds the audio of the last frame they filtered;
    // after frames without calibration it would ring into the new frame.
    // Restarting keeps the switch, the coefficients and the configuration.
    if (stageRest.calibIdle) MicCalibrationOnOffConfig(&micCalibstr, micCalibstr.enable);
    stageRest.calibIdle = false;
    // The stage's own setters are exported too. Whatever a host told the
    // stage directly, the chain's calibration filters the work frame and
    // never more than its 2 x N values; every other setting is left as the
    // stage holds it.
    if (micCalibstr.io != workFrame) MicCalibrationInOutConfig(&micCalibstr, workFrame);
    const int32_t frameValues = 2 * procFrameSize;
    if (micCalibstr.frameLength > frameValues) {
        MicCalibrationFrameLengthConfig(&micCalibstr, static_cast<int16_t>(frameValues));
    }
    MicCalibrationExe(&micCalibstr);
}

}  // namespace stage
}  // namespace chain
}  // namespace tavro
