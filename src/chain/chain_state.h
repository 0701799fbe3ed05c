// Private state of the recording chain front end and the helpers its
// sources share. Only the chain's own sources (and its tests) include this.
#ifndef TAVROREC_CHAIN_STATE_H
#define TAVROREC_CHAIN_STATE_H

#include <cstdint>

#include "tavrorec_chain.h"

namespace tavro {
namespace chain {

// Frame being gathered and last processed frame, in the host's layout
// (mono or interleaved); room for a stereo frame of 1024 pairs.
extern int16_t frameInBuffer[TAVROREC_CHAIN_FRAME_BUFFER];
extern int16_t frameOutBuffer[TAVROREC_CHAIN_FRAME_BUFFER];
// Interleaved stereo frame (left, right) on which every stage runs in place.
constexpr int kWorkFrameSize = 8192;
extern int16_t workFrame[kWorkFrameSize];

extern int32_t windNrEnabled;   // wind noise reduction runs only when exactly 1
extern void *windNrHandle;      // wind noise reduction object, or null
extern int32_t procFrameSize;   // N: pairs per processing frame (0 before set-up)
extern int16_t calibFirPresent; // 1 when either calibration FIR was on at set-up
extern int32_t lowVolumeGain;   // Q14 gain of the low-volume chain
extern int16_t micPolarity;     // configured sign of the right channel: 1 or -1
extern int16_t micPolarityActive; // factor on every right input sample

// Resume from rest: a stage that keeps delayed audio (or, for calibration,
// filter memory) is marked idle when a processed frame skips it or a bypass
// call passes audio around it; when it runs again while idle, that audio is
// cleared first, so it never hands out audio from before the gap.
struct StageRest {
    bool windNrIdle;
    bool mbcIdle;
    bool recordIdle;
    bool calibIdle;
};
extern StageRest stageRest;

// Rate in Hz of a sampling-rate code; 48000 for a code outside 0..6.
int32_t rateOfCode(int32_t code);

// Sets N; the calibration stage's frame length follows at once (2 x N).
void setProcFrameSize(int32_t n);

// True when the per-block and per-frame routines may run: set up (N > 0)
// and a mono or stereo channel mode.
bool chainActive();

// Widens frameIn into workFrame (mono feeds both channels; the right channel
// of a stereo frame is multiplied by micPolarityActive, saturated).
void widenFrame();
// Narrows workFrame into frameOut (mono output is the right channel).
void narrowFrame();

// Record-level control over the work frame (stereo, 2 x N values); the
// interview chain uses the fixed-gain pre-booster.
void runRecordStage(bool forInterview);

// Marks every delaying stage idle (a bypass call passed audio around them).
void markStagesBypassed();

// Steps 1 to 4 of every per-block entry point, with the chain's per-frame
// routine.
using FrameRoutine = int32_t (*)(int, int, int, int, int16_t, int16_t, int, int);
int32_t runBlock(FrameRoutine loop, int processOn, int a1, int a2, int a3, int16_t a4,
                 int16_t a5, int a6, int a7);

// The stages as the chain drives them (chain_stages.cpp keeps the stages'
// own interfaces in one place).
namespace stage {
void *windNrCreate();             // a fresh object for 48 kHz buffered mode, or null
void windNrRelease(void *handle); // releases a non-null object
void windNrExe(void *handle, int16_t *frame, int32_t pairs);
void windNrRestart(void *handle); // back to its set-up state, in place
void mbcInit(int32_t level);      // set-up at 48 kHz stereo with this level
void mbcConfig(int32_t rateHz);   // rate for stereo processing
bool mbcRuns();                   // level 1..4
void mbcExe(int16_t *frame, int32_t pairs);
void mbcClearDelay();             // drops the block and overlap audio it holds
void recordClearDelay();          // drops the main DRC's look-ahead audio
void calibExe();                  // calibration over the work frame, from rest after a gap
}  // namespace stage

}  // namespace chain
}  // namespace tavro

#endif
