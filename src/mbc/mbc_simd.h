// Internals of the compressor's accelerated kernels: one implementation of
// the windowing and of the per-bin gains per instruction-set level, each
// giving exactly the bytes of the exported portable function.
#ifndef TAVROREC_MBC_SIMD_H
#define TAVROREC_MBC_SIMD_H

#include <cstdint>

#include "common/simd_dispatch.h"
#include "tavrorec_mbc.h"

namespace tavro {
namespace mbc {

// x[i] = lo32((x[i] * w[i]) >> s) for the first whole vectors of n > 0
// values (all of them, portable), s in 0..63; returns how many it formed
// (the caller forms the rest).
using WindowLFn = int32_t (*)(int32_t *x, const int16_t *w, int32_t n, int32_t s);

// binComp for 1 or 2 channels.
using BinCompFn = void (*)(MbcParam *state, MbcChannel *channels, int32_t numChannels);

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
// fft_SB5 and ifft_SB5 at the state's order for the hop loop alone: the
// forward's input is an analysis frame (16-bit samples times the Q15
// window >> 15), the inverse's that spectrum times 16-bit gains >> 13.
void fftSb5Hop(MbcParam *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5Hop(MbcParam *state, int32_t *re, int32_t *im);
// A stereo hop whose two channels carry the same samples and state (a mono
// signal fed to both) runs the per-channel steps once and copies the
// results: the same bytes in output and state, half the transforms. True
// unless a test turns it off to compare with the two-channel steps.
extern bool shareMirroredHops;
using ExeCoreFn = void (*)(MbcParam *state, int32_t frameLen, int16_t *block);

// The compressor's kernels at one level.
struct Kernels {
    WindowLFn windowL;
    BinCompFn binComp;
    ExeCoreFn exeCore;
};

int32_t windowLPortable(int32_t *x, const int16_t *w, int32_t n, int32_t s);
void binCompPortable(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void exeCorePortable(MbcParam *state, int32_t frameLen, int16_t *block);

// The kernels of level l (any level, for tests).
Kernels kernelsFor(simd::Level l);
// Replaces in *k each kernel that has a version level l reaches: the map
// of the architecture this build targets (x86/mbc_map_x86.cpp,
// arm/mbc_map_arm.cpp, generic/mbc_map_generic.cpp).
void initArch(Kernels *k, simd::Level l);

extern const simd::KernelsByLevel<Kernels> kByLevel;
// The kernels of the level in force.
inline const Kernels &kernels() { return kByLevel(); }

}  // namespace mbc
}  // namespace tavro

#endif
