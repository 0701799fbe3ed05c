/* Record level control, frame side: the pre-booster (100 Hz high-pass,
 * high-shelf and a chain of three gain stages over one interleaved stereo
 * frame) and the record stage that brings the caller's frame layout into a
 * stereo work frame, runs the pre-booster over it and keeps digital silence
 * silent. */
#ifndef TAVROREC_RECORD_STAGE_H
#define TAVROREC_RECORD_STAGE_H

#include <stdint.h>

#include "tavrorec_export.h"
#include "tavrorec_log.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ pre-booster */

/* Largest frame the pre-booster and the record stage accept, in int16
 * values of both channels (the capacity of the look-ahead delay line). */
#define TAVROREC_RECORD_MAX_FRAME 8192

/* Pre-booster configuration. */
typedef struct RecPreBoosterParameter {
    int32_t samplingRate;          /* rate code 0..6; selects the filters */
    int16_t frameLength;           /* int16 values per frame, as last configured */
    int16_t *iirFilterBuffer;      /* -> _gsSBIIRFiltertBuffer (not read by processing) */
    int32_t *fixedOpErrorCompen;   /* -> _glSBFixedOpErrorCompen (not read by processing) */
    const int32_t *firstOrderHpCoef; /* 7 first-order high-pass triplets (not read by processing) */
} RecPreBoosterParameter;

TAVROREC_EXPORT extern RecPreBoosterParameter recpara;
/* Gain stages: main DRC, -3 dBFS limiter, +6 dB make-up stage. */
TAVROREC_EXPORT extern DynamicRangeControlParameter para1;
TAVROREC_EXPORT extern DynamicRangeControlParameter para2;
TAVROREC_EXPORT extern DynamicRangeControlParameter para3;
/* Filter states: slot 1 left, slot 2 right; iir32str the high-pass,
 * iir32micCal the high-shelf. */
TAVROREC_EXPORT extern BiquadBlock iir32str;
TAVROREC_EXPORT extern BiquadBlock iir32micCal;

/* Zero-initialised scratch areas, kept for hosts that address them. */
#define TAVROREC_PREBOOST_SCRATCH 64
TAVROREC_EXPORT extern int16_t _gsSBIIRFiltertBuffer[TAVROREC_PREBOOST_SCRATCH];
TAVROREC_EXPORT extern int32_t _glSBFixedOpErrorCompen[TAVROREC_PREBOOST_SCRATCH];
TAVROREC_EXPORT extern int16_t gsPeakValHistory[TAVROREC_PREBOOST_SCRATCH];
TAVROREC_EXPORT extern int16_t gsRMSPowerHistory[TAVROREC_PREBOOST_SCRATCH];

/* Filter coefficients, Q30: b0, b1, b2, -a1, -a2.
 * 100 Hz Butterworth high-pass per rate. */
TAVROREC_EXPORT extern const int32_t fCoeff_48k[5];
TAVROREC_EXPORT extern const int32_t fCoeff_44k[5];
TAVROREC_EXPORT extern const int32_t fCoeff_32k[5];
TAVROREC_EXPORT extern const int32_t fCoeff_24k[5];
TAVROREC_EXPORT extern const int32_t fCoeff_22k[5];
TAVROREC_EXPORT extern const int32_t fCoeff_16k[5];
TAVROREC_EXPORT extern const int32_t fCoeff_8k[5];
/* High-shelf, -6 dB above about 4 kHz (22.05 kHz and above). */
TAVROREC_EXPORT extern const int32_t fCoeff_48k2[5];
TAVROREC_EXPORT extern const int32_t fCoeff_44k2[5];
TAVROREC_EXPORT extern const int32_t fCoeff_32k2[5];
TAVROREC_EXPORT extern const int32_t fCoeff_24k2[5];
TAVROREC_EXPORT extern const int32_t fCoeff_22k2[5];
/* Peaking cut, -6 dB near 6 to 7.4 kHz (not used by processing). */
TAVROREC_EXPORT extern const int32_t fCoeff_48k3[5];
TAVROREC_EXPORT extern const int32_t fCoeff_44k3[5];
TAVROREC_EXPORT extern const int32_t fCoeff_32k3[5];
TAVROREC_EXPORT extern const int32_t fCoeff_24k3[5];
TAVROREC_EXPORT extern const int32_t fCoeff_22k3[5];

/* Set-up. rate: code 0..6 or the rate in Hz (invalid: a diagnostic line,
 * then 44.1 kHz). Clears the filter states, initialises the gain stages. */
TAVROREC_EXPORT int32_t initRecPreBooster(int frameLength, int rate, int unused0, int unused1,
                                          int unused2, RecPreBoosterParameter *rp,
                                          DynamicRangeControlParameter *p1,
                                          DynamicRangeControlParameter *p2,
                                          DynamicRangeControlParameter *p3);
