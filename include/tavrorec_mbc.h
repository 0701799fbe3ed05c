/* Multiband compressor: a short-time Fourier transform engine (256-point
 * frames, hop 128, delay 384 sample frames) that applies one Q13 gain per
 * frequency bin from a static curve, attenuates near-silent bins at one of
 * four noise-suppression levels and smooths the gains per bin, linked
 * across the two channels. */
#ifndef TAVROREC_MBC_H
#define TAVROREC_MBC_H

#include <stdint.h>

#include "tavrorec_export.h"
#include "tavrorec_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVROREC_MBC_FFT_SIZE 256
#define TAVROREC_MBC_HOP_SIZE 128
#define TAVROREC_MBC_MAX_CHANNELS 2

/* One channel's spectra, histories and curves. */
typedef struct MbcChannel {
    int32_t specRe[256];     /* windowed frame, then real parts of the bins */
    int32_t specIm[256];     /* imaginary parts of the bins */
    int16_t magnitude[256];  /* about |X[k]| / 256 */
    int16_t inHistory[128];  /* previous hop of this channel's input */
    int16_t olaTail[128];    /* overlap-add tail */
    int16_t limitCurve[128]; /* limit per bin, Q14 */
    int16_t gainCurve[128];  /* static gain per bin, Q13 */
    int16_t smoothGain[128]; /* smoothed gain per bin, Q13 */
    int16_t binGain[256];    /* gain applied to each bin, Q13 */
    int16_t spare[128];
} MbcChannel;

/* State block of the compressor. */
typedef struct MbcParam {
    int32_t samplingRate;  /* Hz, maps frequencies to bins for the tuning entries */
    int32_t numChannels;   /* interleaved channels, 1 or 2 */
    int32_t frameLength;   /* sample frames of the block in process */
    int16_t *ioBuffer;     /* block in process */
    int16_t fftSize;       /* 256 */
    int16_t hopSize;       /* 128 */
    int32_t fftOrder;      /* 8 */
    MbcChannel channel[TAVROREC_MBC_MAX_CHANNELS];
    FftComplex32 fftBuf[256];
    FftHandle fftHandle;
    int32_t bitRevTable[256];
    int16_t inFrame[512];  /* interleaved block being gathered */
    int16_t outFrame[512]; /* processed block being played out */
    int32_t readPos;       /* samples of the caller's buffer consumed in this call */
    int32_t fillCount;     /* samples held in inFrame */
    int32_t nsLevel;       /* noise-suppression level 0..4 */
} MbcParam;

TAVROREC_EXPORT extern MbcParam mbcParam;

/* Q14 limits for -24..0 dB and Q13 gains for -12..+12 dB, 1 dB steps. */
TAVROREC_EXPORT extern const int16_t limitDbTable[25];
TAVROREC_EXPORT extern const int16_t gainDbTable[25];
/* Analysis and synthesis window, Q15, power-complementary at the hop. */
TAVROREC_EXPORT extern const int16_t mbcWindow[256];
/* Per-bin smoothing coefficients, Q15: 400 + 5k at index k. */
TAVROREC_EXPORT extern const int16_t riseCoef[256];
TAVROREC_EXPORT extern const int16_t fallCoef[256];

/* Set-up: configuration, flat curves, empty buffers (at most two channel
 * records). The level and the transform handle are not touched. */
TAVROREC_EXPORT void MBCInit(MbcParam *state, int32_t samplingRate, int32_t numChannels);
/* Stores the rate and the channel count, nothing else. */
TAVROREC_EXPORT void MBCConfig(MbcParam *state, int32_t samplingRate, int32_t numChannels);
/* Noise-suppression level: 1..4 attenuate near-silent bins, others do not. */
TAVROREC_EXPORT void setNSLevel(MbcParam *state, int32_t level);
/* Multiplies a triangular band (gainDb at freqHz, 1.0 at bandwidthHz / 2
 * away) into every channel's gain curve; values saturate at 32767. */
TAVROREC_EXPORT void setGain(MbcParam *state, int32_t freqHz, int32_t bandwidthHz, int32_t gainDb);
/* Lowers every channel's limit curve to a triangular notch. */
TAVROREC_EXPORT void setLimit(MbcParam *state, int32_t freqHz, int32_t bandwidthHz, int32_t limitDb);

/* Processes nFrames interleaved sample frames of buf in place; the output
 * is the processed input delayed by 384 frames. Nothing unless numChannels
 * is 1 or 2. */
TAVROREC_EXPORT void MBCExe(MbcParam *state, int32_t nFrames, int16_t *buf);
/* Moves samples between io and the two block buffers (counts in interleaved
 * samples); returns 1 when inFrame has just been completed, else 0. */
TAVROREC_EXPORT int32_t preBuffering(MbcParam *state, int16_t *io, int16_t *inFrame,
                                     int16_t *outFrame, int32_t total, int32_t blockLen);
/* Runs the transform engine over the whole hops of one interleaved block
 * of frameLen sample frames, in place. */
TAVROREC_EXPORT void MBCExeCore(MbcParam *state, int32_t frameLen, int16_t *block);
/* Per-bin gains of one hop for every channel (linked on the loudest). */
TAVROREC_EXPORT void binComp(MbcParam *state, MbcChannel *channels, int32_t numChannels);

/* Sample kernels. The first five handle at least one element whatever n is. */
TAVROREC_EXPORT void memCopyS2L(const int16_t *src, int32_t *dst, int32_t n);
TAVROREC_EXPORT void memCopyL2S(const int32_t *src, int16_t *dst, int32_t n);
TAVROREC_EXPORT void memAdd(const int32_t *src, int16_t *dst, int32_t n);
TAVROREC_EXPORT void channelExtract(const int16_t *src, int16_t *dst, int32_t n, int32_t stride);
TAVROREC_EXPORT void channelWrite(const int16_t *src, int16_t *dst, int32_t n, int32_t stride);
/* x[i] = (x[i] * w[i]) >> shift, 64-bit product, low 32 bits kept. */
TAVROREC_EXPORT void windowingL(int32_t *x, const int16_t *w, int32_t n, int32_t shift);
/* x[i] = (x[i] * w[i]) >> shift, 32-bit product, low 16 bits kept. */
TAVROREC_EXPORT void windowingS(int16_t *x, const int16_t *w, int32_t n, int32_t shift);

#ifdef __cplusplus
}
#endif

#endif
