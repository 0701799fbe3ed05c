// The interview chain, once per processing frame: widen, microphone
// calibration (not at 8 kHz), record-level control with the fixed-gain
// pre-booster, narrow. Wind noise reduction and the compressor do not run.
#include "chain/chain_state.h"
#include "tavrorec_miccal.h"

extern "C" {

TAVROREC_EXPORT int32_t TavroRecExeForInterviewLoop(int processOn, int, int, int, int16_t,
                                                    int16_t, int, int) {
    using namespace tavro::chain;
    if (processOn == 0 || !chainActive()) return 0;

    widenFrame();
    if (TavroRecstr.samplingRate != TAVROREC_CHAIN_CODE_8000) {
        stage::calibExe();
    } else {
        stageRest.calibIdle = true;
    }
    stageRest.windNrIdle = true;
    runRecordStage(true);
    stageRest.mbcIdle = true;
    narrowFrame();
    return 0;
}

}  // extern "C"
