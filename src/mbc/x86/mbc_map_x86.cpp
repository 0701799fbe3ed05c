// The compressor's kernels on x86-64, by level.
#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {

int32_t windowLSse2(int32_t *x, const int16_t *w, int32_t n, int32_t s);
int32_t windowLAvx2(int32_t *x, const int16_t *w, int32_t n, int32_t s);
void binCompSse2(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void binCompAvx2(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void binCompAvx512(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void exeCoreSse2(MbcParam *state, int32_t frameLen, int16_t *block);
void exeCoreAvx2(MbcParam *state, int32_t frameLen, int16_t *block);
void exeCoreAvx512(MbcParam *state, int32_t frameLen, int16_t *block);

void initArch(Kernels *k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Sse2)) {
        k->windowL = windowLSse2;
        k->binComp = binCompSse2;
        k->exeCore = exeCoreSse2;
    }
    if (simd::reaches(l, simd::Level::Avx2)) {
        // AVX-512 keeps the AVX2 windowing.
        k->windowL = windowLAvx2;
        k->binComp = binCompAvx2;
        k->exeCore = exeCoreAvx2;
    }
    if (simd::reaches(l, simd::Level::Avx512)) {
        k->binComp = binCompAvx512;
        k->exeCore = exeCoreAvx512;
    }
}

}  // namespace mbc
}  // namespace tavro
