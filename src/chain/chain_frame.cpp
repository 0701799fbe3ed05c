// Widening of a gathered frame into the stereo work frame and narrowing of
// the processed work frame back into the host's layout.
#include <cstdint>
#include <cstring>

#include "chain/chain_kernels.h"
#include "chain/chain_state.h"
#include "common/fixed_point.h"

namespace tavro {
namespace chain {

namespace {

// True when n values from a and n values from b share no byte.
bool disjoint(const int16_t *a, const int16_t *b, int32_t n) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(int16_t);
    return x + bytes <= y || y + bytes <= x;
}

}  // namespace

void copyRising(int16_t *dst, const int16_t *src, int32_t n) {
    if (n <= 0) return;
    if (disjoint(dst, src, n)) {
        std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(int16_t));
        return;
    }
    for (int32_t k = 0; k < n; ++k) dst[k] = src[k];
}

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
        if (polarity == 1) {
            // Times 1 is the value itself: the frame as it is.
            copyRising(workFrame, in, 2 * n);
        } else if (polarity == -1 && disjoint(workFrame, in, 2 * n)) {
            kernels::kernels().negateRight(workFrame, in, n);
        } else {
            for (int32_t k = 0; k < n; ++k) {
                workFrame[2 * k] = in[2 * k];
                workFrame[2 * k + 1] = sat16(mul16(in[2 * k + 1], polarity));
            }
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
        copyRising(out, workFrame, 2 * n);
    }
}

}  // namespace chain
}  // namespace tavro
