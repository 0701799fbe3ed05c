// The standard chain, once per processing frame: widen, microphone
// calibration, wind noise reduction (48 kHz, switch exactly 1), record-level
// control with the adaptive pre-booster, multiband compressor (levels 1 to 4),
// narrow.
#include "chain/chain_state.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"

namespace tavro {
namespace chain {

// Record-level control over the work frame, in place, stereo; the
// configuration repeats every frame and changes nothing unless the code or N
// changed. forInterview selects the fixed-gain pre-booster.
void runRecordStage(bool forInterview) {
    if (stageRest.recordIdle) stage::recordClearDelay();
    stageRest.recordIdle = false;
    TavroRecordConfigAll(&TavroRecordstr, workFrame, workFrame, TavroRecstr.samplingRate,
                         static_cast<int16_t>(2 * procFrameSize), TAVROREC_CHAIN_MODE_STEREO,
                         200, 6, 0);
    if (forInterview) {
        TavroRecordExeForInterview(&TavroRecordstr, 1);
    } else {
        TavroRecordExe(&TavroRecordstr, 1);
    }
}

}  // namespace chain
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT int32_t TavroRecExeLoop(int processOn, int, int, int, int16_t, int16_t, int,
                                        int) {
    using namespace tavro::chain;
    if (processOn == 0 || !chainActive()) return 0;
    const int16_t code = TavroRecstr.samplingRate;

    widenFrame();

    bool windNrRan = false;
    if (code != TAVROREC_CHAIN_CODE_8000) {
        stage::calibExe();
        // After close the handle is null: the frame goes on without it.
        if (windNrEnabled == 1 && code == 0 && windNrHandle != nullptr) {
            if (stageRest.windNrIdle) stage::windNrRestart(windNrHandle);
            stage::windNrExe(windNrHandle, workFrame, procFrameSize);
            windNrRan = true;
        }
    } else {
        stageRest.calibIdle = true;
    }
    stageRest.windNrIdle = !windNrRan;

    runRecordStage(false);

    if (stage::mbcRuns()) {
        if (stageRest.mbcIdle) stage::mbcClearDelay();
        stage::mbcExe(workFrame, procFrameSize);
        stageRest.mbcIdle = false;
    } else {
        stageRest.mbcIdle = true;
    }

    narrowFrame();
    return 0;
}

}  // extern "C"
