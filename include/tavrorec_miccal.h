/* Microphone calibration: the in-place filter kernels (biquad with error
 * feedback, FIR with history) and the calibration stage that runs one FIR
 * and three biquad sections per microphone. */
#ifndef TAVROREC_MICCAL_H
#define TAVROREC_MICCAL_H

#include <stdint.h>

#include "tavrorec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Biquad coefficient set, Q30: b0, b1, b2, -a1, -a2. */
#define TAVROREC_BQ_COEFS 5
/* Biquad state slot: x[n-1]*64, x[n-2]*64, y[n-1] and y[n-2] in feedback
 * form (upper accumulator word * 4), lower accumulator word (error feedback). */
#define TAVROREC_BQ_STATE 5
/* Longest calibration FIR. */
#define TAVROREC_FIR_MAX_TAPS 512

/* Three independent state slots and one coefficient set per sampling-rate
 * code 0..7 (55 words). A zeroed slot is the rest state. */
typedef struct BiquadBlock {
    int32_t state[3][TAVROREC_BQ_STATE];
    int32_t coef[8][TAVROREC_BQ_COEFS];
} BiquadBlock;

/* One channel's calibration FIR. */
typedef struct MicCalFir {
    int16_t taps;                 /* K, 1..512 */
    const int16_t *coefTable;     /* caller's table: K Q14 values per rate code */
    int16_t history[TAVROREC_FIR_MAX_TAPS]; /* last K-1 inputs, oldest first */
} MicCalFir;

/* State of the calibration stage. Index [0] is the left channel, [1] the right. */
typedef struct MicCalibState {
    int16_t *io;            /* buffer filtered in place */
    int16_t frameLength;    /* two per sample period */
    int16_t samplingRate;   /* code 0..6 */
    int16_t channelMode;    /* 0 idle, 1 mono, 2 interleaved stereo */
    int16_t enable;         /* 0 off, other on */
    int16_t firOn[2];       /* 1 = on */
    MicCalFir fir[2];
    int16_t iirOn[3][2];    /* per section and channel, 1 = on */
    BiquadBlock iir[3][2];
} MicCalibState;

TAVROREC_EXPORT extern MicCalibState micCalibstr;

/* Biquad over n samples at x[0], x[2], ... in place (one channel of an
 * interleaved buffer). x: samples; coef: Q30; 64-bit accumulation, output
 * acc >> 36 saturated, the dropped low word fed back into the next sample. */
TAVROREC_EXPORT void Mevo_BQ_narrow_sh2sh(int16_t *x, int n, const int32_t *coef, int32_t *state);
/* As above on a contiguous buffer x[0], x[1], ... */
TAVROREC_EXPORT void Mevo_BQ_narrow_sh2sh_m(int16_t *x, int n, const int32_t *coef, int32_t *state);
/* Direct-form FIR over n samples at x[0], x[2], ... in place. h: K Q14
 * coefficients, newest first; history: K-1 previous inputs, oldest first. */
TAVROREC_EXPORT void FIRFilterExe(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
/* As above on a contiguous buffer. */
TAVROREC_EXPORT void FIRFilterExe_m(int16_t *x, int n, int K, const int16_t *h, int16_t *history);

/* Set-up of the stage. A FIR table or biquad array that is NULL, like a
 * FIR length outside 1..512, leaves that filter of that channel off
 * whatever its switch (a NULL biquad array gives zero coefficient sets);
 * nothing is read through it. */
TAVROREC_EXPORT int32_t MicCalibrationInit(MicCalibState *s,
    int16_t firOnL, int16_t firTapsL, const int16_t *firCoefL,
    int16_t firOnR, int16_t firTapsR, const int16_t *firCoefR,
    int16_t iir1OnL, const int32_t *iir1CoefL, int16_t iir1OnR, const int32_t *iir1CoefR,
    int16_t iir2OnL, const int32_t *iir2CoefL, int16_t iir2OnR, const int32_t *iir2CoefR,
    int16_t iir3OnL, const int32_t *iir3CoefL, int16_t iir3OnR, const int32_t *iir3CoefR);
TAVROREC_EXPORT int32_t MicCalibrationFirInit(MicCalibState *s,
    int16_t onL, int16_t tapsL, const int16_t *coefL,
    int16_t onR, int16_t tapsR, const int16_t *coefR);
TAVROREC_EXPORT int32_t MicCalibrationIIRInit(MicCalibState *s, int16_t section,
    int16_t onL, const int32_t *coefL, int16_t onR, const int32_t *coefR);
TAVROREC_EXPORT int32_t MicCalibrationOnOffConfig(MicCalibState *s, int16_t on);
TAVROREC_EXPORT int32_t MicCalibrationSamplingRateConfig(MicCalibState *s, int16_t code);
TAVROREC_EXPORT int32_t MicCalibrationFrameLengthConfig(MicCalibState *s, int16_t length);
TAVROREC_EXPORT int32_t MicCalibrationChannelModeConfig(MicCalibState *s, int16_t mode);
TAVROREC_EXPORT int32_t MicCalibrationInOutConfig(MicCalibState *s, int16_t *io);
TAVROREC_EXPORT int32_t MicCalibrationConfigAll(MicCalibState *s, int16_t code, int16_t length,
                                                int16_t mode, int16_t *io);
TAVROREC_EXPORT int32_t MicCalibrationExe(MicCalibState *s);

#ifdef __cplusplus
}
#endif

#endif
