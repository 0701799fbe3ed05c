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
        const int32_t values = 2 * procFrameSize;
        if (gain >= INT16_MIN && gain <= INT16_MAX) {
            // Every gain of the table fits in 16 bits: the product of two
            // 16-bit values never leaves 32 bits, so it is formed there.
            tavro::simd::kernelFor(kernels::kGainQ14)(workFrame, values, static_cast<int16_t>(gain));
        } else {
            for (int32_t k = 0; k < values; ++k) {
                workFrame[k] = tavro::sat16(tavro::mulShr32(workFrame[k], gain, 14));
            }
        }
    }
    // No delaying stage runs here.
    settleStages(kNoStage);
    narrowFrame();
    return 0;
}

}  // extern "C"
