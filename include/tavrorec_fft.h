/* The multiband compressor's transform: a radix-2 decimation-in-frequency
 * complex FFT on interleaved 32-bit data with Q15 twiddles and no scaling
 * inside, its bit-reversal permutation, and the real-frame wrappers that the
 * compressor runs per hop (spectrum divided by 16, magnitudes, inverse
 * divided by 16 and clamped to 16 bits).
 *
 * Supported sizes: 2^order points, order 2..8 for the portable network and
 * 4..8 for the hand-scheduled one; every entry does nothing outside them. */
#ifndef TAVROREC_FFT_H
#define TAVROREC_FFT_H

#include <stdint.h>

#include "tavrorec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest transform: 256 points (the twiddle table covers it). */
#define TAVROREC_MBC_FFT_MAX_ORDER 8
#define TAVROREC_MBC_FFT_MAX_POINTS 256

/* One complex point: real part, then imaginary part. */
typedef struct FftComplex32 {
    int32_t re;
    int32_t im;
} FftComplex32;

/* Transform handle. */
typedef struct FftHandle {
    int32_t order;           /* log2 of the number of points */
    int32_t reserved;        /* neither written nor read by the kernels */
    int32_t *bitRevTable;    /* N bit-reversed indices, filled by fft_init */
    const int16_t *twiddles; /* twiddle table (twd) */
} FftHandle;

/* Twiddle table: 128 pairs (cosine, sine), Q15, interleaved: twd[2g] and
 * twd[2g + 1] hold W(g) = exp(-j pi rho(g)), rho(g) the bit-reversed
 * fraction of g. Entry g serves group g of every stage. */
TAVROREC_EXPORT extern const int16_t twd[256];

struct MbcParam;

/* Sets the handle to 2^order points over table (N entries, filled with the
 * bit-reversed indices) and the twiddle table. Nothing for order outside 2..8. */
TAVROREC_EXPORT void fft_init(FftHandle *h, int32_t order, int32_t *table);

/* Forward butterfly network in place, result in bit-reversed order, no
 * scaling; sums wrap at 32 bits. Hand-scheduled form: order 4..8. */
TAVROREC_EXPORT void Mevo_NRSS_gfft_dfreq_frwd_asm(const FftHandle *h, FftComplex32 *x);
/* The same network, one butterfly per step: order 2..8, identical results. */
TAVROREC_EXPORT void gfft_dfreq_frwd(const FftHandle *h, FftComplex32 *x);
/* The forward network after negating the first point's imaginary part N
 * times (which leaves the input as it was): the forward transform. Order 2..8. */
TAVROREC_EXPORT void gfft_dfreq_inv(const FftHandle *h, FftComplex32 *x);
/* The network with conjugated twiddles: N times the inverse DFT, in
 * bit-reversed order. Order 4..8. */
TAVROREC_EXPORT void Mevo_NRSS_gfft_dtime_inv_asm(const FftHandle *h, FftComplex32 *x);

/* Bit-reversal reordering in place through the handle's table. */
TAVROREC_EXPORT void fft_permute(const FftHandle *h, FftComplex32 *x);

/* Real frame re[0..N-1] -> spectrum re, im (DFT / 16) and magnitudes mag
 * (about |X| / 256). Runs only when order equals the state's fftOrder (4..8). */
TAVROREC_EXPORT void fft_SB5(struct MbcParam *state, int32_t order, int32_t *re, int32_t *im,
                             int16_t *mag);
/* Spectrum re, im -> real frame in re: real part of N x inverse DFT, / 16,
 * clamped to -32768..32767; im is left as it was. Same order rule. */
TAVROREC_EXPORT void ifft_SB5(struct MbcParam *state, int32_t order, int32_t *re, int32_t *im);

/* Magnitude estimate max + 3/8 min of n complex values, divided by 16,
 * stored in 16 bits. */
TAVROREC_EXPORT void fftAbs(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n);

#ifdef __cplusplus
}
#endif

/* The vectorised transform of wind noise reduction shares this header family. */
#if defined(__has_include)
#if __has_include("tavrorec_fft_neon.h")
#include "tavrorec_fft_neon.h"
#endif
#endif

#endif
