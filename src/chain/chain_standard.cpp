// The standard chain, once per processing frame: widen, microphone
// calibration, wind noise reduction (48 kHz, switch exactly 1), record-level
// control with the adaptive pre-booster, multiband compressor (levels 1 to 4),
// narrow.
#include "chain/chain_state.h"

extern "C" {

TAVROREC_EXPORT int32_t TavroRecExeLoop(int processOn, int, int, int, int16_t, int16_t, int,
                                        int) {
    using namespace tavro::chain;
    if (processOn == 0 || !chainActive()) return 0;

    widenFrame();
    StageSet ran = kNoStage;
    // At 8 kHz neither calibration nor wind noise reduction runs.
    if (TavroRecstr.samplingRate != TAVROREC_CHAIN_CODE_8000 && stage::calibAndRecordExe()) {
        ran |= kCalib | kRecord;
    } else {
        if (TavroRecstr.samplingRate != TAVROREC_CHAIN_CODE_8000) {
            stage::calibExe();
            ran |= kCalib;
            if (stage::windNrExe()) ran |= kWindNr;
        }
        stage::recordExe(false);
        ran |= kRecord;
    }
    if (stage::mbcExe()) ran |= kMbc;
    settleStages(ran);
    narrowFrame();
    return 0;
}

}  // extern "C"
