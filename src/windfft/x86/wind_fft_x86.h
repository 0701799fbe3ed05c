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
