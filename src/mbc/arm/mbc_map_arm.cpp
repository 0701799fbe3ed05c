// The compressor's kernels on ARM with NEON.
#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {

int32_t windowLNeon(int32_t *x, const int16_t *w, int32_t n, int32_t s);
void binCompNeon(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void exeCoreNeon(MbcParam *state, int32_t frameLen, int16_t *block);

void initArch(Kernels *k, simd::Level l) {
    if (simd::reaches(l, simd::Level::Neon)) {
        k->windowL = windowLNeon;
        k->binComp = binCompNeon;
        k->exeCore = exeCoreNeon;
    }
}

}  // namespace mbc
}  // namespace tavro
