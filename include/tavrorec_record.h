/* Record level control: level measurement (frame peak, peak in dB, RMS power
 * in dB), the per-stage DRC record with its set-up, the shared gain tables,
 * the long-term level checks, the RMS-power-based DRC with its pre-boosting
 * wrappers, and the peak-driven gain stages (simplified DRC, peak-value DRC,
 * compressor). All gain stages work in place on interleaved stereo int16
 * frames, one gain for both channels, updated once per stereo pair.
 *
 * The pre-booster and the record stage that drive these stages are declared
 * in tavrorec_record_stage.h, included at the end of this header. */
#ifndef TAVROREC_RECORD_H
#define TAVROREC_RECORD_H

#include <stdint.h>

#include "tavrorec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------- level primitives */

/* Level that cannot be measured: -90 dB (integer part -90, fraction 0). */
#define TAVROREC_SILENCE_DB_Q16 (-5898240)

/* Q15 log2 of the mantissa 1 + i/128, minus one: round(32768 log2(1 + i/128)) - 32768. */
TAVROREC_EXPORT extern const int16_t gsLogTab[128];

/* Largest magnitude among the first count values (|-32768| counts as 32767);
 * 0 when count < 1. */
TAVROREC_EXPORT int16_t detectPeakVal(const int16_t *samples, int count);

/* Level of the low 16 bits of x (unsigned) relative to 32768, in dB, plus
 * 0.5 dB. Writes the integer part (floored) and the Q15 fraction (0..32767);
 * returns the Q16 value. x with zero low bits: -90, 0, -5898240. */
TAVROREC_EXPORT int32_t getLog10(int32_t x, int16_t *intPart, int16_t *fracPart);

/* RMS power of count interleaved values (taken as stereo pairs, the larger
 * magnitude of each pair, the right one on a tie) in dB relative to full
 * scale, computed in single precision with a double-precision log10.
 * Integer part and Q15 fraction truncated towards zero; returns Q16.
 * Silence (count < 1 or all zero): -90, 0, -5898240. */
TAVROREC_EXPORT int32_t getRMSPowerFpOp(const int16_t *samples, int count, int16_t *intPart,
                                        int16_t *fracPart);

/* ------------------------------------------------------ DRC record, tables */

/* Largest frame of a gain stage, in int16 values of both channels. */
#define TAVROREC_DRC_MAX_FRAME 8192
/* Slots of the long-term peak history ring (the peak check's longest window). */
#define TAVROREC_DRC_HISTORY 256
/* Sampling-rate codes 0..6. */
#define TAVROREC_DRC_RATE_CODES 7

/* The state of one gain stage. */
typedef struct DynamicRangeControlParameter {
    int32_t samplingRate;     /* rate code last given; not read by processing */
    int32_t gainState;        /* smoothed gain: upper 16 bits applied, lower 16 the fraction */
    int16_t frameLength;      /* int16 values per frame, as last configured */
    int16_t delayLine[TAVROREC_DRC_MAX_FRAME]; /* previous (scaled) frame of the RMS-power DRC */
    int16_t simpleRiseCoef;   /* Q15 step of the simplified DRC, rising gain */
    int16_t simpleFallCoef;   /* Q15 step of the simplified DRC, falling gain */
    int16_t drcRiseCoef;      /* base rise step of the RMS-power / peak-value DRC (used >> 1) */
    int16_t drcFallCoef;      /* base fall step of those DRCs (used * 4) */
    int16_t levelHistory[TAVROREC_DRC_HISTORY]; /* ring of per-frame peaks */
    int16_t historyIndex;     /* slot the next frame writes */
    int16_t longTermLevel;    /* smoothed (RMS path) or plain (peak path) window maximum */
    int16_t rmsWindowLength;  /* window of the RMS path's long-term check, in frames */
} DynamicRangeControlParameter;

/* Initial drcRiseCoef, drcFallCoef per rate code: drcRateCoefTable[code][0]
 * is the rise, [code][1] the fall coefficient. */
TAVROREC_EXPORT extern const int16_t drcRateCoefTable[TAVROREC_DRC_RATE_CODES][2];
/* Q11 gain of +k dB, k = 0..24. */
TAVROREC_EXPORT extern const int16_t boostGainTable[25];
/* Q15 gain of -k dB, k = 0..30 (entry 0 is 32767), then 0 as entry 31. */
TAVROREC_EXPORT extern const int16_t cutGainTable[32];

/* Whole record set up for a rate code (a code outside 0..6 loads the
 * coefficients of code 1 and is stored as given). gain: no effect. 0. */
TAVROREC_EXPORT int32_t initDynamicRangeControlParameter(DynamicRangeControlParameter *p,
                                                         int code, int16_t frameLength,
                                                         int16_t gain);
/* Stores frameLength. 0. */
TAVROREC_EXPORT int32_t initDynamicRangeControlLength(DynamicRangeControlParameter *p,
                                                      int16_t frameLength);
