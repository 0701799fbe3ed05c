// The stages as the chain drives them: calibration on micCalibstr, wind
// noise reduction through its opaque handle, the record stage on
// TavroRecordstr and the multiband compressor on mbcParam, each over the
// work frame; and the table of the stages that delay audio, with the
// restart each one owns. Kept in one place so the per-frame routines read as
// the chain's steps.
#include "chain/chain_state.h"
#include "common/sampling_rate.h"
#include "mbc/mbc_restart.h"
#include "miccal/miccal_restart.h"
#include "miccal/miccal_fused.h"
#include "record/record_fused.h"
#include "record/record_restart.h"
#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"
#include "tavrorec_windnr.h"
#include "windnr/windnr_restart.h"

namespace tavro {
namespace chain {

namespace {

constexpr int kWindNrRate = 48000;
constexpr int kWindNrBuffered = 1;
constexpr int32_t kMbcSetupRate = 48000;
constexpr int32_t kStereo = 2;
// The record stage's settings in every chain: low-cut, gain and clarity.
constexpr int16_t kRecordLowCut = 200;
constexpr int16_t kRecordGain = 6;
constexpr int16_t kRecordClarity = 0;
constexpr int16_t kPreBoosterOn = 1;

// One row per stage that delays audio: its bit, its idle flag and its restart.
struct DelayingStage {
    StageSet stage;
    bool StageRest::*idle;
    void (*restart)();
};
constexpr DelayingStage kDelayingStages[] = {
    {kCalib, &StageRest::calibIdle, [] { miccal::restartFilters(&micCalibstr); }},
    {kWindNr, &StageRest::windNrIdle, [] { windnr::restartInPlace(windNrHandle); }},
    {kRecord, &StageRest::recordIdle, [] { record::restartLookAheadAndFilters(); }},
    {kMbc, &StageRest::mbcIdle, [] { mbc::restartDelay(&mbcParam); }},
};

}  // namespace

void resumeStage(StageSet stage) {
    for (const DelayingStage &d : kDelayingStages) {
        if (d.stage == stage && stageRest.*d.idle) d.restart();
    }
}

void settleStages(StageSet ran) {
    for (const DelayingStage &d : kDelayingStages) stageRest.*d.idle = (ran & d.stage) == 0;
}

namespace stage {

void *windNrCreate() { return Velmira_WindNR_Init(kWindNrRate, kWindNrBuffered); }

void windNrRelease(void *handle) { Velmira_WindNR_Reset(handle); }

void mbcInit(int32_t level) {
    MBCInit(&mbcParam, kMbcSetupRate, kStereo);
    setNSLevel(&mbcParam, level);
}

void mbcConfig(int16_t code) {
    // The compressor takes the rate in Hz; a code outside 0..6 counts as 48 kHz.
    const int32_t rateHz = validRateCode(code) ? kRateOfCode[code] : kRateOfCode[kCode48000];
    MBCConfig(&mbcParam, rateHz, kStereo);
}

namespace {

void calibPrepare() {
    resumeStage(kCalib);
    // The stage's own setters are exported too. Whatever a host told the
    // stage directly, the chain's calibration filters the work frame and
    // never more than its 2 x N values; every other setting is left as the
    // stage holds it.
    if (micCalibstr.io != workFrame) MicCalibrationInOutConfig(&micCalibstr, workFrame);
    const int32_t frameValues = 2 * procFrameSize;
    if (micCalibstr.frameLength > frameValues) {
        MicCalibrationFrameLengthConfig(&micCalibstr, static_cast<int16_t>(frameValues));
    }
}

void recordPrepare() {
    resumeStage(kRecord);
    // The configuration repeats every frame and changes nothing unless the
    // code or N changed.
    TavroRecordConfigAll(&TavroRecordstr, workFrame, workFrame, TavroRecstr.samplingRate,
                         static_cast<int16_t>(2 * procFrameSize), TAVROREC_CHAIN_MODE_STEREO,
                         kRecordLowCut, kRecordGain, kRecordClarity);
}

}  // namespace

uint64_t fusedFrames = 0;

void calibExe() {
    calibPrepare();
    MicCalibrationExe(&micCalibstr);
}

void calibAndRecordExe() {
    // Each stage's restart and set-up touch that stage's state alone, so the
    // record stage's may come before the calibration's frame.
    calibPrepare();
    recordPrepare();
    record::HighPassSection hp;
    int32_t silent = 0;
    if (micCalibstr.io == TavroRecordstr.inBuffer && record::highPassAlone(&TavroRecordstr, procFrameSize, &hp) &&
        miccal::calibrateMirroredThenSection(&micCalibstr, procFrameSize, hp.coef, hp.stateL, hp.stateR, hp.frame,
                                             &silent)) {
        record::exeAfterHighPass(&TavroRecordstr, silent);
        ++fusedFrames;
    } else {
        MicCalibrationExe(&micCalibstr);
        TavroRecordExe(&TavroRecordstr, kPreBoosterOn);
    }
}

bool windNrExe() {
    // Only at 48 kHz with the switch exactly 1; after close the handle is
    // null and the frame goes on without it.
    if (windNrEnabled != 1 || TavroRecstr.samplingRate != kCode48000 || windNrHandle == nullptr) {
        return false;
    }
    resumeStage(kWindNr);
    auto *io = reinterpret_cast<short (*)[2]>(workFrame);
    Velmira_WindNR_Exe(windNrHandle, io, io, procFrameSize);
    return true;
}

void recordExe(bool forInterview) {
    recordPrepare();
    if (forInterview) {
        TavroRecordExeForInterview(&TavroRecordstr, kPreBoosterOn);
    } else {
        TavroRecordExe(&TavroRecordstr, kPreBoosterOn);
    }
}

bool mbcExe() {
    if (mbcParam.nsLevel < 1 || mbcParam.nsLevel > 4) return false;
    resumeStage(kMbc);
    MBCExe(&mbcParam, procFrameSize, workFrame);
    return true;
}

}  // namespace stage
}  // namespace chain
}  // namespace tavro
