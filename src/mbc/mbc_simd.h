// Internals of the compressor's accelerated kernels: one implementation of
// the windowing and of the per-bin gains per instruction-set level, each
// giving exactly the bytes of the exported portable function.
#ifndef TAVROREC_MBC_SIMD_H
#define TAVROREC_MBC_SIMD_H

#include <cstdint>

#include "common/simd_accelerated.h"
#include "tavrorec_mbc.h"

namespace tavro {
namespace mbc {

// x[i] = lo32((x[i] * w[i]) >> s) for the first whole vectors of n
// values, s in 0..63; returns how many it formed (the caller forms the rest).
using WindowLFn = int32_t (*)(int32_t *x, const int16_t *w, int32_t n, int32_t s);
extern const WindowLFn kWindowL[simd::kLevelCount];

// binComp for 1 or 2 channels.
using BinCompFn = void (*)(MbcParam *state, MbcChannel *channels, int32_t numChannels);
extern const BinCompFn kBinComp[simd::kLevelCount];

// Noise-suppression targets of bins 0..127 of channel 0 (its magnitudes
// already linked) into target; bin 0's is its smoothed gain, so that the
// smoothing leaves it as it is.
void suppressionTargets(const MbcParam *state, const MbcChannel &c0, int16_t *target);
using TargetsFn = void (*)(const MbcParam *state, const MbcChannel &c0, int16_t *target);
// What a level does to a gain at linked magnitude m (index m for 0..8,
// index 9 for every other magnitude): a right shift, or the product with a
// factor in double precision truncated toward zero.
struct SuppressionRule {
    int32_t shift;
    bool scaled;
    double factor;
};
// The ten rules of a level (levels outside 1..4 leave every gain).
const SuppressionRule *suppressionRules(int32_t level);
// Mirror onto bins 129..255 and the copy to the further channels.
void mirrorAndLink(MbcChannel *channels, int32_t numChannels);

// The frame engine's hop loop, with the per-channel sample work done by
// the kernels given: the exported ones on the portable path, or vector
// kernels that know the ranges involved: the analysis frame is the 16-bit
// history and hop times the Q15 window (a 32-bit product), and the
// inverse transform leaves 16-bit values (it clamps), so the synthesis
// window, overlap-add and tail are 16 x 16-bit products too.
struct HopKernels {
    // specRe[0..127] = (history * window) >> 15; history = channel c of the
    // hop (nc channels interleaved); specRe[128..255] from the new history.
    void (*analysis)(int16_t *history, const int16_t *hop, int32_t c, int32_t nc, int32_t *specRe);
    // specRe = (specRe * window) >> 15; channel c of the hop = sat16(tail +
    // specRe[0..127]); tail = sat16(specRe[128..255]).
    void (*synthesis)(int32_t *specRe, int16_t *olaTail, int16_t *hop, int32_t c, int32_t nc);
    // re, im = (re, im * gain) >> 13 on a spectrum just formed by the
    // forward transform (each part a 32-bit value shifted right by 4, so
    // within -2^27 .. 2^27); null: windowingL.
    void (*gains)(int32_t *re, int32_t *im, const int16_t *gain);
};
void exeCoreWith(const HopKernels &k, MbcParam *state, int32_t frameLen, int16_t *block);
using ExeCoreFn = void (*)(MbcParam *state, int32_t frameLen, int16_t *block);
extern const ExeCoreFn kExeCore[simd::kLevelCount];

#if defined(__x86_64__) || defined(_M_X64)
void exeCoreSse2(MbcParam *state, int32_t frameLen, int16_t *block);
int32_t windowLSse2(int32_t *x, const int16_t *w, int32_t n, int32_t s);
int32_t windowLAvx2(int32_t *x, const int16_t *w, int32_t n, int32_t s);
void binCompSse2(MbcParam *state, MbcChannel *channels, int32_t numChannels);
// binComp's SSE2 linking and smoothing around the given targets.
void binCompSse2With(TargetsFn targets, MbcParam *state, MbcChannel *channels, int32_t numChannels);
void suppressionTargetsAvx2(const MbcParam *state, const MbcChannel &c0, int16_t *target);
void binCompAvx2(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void exeCoreAvx2(MbcParam *state, int32_t frameLen, int16_t *block);
void exeCoreAvx512(MbcParam *state, int32_t frameLen, int16_t *block);
// The AVX-512 hop's gains kernel (HopKernels::gains).
void gainsAvx512(int32_t *re, int32_t *im, const int16_t *gain);
void suppressionTargetsAvx512(const MbcParam *state, const MbcChannel &c0, int16_t *target);
void binCompAvx512(MbcParam *state, MbcChannel *channels, int32_t numChannels);
#endif
#if defined(__ARM_NEON)
void exeCoreNeon(MbcParam *state, int32_t frameLen, int16_t *block);
int32_t windowLNeon(int32_t *x, const int16_t *w, int32_t n, int32_t s);
void binCompNeon(MbcParam *state, MbcChannel *channels, int32_t numChannels);
#endif

}  // namespace mbc
}  // namespace tavro

#endif
