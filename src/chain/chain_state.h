// Private state of the recording chain front end and the helpers its
// sources share. Only the chain's own sources (and its tests) include this.
#ifndef TAVROREC_CHAIN_STATE_H
#define TAVROREC_CHAIN_STATE_H

#include <cstdint>

#include "chain/chain_inspect.h"
#include "tavrorec_chain.h"

namespace tavro {
namespace chain {

constexpr int kWorkFrameSize = 8192;
constexpr int32_t kDefaultLowVolumeGain = 9213;  // -5 dB, Q14

// Resume from rest: a stage that keeps delayed audio (or, for calibration,
// filter memory) is marked idle when a processed frame skips it or a bypass
// call passes audio around it; when it runs again while idle, that audio is
// cleared first, so it never hands out audio from before the gap.
struct StageRest {
    bool calibIdle = false;
    bool windNrIdle = false;
    bool recordIdle = false;
    bool mbcIdle = false;
};

// Everything the front end keeps besides the exported context, with its
// value at load. TavroRecInit assigns a fresh FrontEnd, which brings every
// buffer a per-frame routine reads to rest, before it sets up the stages.
struct FrontEnd {
    // Frame being gathered and last processed frame, in the host's layout
    // (mono or interleaved); room for a stereo frame of 1024 pairs.
    int16_t frameIn[TAVROREC_CHAIN_FRAME_BUFFER] = {};
    int16_t frameOut[TAVROREC_CHAIN_FRAME_BUFFER] = {};
    // Interleaved stereo frame (left, right) on which every stage runs in place.
    int16_t work[kWorkFrameSize] = {};
    int32_t windNrEnabled = 0;        // wind noise reduction runs only when exactly 1
    void *windNrHandle = nullptr;     // wind noise reduction object, or null
    int32_t procFrameSize = 0;        // N: pairs per processing frame (0 before set-up)
    int16_t calibFirPresent = 0;      // 1 when either calibration FIR was on at set-up
    int32_t lowVolumeGain = kDefaultLowVolumeGain;  // Q14 gain of the low-volume chain
    int16_t micPolarity = 1;          // configured sign of the right channel: 1 or -1
    int16_t micPolarityActive = 1;    // factor on every right input sample
    StageRest stageRest;
};
extern FrontEnd frontEnd;

// The members by name, as the chain's sources and tests use them (the
// wind noise reduction handle, read-only, in chain_inspect.h; set-up and
// close write it as frontEnd.windNrHandle).
inline int16_t (&frameInBuffer)[TAVROREC_CHAIN_FRAME_BUFFER] = frontEnd.frameIn;
inline int16_t (&frameOutBuffer)[TAVROREC_CHAIN_FRAME_BUFFER] = frontEnd.frameOut;
inline int16_t (&workFrame)[kWorkFrameSize] = frontEnd.work;
inline int32_t &windNrEnabled = frontEnd.windNrEnabled;
inline int32_t &procFrameSize = frontEnd.procFrameSize;
inline int16_t &calibFirPresent = frontEnd.calibFirPresent;
inline int32_t &lowVolumeGain = frontEnd.lowVolumeGain;
inline int16_t &micPolarity = frontEnd.micPolarity;
inline int16_t &micPolarityActive = frontEnd.micPolarityActive;
inline StageRest &stageRest = frontEnd.stageRest;

// Sets N; the calibration stage's frame length follows at once (2 x N).
void setProcFrameSize(int32_t n);

// True when the per-block and per-frame routines may run: set up (N > 0)
// and a mono or stereo channel mode.
bool chainActive();

// dst[k] = src[k] for k = 0..n-1 in rising k (nothing for n <= 0). Ranges
// that do not overlap (the host's block and the front end's buffers, unless
// a host points the context's frame buffers into its own block) take one
// block copy; overlapping ones keep the value-by-value order, which decides
// what such a copy leaves behind.
void copyRising(int16_t *dst, const int16_t *src, int32_t n);

// Widens frameIn into workFrame (mono feeds both channels; the right channel
// of a stereo frame is multiplied by micPolarityActive, saturated).
void widenFrame();
// Narrows workFrame into frameOut (mono output is the right channel).
void narrowFrame();

// One host block through the re-framing (processOn != 0) or around the
// chain (bypass), with the entry point's per-frame routine.
using FrameRoutine = int32_t (*)(int, int, int, int, int16_t, int16_t, int, int);
int32_t runBlock(FrameRoutine loop, int processOn);

// The delaying stages, one bit each; a StageSet names several.
using StageSet = unsigned;
constexpr StageSet kCalib = 1u << 0;
constexpr StageSet kWindNr = 1u << 1;
constexpr StageSet kRecord = 1u << 2;
constexpr StageSet kMbc = 1u << 3;
constexpr StageSet kNoStage = 0;

// Right before a delaying stage runs: if it was idle, its restart drops the
// audio it held from before the gap.
void resumeStage(StageSet stage);
// Once per processed frame or bypass call: the stages in `ran` ran on it,
// every other delaying stage is now idle.
void settleStages(StageSet ran);

// The stages as the chain drives them (chain_stages.cpp keeps the stages'
// own interfaces in one place). Each runs in place on the work frame.
namespace stage {
void *windNrCreate();             // a fresh object for 48 kHz buffered mode, or null
void windNrRelease(void *handle); // releases a non-null object
void mbcInit(int32_t level);      // set-up at 48 kHz stereo with this level
void mbcConfig(int16_t code);     // rate of a code for stereo processing
void calibExe();                  // calibration over the 2 x N values
// Calibration, then the standard record stage, for a code where nothing
// runs between them (neither 48 nor 8 kHz): a frame whose channels mirror
// each other and whose record filter is one section runs that section in
// the calibration's kernel; any other runs the two stages one by one.
void calibAndRecordExe();
// Frames calibAndRecordExe ran in one kernel (for tests).
extern uint64_t fusedFrames;
bool windNrExe();                 // wind noise reduction where it runs; true if it ran
void recordExe(bool forInterview);  // record-level control (fixed-gain pre-booster
                                    // for the interview chain)
bool mbcExe();                    // the compressor at levels 1..4; true if it ran
}  // namespace stage

}  // namespace chain
}  // namespace tavro

#endif
