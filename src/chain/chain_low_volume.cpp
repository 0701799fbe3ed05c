// The low-volume chain, once per processing frame: widen, one fixed Q14
// gain chosen at set-up, narrow. No other stage runs.
#include <cstdint>

#include "chain/chain_kernels.h"
#include "chain/chain_state.h"
#include "common/fixed_point.h"

extern "C" {

TAVROREC_EXPORT int32_t TavroRecExeLowVolumeLoop(int processOn, int, int, int, int16_t,
                                                 int16_t, int, int) {
    using namespace tavro::chain;
    if (processOn == 0 || !chainActive()) return 0;

    widenFrame();
    const int32_t gain = lowVolumeGain;
    if (gain != tavro::kQ14One) {
        // v x gain >> 14 (Q14), saturated: a loud sample above 0 dB clips
        // instead of flipping sign.
        // The gain is the default or an entry of the step table (set-up
        // writes nothing else), 2914..23143: it fits in 16 bits, so the
        // product of two 16-bit values is formed in 32 bits.
        const int32_t values = 2 * procFrameSize;
        kernels::kernels().gainQ14(workFrame, values, static_cast<int16_t>(gain));
    }
    // No delaying stage runs here.
    settleStages(kNoStage);
    narrowFrame();
    return 0;
}

}  // extern "C"
