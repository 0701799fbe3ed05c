/* Vectorised fixed-point complex FFT of wind noise reduction.
 *
 * N = 2^order points (order 5..9, 32 to 512 points) held in two separate
 * int32 arrays, one for the real and one for the imaginary parts, word
 * aligned, transformed in place with natural order on input and output.
 *
 *   forward:  X[k] = sum_n x[n] e^(-j 2 pi n k / N), no scaling at all;
 *   inverse:  x[n] = sum_k X[k] e^(+j 2 pi n k / N), no 1/N factor
 *             (the forward transform between two conjugations).
 *
 * The network is radix-2: stage s (0..order-1) has 2^s groups; group g
 * pairs a = x[2gh + i] with b = x[2gh + i + h], h = N / 2^(s+1), forms
 * t = W(g) b with W(g) = neonTwiddle[g] and replaces a, b by a + t, a - t.
 * Products are R(x, w) = (2 x w + 2^31) >> 32 (Q31, rounded half up);
 * every sum and difference wraps at 32 bits. No stage scales, so callers
 * keep N * max|x| below 2^31.
 *
 * The transform size is one process-wide setting, made by
 * Orvanta_FFT_NEON_Init. An order outside 5..9 is ignored, and the
 * transforms do nothing while no valid order has been set.
 *
 * The passes are exported too. Twiddle arguments point at interleaved
 * (cosine, sine) entries of neonTwiddle.
 */
#ifndef TAVROREC_FFT_NEON_H
#define TAVROREC_FFT_NEON_H

#include <stdint.h>

#include "tavrorec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Order set by the last valid Orvanta_FFT_NEON_Init (0 before any). */
TAVROREC_EXPORT extern int32_t neonFftOrder;
/* Entries 0..N-1: i with its `order` lowest bits reversed. */
TAVROREC_EXPORT extern int32_t neonBitRev[512];
/* Entry g = e^(-j pi rho(g)), rho(g) the bit-reversed fraction of g:
 * cosine then sine, Q31, clamped to -2147483647..2147483647. */
TAVROREC_EXPORT extern const int32_t neonTwiddle[256][2];

/* Sets the transform size to 2^order (5..9) and fills neonBitRev. */
TAVROREC_EXPORT void Orvanta_FFT_NEON_Init(int order);
/* Forward transform in place, no scaling. */
TAVROREC_EXPORT void Orvanta_FFT_NEON(int32_t *re, int32_t *im);
/* Inverse transform in place (conjugate, forward, conjugate), no 1/N. */
TAVROREC_EXPORT void Orvanta_IFFT_NEON(int32_t *re, int32_t *im);

/* Stages 0, 1 and 2 over the whole array of 2^order points, with the
 * twiddles 1, -j, e^(-j pi/4), e^(-j 3pi/4) formed without the table. */
TAVROREC_EXPORT void Orvanta_FFT_NEON_stage1(int32_t *re, int32_t *im, int order);
/* Three stages over one block of 8 * span points: the first with entry
 * tw1[0], the second with tw2[0..1], the third with tw4[0..3]; span is the
 * third stage's span (a positive multiple of 4). */
TAVROREC_EXPORT void Orvanta_FFT_NEON_stage2_3_IntLoop(int32_t *re, int32_t *im,
                                                       const int32_t *tw1, const int32_t *tw2,
                                                       const int32_t *tw4, int span);
/* Two stages over one block of 4 * span points (span 4: a 16-point block):
 * the first with entry tw1[0], the second with tw2[0..1]. */
TAVROREC_EXPORT void Orvanta_FFT_NEON_stage2_2_IntLoop(int32_t *re, int32_t *im,
                                                       const int32_t *tw1, const int32_t *tw2,
                                                       int span);
/* One stage of span 4 over `groups` groups of 8 points, group b with
 * entry twiddle[b]. */
TAVROREC_EXPORT void Orvanta_FFT_NEON_stage2_1_OptLoops(int32_t *re, int32_t *im,
                                                        const int32_t *twiddle, int groups);
/* The last two stages (spans 2 and 1) over 2^order points, 16 per step:
 * step m uses entries 4m..4m+3, then 8m..8m+7. */
TAVROREC_EXPORT void Orvanta_FFT_NEON_stage3(int32_t *re, int32_t *im,
                                             const int32_t *twiddle, int order);
/* Negates im[0..2^order - 1] (wrapping), 16 elements per step. */
TAVROREC_EXPORT void Orvanta_FFT_NEON_complconj(int32_t *im, int order);

#ifdef __cplusplus
}
#endif

#endif
