// The wind transform's x86-64 passes (AVX2 and AVX-512), for the map and
// for the AVX-512 file, which runs the AVX2 passes on the shapes its
// sixteen lanes do not fit.
#ifndef TAVROREC_WINDFFT_X86_H
#define TAVROREC_WINDFFT_X86_H

#include <cstdint>

#include "windfft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {

// x86-64 passes for processors with AVX2.
void stage1Avx2(int32_t* re, int32_t* im, int order);
void stage2_3Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                  const int32_t* tw4, int span);
void stage2_2Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span);
void stage2_1Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int groups);
void stage3Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int order);
void complconjAvx2(int32_t* im, int order);
void bitReverseAvx2(int order, int32_t* re, int32_t* im);
// The whole transform at 512 points in three passes (other orders: false).
bool wholeAvx2(int order, int32_t* re, int32_t* im, bool inverse);
extern const Passes kAvx2;
// 3-bit reversal.
constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Stage 6..8 twiddles of the AVX2 whole transform's last pass at 512
// points, by block B and lane l: the lane takes the 8-point group
// G = 8 rev3(l) + rev3(B), whose stages use entries G (stage 6), 2G and
// 2G + 1 (stage 7, first and second half), 4G .. 4G + 3 (stage 8, pair by
// pair). Per block, seven slots of eight cosines then eight sines; one
// word of padding for the last slot's odd lanes, read one word on. Built
// at load from the exported table by baseline code
// (wind_fft_twiddles_x86.cpp), so that no AVX2 instruction runs before
// the level is known.
struct LastPassTwiddles {
    LastPassTwiddles();
    alignas(32) int32_t w[8][7][16];
    int32_t pad[8];
    bool ready;  // built, and no entry of the table is -2^31
};
extern const LastPassTwiddles kLastPassTwiddles;
// x86-64 passes for processors with AVX-512 (sixteen lanes; the radix-4
// pass and the shapes too small for them are the AVX2 passes).
void stage1Avx512(int32_t* re, int32_t* im, int order);
void stage2_3Avx512(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                    const int32_t* tw4, int span);
void stage2_1Avx512(int32_t* re, int32_t* im, const int32_t* twiddle, int groups);
void stage3Avx512(int32_t* re, int32_t* im, const int32_t* twiddle, int order);
void complconjAvx512(int32_t* im, int order);
void bitReverseAvx512(int order, int32_t* re, int32_t* im);
extern const Passes kAvx512;

}  // namespace neonfft
}  // namespace tavro

#endif
