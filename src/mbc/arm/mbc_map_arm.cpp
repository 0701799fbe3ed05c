// The compressor's kernels on ARM with NEON.
#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {

// windowingL resumes at the returned count, so a wrong one would skip values or window them twice.
int32_t windowLNeon(int32_t *x, const int16_t *w, int32_t n, int32_t s);
void binCompNeon(MbcParam *state, MbcChannel *channels, int32_t numChannels);
void exeCoreNeon(MbcParam *state, int32_t frameLen, int16_t *block);

// Needs k already filled, as kernelsFor does with the portable kernels: an entry not replaced at
// level l keeps that pointer.
void initArch(Kernels *k, simd::Level l) {
    simd::Versions<WindowLFn>().neon(windowLNeon).set(&k->windowL, l);
    simd::Versions<BinCompFn>().neon(binCompNeon).set(&k->binComp, l);
    simd::Versions<ExeCoreFn>().neon(exeCoreNeon).set(&k->exeCore, l);
}

}  // namespace mbc
}  // namespace tavro
