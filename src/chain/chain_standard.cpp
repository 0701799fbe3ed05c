// The standard chain, once per processing frame: widen, microphone
// calibration, wind noise reduction (48 kHz, switch exactly 1), record-level
// control with the adaptive pre-booster, multiband compressor (levels 1 to 4),
// narrow.
#include "chain/chain_state.h"
#include "common/sampling_rate.h"

extern "C" {

TAVROREC_EXPORT int32_t TavroRecExeLoop(int processOn, int, int, int, int16_t, int16_t, int,
                                        int) {
    using namespace tavro::chain;
    if (processOn == 0 || !chainActive()) return 0;

    widenFrame();
    StageSet ran;
    // Wind noise reduction runs at 48 kHz only, between the calibration and
    // the record stage; at 8 kHz neither it nor the calibration runs.
    const int16_t code = TavroRecstr.samplingRate;
    if (code == tavro::kCode48000) {
        stage::calibExe();
        ran = kCalib | kRecord;
        if (stage::windNrExe()) ran |= kWindNr;
        stage::recordExe(false);
    } else if (code != TAVROREC_CHAIN_CODE_8000) {
        // Nothing runs between the two here: they may share a kernel.
        stage::calibAndRecordExe();
        ran = kCalib | kRecord;
    } else {
        stage::recordExe(false);
        ran = kRecord;
    }
    if (stage::mbcExe()) ran |= kMbc;
    settleStages(ran);
    narrowFrame();
    return 0;
}

}  // extern "C"
