// Widening of a gathered frame into the stereo work frame and narrowing of
// the processed work frame back into the host's layout.
#include "chain/chain_state.h"
#include "common/fixed_point.h"

namespace tavro {
namespace chain {

void widenFrame() {
    const int32_t n = procFrameSize;
    const int16_t *in = TavroRecstr.frameIn;
    if (TavroRecstr.mode == TAVROREC_CHAIN_MODE_MONO) {
        // The mono signal feeds both channels.
        for (int32_t k = 0; k < n; ++k) {
            workFrame[2 * k] = in[k];
            workFrame[2 * k + 1] = in[k];
        }
    } else if (TavroRecstr.mode == TAVROREC_CHAIN_MODE_STEREO) {
        // Right channel times the polarity factor, saturated: an inverted
        // -32768 becomes 32767 instead of staying negative.
        const int16_t polarity = micPolarityActive;
        for (int32_t k = 0; k < n; ++k) {
            workFrame[2 * k] = in[2 * k];
            workFrame[2 * k + 1] = sat16(mul16(in[2 * k + 1], polarity));
        }
    }
}

void narrowFrame() {
    const int32_t n = procFrameSize;
    int16_t *out = TavroRecstr.frameOut;
    if (TavroRecstr.mode == TAVROREC_CHAIN_MODE_MONO) {
        // Mono output is the processed right channel.
        for (int32_t k = 0; k < n; ++k) out[k] = workFrame[2 * k + 1];
    } else if (TavroRecstr.mode == TAVROREC_CHAIN_MODE_STEREO) {
        for (int32_t k = 0; k < 2 * n; ++k) out[k] = workFrame[k];
    }
}

}  // namespace chain
}  // namespace tavro
