/* Recording chain front end: set-up, configuration, re-framing of the
 * host's blocks into processing frames, and the three chains (standard,
 * interview, low volume) that run the stages over each frame in place.
 *
 * There is one chain per process: every function works on global state.
 * Typical order: TavroRecInit, TavroRecConfigAll (or the single setters),
 * optionally TavroRecMicCalibrationConfig / TavroRecWindNoiseReductionConfig,
 * then one TavroRecExe* call per captured block, TavroRecClose at the end. */
#ifndef TAVROREC_CHAIN_H
#define TAVROREC_CHAIN_H

#include <stdint.h>

#include "tavrorec_export.h"
#include "tavrorec_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sampling-rate codes: 0 = 48000 Hz, 1 = 44100, 2 = 32000, 3 = 24000,
 * 4 = 22050, 5 = 16000, 6 = 8000 (code 6 halves the processing frame). */
#define TAVROREC_CHAIN_CODE_8000 6

/* Channel modes of the host's blocks: 0 chain off, 1 mono, 2 interleaved
 * stereo (left first). */
#define TAVROREC_CHAIN_MODE_OFF 0
#define TAVROREC_CHAIN_MODE_MONO 1
#define TAVROREC_CHAIN_MODE_STEREO 2

/* Capacity of the front end's frame buffers, in int16 values. */
#define TAVROREC_CHAIN_FRAME_BUFFER 2048
/* Processing frame: 512 pairs, 256 once code 6 has been configured. */
#define TAVROREC_CHAIN_PROC_FRAME    512
#define TAVROREC_CHAIN_PROC_FRAME_8K 256

/* The chain context. Frame lengths count two per sample period: a block of
 * frameLength carries frameLength / 2 samples per channel. */
typedef struct TavroRecContext {
    int16_t *inBuffer;    /* host's input block */
    int16_t *outBuffer;   /* host's output block (may equal inBuffer) */
    int16_t frameLength;  /* host's block length; -1 after TavroRecInit */
    int16_t samplingRate; /* rate code; -1 after TavroRecInit */
    int16_t mode;         /* channel mode; -1 after TavroRecInit */
    int16_t *frameIn;     /* frame being gathered (host layout) */
    int16_t *frameOut;    /* last processed frame (host layout) */
    int16_t inPos;        /* values of the current host block consumed */
    int16_t outPos;       /* values of the current host block written */
    int16_t frameFill;    /* values gathered in frameIn */
    int16_t frameOutPos;  /* next value of frameOut to hand out */
} TavroRecContext;

TAVROREC_EXPORT extern TavroRecContext TavroRecstr;

/* Q14 gains of the low-volume chain, -15 dB to +3 dB in 1 dB steps
 * (entry 15 is 0 dB). */
#define TAVROREC_LOW_VOLUME_STEPS 19
TAVROREC_EXPORT extern const int32_t lowVolumeGainTable[TAVROREC_LOW_VOLUME_STEPS];

/* Set-up of the whole chain. Per microphone: one FIR (switch, length 1..512,
 * Q14 coefficient table with one row per rate code, held by reference) and
 * three biquad sections (switch, 40 Q30 words: eight sets b0, b1, b2, -a1,
 * -a2, copied). Words 37, 38 and 39 of iir3CoefR are tuning words:
 * right-microphone polarity (-1 inverts), low-volume gain step (-10..8,
 * g - 5 dB; anything else -5 dB) and noise-suppression level (1..4 run the
 * multiband compressor). A NULL coefficient table or array turns that
 * filter off whatever its switch says (nothing is read through it); with
 * iir3CoefR NULL the three tuning words read as 0. Creates the wind noise
 * reduction object. Returns 0. */
TAVROREC_EXPORT int32_t TavroRecInit(
    int16_t firOnL, int16_t firTapsL, const int16_t *firCoefL,
    int16_t firOnR, int16_t firTapsR, const int16_t *firCoefR,
    int16_t iir1OnL, const int32_t *iir1CoefL, int16_t iir1OnR, const int32_t *iir1CoefR,
    int16_t iir2OnL, const int32_t *iir2CoefL, int16_t iir2OnR, const int32_t *iir2CoefR,
    int16_t iir3OnL, const int32_t *iir3CoefL, int16_t iir3OnR, const int32_t *iir3CoefR);