TAVROREC_EXPORT int32_t initRecPreBoosterLength(int frameLength, RecPreBoosterParameter *rp,
                                                DynamicRangeControlParameter *p1,
                                                DynamicRangeControlParameter *p2,
                                                DynamicRangeControlParameter *p3);
TAVROREC_EXPORT int32_t initRecPreBoosterSamplingrate(int rate, RecPreBoosterParameter *rp,
                                                      DynamicRangeControlParameter *p1,
                                                      DynamicRangeControlParameter *p2,
                                                      DynamicRangeControlParameter *p3);
/* No effect. */
TAVROREC_EXPORT int32_t initRecPreBoosterGain(int gain, RecPreBoosterParameter *rp,
                                              DynamicRangeControlParameter *p1,
                                              DynamicRangeControlParameter *p2,
                                              DynamicRangeControlParameter *p3);
/* Releases the caller's heap block (if not null) with free. */
TAVROREC_EXPORT int32_t closeRecPreBooster(void *heapBlock, DynamicRangeControlParameter *p1,
                                           DynamicRangeControlParameter *p2,
                                           DynamicRangeControlParameter *p3);
/* One interleaved stereo frame in place; count: int16 values of both
 * channels, 2..8192 (odd: the last value is left alone; outside: nothing
 * happens). mode 100: RMS-power level chain, -100: peak-value chain,
 * other: filters only. */
TAVROREC_EXPORT int32_t exeRecPreBooster(int16_t *samples, int count, int unused, int mode,
                                         RecPreBoosterParameter *rp,
                                         DynamicRangeControlParameter *p1,
                                         DynamicRangeControlParameter *p2,
                                         DynamicRangeControlParameter *p3);
/* As exeRecPreBooster with the high-pass only and the fixed +6 dB curve. */
TAVROREC_EXPORT int32_t exeRecPreBoosterFixGain(int16_t *samples, int count, int unused, int mode,
                                                RecPreBoosterParameter *rp,
                                                DynamicRangeControlParameter *p1,
                                                DynamicRangeControlParameter *p2,
                                                DynamicRangeControlParameter *p3);

/* ----------------------------------------------------------- record stage */

/* Frame layouts of the record stage. */
#define TAVROREC_RECORD_MODE_COPY   0 /* copied through */
#define TAVROREC_RECORD_MODE_MONO   1 /* L / 2 samples */
#define TAVROREC_RECORD_MODE_STEREO 2 /* L interleaved values, left first */
#define TAVROREC_RECORD_MODE_PLANAR 3 /* L / 2 left, then L / 2 right */

typedef struct TavroRecordState {
    int16_t *inBuffer;
    int16_t *outBuffer;      /* may equal inBuffer */
    int16_t frameLength;     /* L: two per sample period */
    int16_t samplingRate;    /* rate code */
    int16_t mode;            /* frame layout */
    int16_t gain;            /* last gain given */
    int16_t spare;
    int16_t work[TAVROREC_RECORD_MAX_FRAME]; /* interleaved stereo work frame */
    int16_t prevSilent;      /* 1: the previous processed input frame was all zero */
} TavroRecordState;

TAVROREC_EXPORT extern TavroRecordState TavroRecordstr;

TAVROREC_EXPORT int32_t TavroRecordInit(TavroRecordState *s);
TAVROREC_EXPORT int32_t TavroRecordInOutConfig(TavroRecordState *s, int16_t *in, int16_t *out);
TAVROREC_EXPORT int32_t TavroRecordFrameLengthConfig(TavroRecordState *s, int16_t frameLength);
TAVROREC_EXPORT int32_t TavroRecordModeConfig(TavroRecordState *s, int16_t mode);
TAVROREC_EXPORT int32_t TavroRecordSamplingRateConfig(TavroRecordState *s, int16_t code);
TAVROREC_EXPORT int32_t TavroRecordLowCutConfig(TavroRecordState *s, int16_t value);
TAVROREC_EXPORT int32_t TavroRecordGainConfig(TavroRecordState *s, int16_t gain);
TAVROREC_EXPORT int32_t TavroRecordClarityLevelConfig(TavroRecordState *s, int16_t level);
TAVROREC_EXPORT int32_t TavroRecordConfigAll(TavroRecordState *s, int16_t *in, int16_t *out,
                                             int16_t code, int16_t frameLength, int16_t mode,
                                             int16_t lowCut, int16_t gain, int16_t clarity);
/* One frame through the adaptive pre-booster (preBoostOn != 0). Returns 0,
 * or -1 when the frame length is below 1 or above 8192. */
TAVROREC_EXPORT int32_t TavroRecordExe(TavroRecordState *s, int preBoostOn);
/* As TavroRecordExe with the fixed-gain pre-booster. */
TAVROREC_EXPORT int32_t TavroRecordExeForInterview(TavroRecordState *s, int preBoostOn);
/* 1 if n < 1 or x[0 .. n-1] are all zero, else 0. */
TAVROREC_EXPORT int32_t Is_All_Zero(const int16_t *x, int n);

#ifdef __cplusplus
}
#endif

#endif
