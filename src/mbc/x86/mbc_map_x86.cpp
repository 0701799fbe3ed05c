// The compressor's kernels on x86-64, by level.
#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {

// Works in place in blocks of four and returns how many values it did; the last n % 4 are left
// untouched, so n = 10 returns 8.
int32_t windowLSse2(int32_t *x, const int16_t *w, int32_t n, int32_t s);
int32_t windowLAvx2(int32_t *x, const int16_t *w, int32_t n, int32_t s);
// Overwrites channel 0's magnitudes with the maximum over all channels before computing the gains.
void binCompSse2(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void binCompAvx2(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void binCompAvx512(MbcParam *state, MbcChannel *channels, int32_t numChannels);
// Hands its SSE2 analysis and synthesis kernels to the shared exeCoreWith.
void exeCoreSse2(MbcParam *state, int32_t frameLen, int16_t *block);
void exeCoreAvx2(MbcParam *state, int32_t frameLen, int16_t *block);
void exeCoreAvx512(MbcParam *state, int32_t frameLen, int16_t *block);

// Each slot of k is set separately from the same level l.
void initArch(Kernels *k, simd::Level l) {
    // AVX-512 keeps the AVX2 windowing.
    simd::Versions<WindowLFn>().sse2(windowLSse2).avx2(windowLAvx2).set(&k->windowL, l);
    simd::Versions<BinCompFn>().sse2(binCompSse2).avx2(binCompAvx2).avx512(binCompAvx512).set(&k->binComp, l);
    simd::Versions<ExeCoreFn>().sse2(exeCoreSse2).avx2(exeCoreAvx2).avx512(exeCoreAvx512).set(&k->exeCore, l);
}

}  // namespace mbc
}  // namespace tavro