/* Stores the code, clears the simple coefficients, reloads drcRiseCoef and
 * drcFallCoef (code 1's for a code outside 0..6). */
TAVROREC_EXPORT void initDynamicRangeControlSamplingrate(DynamicRangeControlParameter *p,
                                                         int code);
/* No effect. 0. */
TAVROREC_EXPORT int32_t closeDynamicRangeControlParameter(DynamicRangeControlParameter *p);

/* ------------------------------------------------------ long-term checks */

/* Writes peak into the ring (window clamped to 1..128), smooths the window
 * maximum into *level in single precision and returns the level class 1, 3,
 * 5, 7, 9 or 11 (the drcLevelCurves row). history: TAVROREC_DRC_HISTORY slots. */
TAVROREC_EXPORT int32_t CheckRecLevelLongtermDetecForRMSDRC(int16_t *history, int16_t *index,
                                                            int windowLength, int16_t *level,
                                                            int16_t peak);
/* Writes peak into the ring (window clamped to 1..256) and stores the window
 * maximum in *out. Returns 0, the peak path's curve row. */
TAVROREC_EXPORT int32_t CheckRecLevelLongtermDetecForPeakValDRC(int16_t *history, int16_t *index,
                                                                int windowLength, int16_t *out,
                                                                int16_t peak);

/* ------------------------------------------------------- RMS-power DRC */

/* Gain curves in whole dB by RMS level (entry j: j - 90 dBFS), one row per
 * level class; row 0 is the peak path's, row 3 the interview path's. Rows
 * 2, 4, 6, 8 and 10 are zero. */
TAVROREC_EXPORT extern const int16_t drcLevelCurves[12][92];

/* For the gain stages below: count is the number of int16 values of both
 * channels; a count above 8192 or below 2 leaves frame and state untouched,
 * an odd count uses count - 1 values. All return 0. */

/* One frame: input gain (Q15), RMS-indexed curve target limited by the
 * peak, smoothed gain applied (times 0.717, Q11) to the previous frame held
 * in delay (count values); the scaled input replaces it. */
TAVROREC_EXPORT int32_t RMSPowerBasedDynamicRangeControl(int16_t *samples, int16_t *delay,
                                                         int count, int16_t inputGain,
                                                         const int16_t *curve, int16_t rise,
                                                         int16_t fall, int32_t *gainState);
/* Long-term check, then the RMS-power DRC on the class's curve. */
TAVROREC_EXPORT int32_t RMSPowBasedRecPreBoosting(int16_t *samples, int count, int unused,
                                                  DynamicRangeControlParameter *p);
/* The RMS-power DRC on the fixed +6 dB curve (row 3); the long-term fields
 * stay as they are. */
TAVROREC_EXPORT int32_t RMSPowBasedRecPreBoostingFixGain(int16_t *samples, int count, int unused,
                                                         DynamicRangeControlParameter *p);

/* ------------------------------------------------------- peak-driven stages */

/* Piecewise-linear Q11 gain curves over the frame peak, 64 points (point i
 * at a peak of i * 32768 / 63). */
TAVROREC_EXPORT extern const int16_t simpleDrcCurves[4][64];

/* Peak limiter / make-up stage on curve row (0..3; any other row leaves
 * frame and gain untouched). The step coefficient ramps from 0 by 33 per
 * pair up to rise / fall. */
TAVROREC_EXPORT int32_t SimplifiedPeakValDRC(int16_t *samples, int count, int16_t unused, int row,
                                             int16_t rise, int16_t fall, int32_t *gainState);
/* Peak-indexed curve target limited by the peak, gain applied in Q12, no
 * delay. The delay argument is not used. */
TAVROREC_EXPORT int32_t PeakValBasedDynamicRangeControl(int16_t *samples, int16_t *unusedDelay,
                                                        int count, int16_t inputGain,
                                                        const int16_t *curve, int16_t rise,
                                                        int16_t fall, int32_t *gainState);
/* Peak check over 120 frames, then the peak-value DRC on curve row 0. */
TAVROREC_EXPORT int32_t PeakValBasedRecPreBoosting(int16_t *samples, int count, int unused,
                                                   DynamicRangeControlParameter *p);
/* Threshold (whole dB) and ratio peak compressor, gain in Q15; reduction is
 * the Q15 fraction of the overshoot removed (0, 32767 or negative: limiter
 * on the fine peak level). Reductions beyond 30 dB mute. */
TAVROREC_EXPORT int32_t PeakValCompressor(int16_t *samples, int count, int16_t inputGain,
                                          int threshold, int16_t reduction, int16_t rise,
                                          int16_t fall, int32_t *gainState);

#ifdef __cplusplus
}
#endif

/* The pre-booster and the record stage. */
#if defined(__has_include)
#if __has_include("tavrorec_record_stage.h")
#include "tavrorec_record_stage.h"
#endif
#endif

#endif
