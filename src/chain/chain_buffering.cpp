// Re-framing: the host hands blocks of any length, the stages need frames
// of N pairs. Each host value goes into the frame being gathered and its
// position in the host's block receives the value at the same frame position
// of the previously processed frame, so the front end adds exactly one frame
// of delay whatever the block length.
#include <cstring>

#include "chain/chain_state.h"

namespace {

// The host's block can be read and written: both buffers configured.
bool hostBuffersSet() { return TavroRecstr.inBuffer != nullptr && TavroRecstr.outBuffer != nullptr; }

// Values in the current host block: mode x (frameLength / 2), as int16.
int32_t blockValues() {
    const int32_t half = TavroRecstr.frameLength / 2;
    return static_cast<int16_t>(half * TavroRecstr.mode);
}

}  // namespace

namespace tavro {
namespace chain {

int32_t runBlock(FrameRoutine loop, int processOn) {
    TavroRecContext &c = TavroRecstr;
    // Not set up, chain off, a mode the frame buffers cannot hold, or no
    // host buffer: nothing is read or written, every state stays as it is.
    if (!chainActive() || !hostBuffersSet()) return 0;
    const int32_t half = c.frameLength / 2;

    if (processOn != 0) {
        // The block positions count from 0 in every processing call, also
        // for a block that holds no whole pair (nothing is read or written
        // then): the context never keeps an earlier block's counts.
        const int32_t total = blockValues();
        c.inPos = 0;
        c.outPos = 0;
        while (c.inPos < total) {
            if (recBuffering() == 1) loop(processOn, 0, 0, 0, 0, 0, 0, 0);
        }
        return 0;
    }

    // An empty or negative block passes nothing.
    if (half <= 0) return 0;

    // Bypass: the block is copied through with no delay; the frame buffers
    // and positions stay as they are.
    const size_t values = static_cast<size_t>(half) * static_cast<size_t>(c.mode);
    if (c.inBuffer != c.outBuffer) {
        std::memmove(c.outBuffer, c.inBuffer, values * sizeof(int16_t));
    }
    // Every delaying stage was passed by.
    settleStages(kNoStage);
    return 0;
}

}  // namespace chain
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT int32_t recBuffering(void) {
    using namespace tavro::chain;
    TavroRecContext &c = TavroRecstr;
    if (!chainActive() || !hostBuffersSet()) return 0;

    const int32_t total = blockValues();
    const int32_t frame = procFrameSize * c.mode;  // F, at most 1024
    int32_t i = c.inPos;
    int32_t o = c.outPos;
    int32_t f = c.frameFill;
    int32_t p = c.frameOutPos;
    const int16_t *in = c.inBuffer;
    int16_t *out = c.outBuffer;
    int32_t ready = 0;

    if (total - i < frame - f) {
        // The rest of the block does not complete the frame.
        if (i < total) {
            copyRising(c.frameIn + f, in + i, total - i);
            f += total - i;
            i = total;
        }
        if (o < i) {
            copyRising(out + o, c.frameOut + p, i - o);
            p += i - o;
            o = i;
        }
    } else {
        // The frame is completed (or already holds F or more values after a
        // change of size): it must be processed now.
        if (f < frame) {
            copyRising(c.frameIn + f, in + i, frame - f);
            i += frame - f;
            f = frame;
        }
        if (o < i) {
            copyRising(out + o, c.frameOut + p, i - o);
            o = i;
        }
        p = 0;
        f = 0;
        ready = 1;
    }
    c.inPos = static_cast<int16_t>(i);
    c.outPos = static_cast<int16_t>(o);
    c.frameFill = static_cast<int16_t>(f);
    c.frameOutPos = static_cast<int16_t>(p);
    return ready;
}

TAVROREC_EXPORT int32_t TavroRecExe(int processOn, int, int, int, int16_t, int16_t, int, int) {
    return tavro::chain::runBlock(TavroRecExeLoop, processOn);
}

TAVROREC_EXPORT int32_t TavroRecExeForInterview(int processOn, int, int, int, int16_t, int16_t,
                                                int, int) {
    return tavro::chain::runBlock(TavroRecExeForInterviewLoop, processOn);
}

TAVROREC_EXPORT int32_t TavroRecExeLowVolume(int processOn, int, int, int, int16_t, int16_t,
                                             int, int) {
    return tavro::chain::runBlock(TavroRecExeLowVolumeLoop, processOn);
}

}  // extern "C"
