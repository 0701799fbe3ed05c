// The interview chain, once per processing frame: widen, microphone
// calibration (not at 8 kHz), record-level control with the fixed-gain
// pre-booster, narrow. Wind noise reduction and the compressor do not run.
#include "chain/chain_state.h"

extern "C" {

TAVROREC_EXPORT int32_t TavroRecExeForInterviewLoop(int processOn, int, int, int, int16_t,
                                                    int16_t, int, int) {
    using namespace tavro::chain;
    if (processOn == 0 || !chainActive()) return 0;

    widenFrame();
    StageSet ran = kNoStage;
    if (TavroRecstr.samplingRate != TAVROREC_CHAIN_CODE_8000) {
        stage::calibExe();
        ran |= kCalib;
    }
    stage::recordExe(true);
    ran |= kRecord;
    settleStages(ran);
    narrowFrame();
    return 0;
}

}  // extern "C"