/* Calibration switch (nonzero on, as a 16-bit value); while on, the right
 * channel is multiplied by the configured polarity. Restarts the calibration
 * filters from rest. Returns 0. */
TAVROREC_EXPORT int32_t TavroRecMicCalibrationConfig(int on);
/* Wind noise reduction switch: runs only when exactly 1, at code 0. Returns 0. */
TAVROREC_EXPORT int32_t TavroRecWindNoiseReductionConfig(int on);
/* Host block length (two per sample period). Returns 0. */
TAVROREC_EXPORT int32_t TavroRecFrameLengthConfig(int16_t frameLength);
/* Channel mode 0, 1 or 2. Returns 0. */
TAVROREC_EXPORT int32_t TavroRecModeConfig(int16_t mode);
/* Sampling-rate code 0..6. Returns the front end's delay figure
 * 2 x (N + 16 x calibFirPresent + 256 x windNrEnabled), 32-bit wrapping. */
TAVROREC_EXPORT int32_t TavroRecSamplingRateConfig(int16_t code);
/* Host buffers, read and written by the TavroRecExe* calls (while either is
 * NULL, those calls and recBuffering read and write nothing). Returns 0. */
TAVROREC_EXPORT int32_t TavroRecInOutConfig(int16_t *in, int16_t *out);
/* Rate, buffers, block length and mode in one call, then the multiband
 * compressor's rate. Returns 0 (not the delay figure). */
TAVROREC_EXPORT int32_t TavroRecConfigAll(int16_t code, int16_t frameLength, int16_t *in,
                                          int16_t *out, int16_t mode);
/* Releases the wind noise reduction object. Returns 0. */
TAVROREC_EXPORT int32_t TavroRecClose(void);

/* Per-block entry points: processOn nonzero runs the chain over the block
 * (one processing frame of delay), zero copies the block through. The
 * other seven arguments are accepted and not used. All return 0, and read
 * and write nothing, leaving every state as it was, before set-up, with a
 * channel mode other than 1 or 2, with a NULL input or output buffer, or
 * with a frame length below 2. A stage that holds delayed audio (wind
 * noise reduction, the multiband compressor, the record stage's look-ahead)
 * or filter memory (microphone calibration) starts again from rest when it
 * runs after frames without it or after a bypass call, so it never hands
 * out audio from before the gap. */
TAVROREC_EXPORT int32_t TavroRecExe(int processOn, int a1, int a2, int a3, int16_t a4,
                                    int16_t a5, int a6, int a7);
TAVROREC_EXPORT int32_t TavroRecExeForInterview(int processOn, int a1, int a2, int a3,
                                                int16_t a4, int16_t a5, int a6, int a7);
TAVROREC_EXPORT int32_t TavroRecExeLowVolume(int processOn, int a1, int a2, int a3,
                                             int16_t a4, int16_t a5, int a6, int a7);

/* Re-framing step of the per-block entry points: moves values between the
 * host's block and the frame buffers; 1 when a frame must be processed now. */
TAVROREC_EXPORT int32_t recBuffering(void);

/* Per-frame routines of the three chains (called by the entry points above):
 * frameIn -> frameOut through the work frame. Return 0. */
TAVROREC_EXPORT int32_t TavroRecExeLoop(int processOn, int a1, int a2, int a3, int16_t a4,
                                        int16_t a5, int a6, int a7);
TAVROREC_EXPORT int32_t TavroRecExeForInterviewLoop(int processOn, int a1, int a2, int a3,
                                                    int16_t a4, int16_t a5, int a6, int a7);
TAVROREC_EXPORT int32_t TavroRecExeLowVolumeLoop(int processOn, int a1, int a2, int a3,
                                                 int16_t a4, int16_t a5, int a6, int a7);

#ifdef __cplusplus
}
#endif

#endif
