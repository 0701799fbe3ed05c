// The chain's own per-frame loops with accelerated paths, chosen by the
// instruction-set level (common/simd_dispatch.h). The portable loop is the
// definition; every accelerated one (x86/, arm/) gives exactly its bytes:
// - the right channel times -1, saturated: 0 minus the value with signed
//   saturation (-32768 gives 32767), the left channel copied;
// - the low-volume gain: 16 x 16 -> 32-bit products, shifted right by 14
//   (truncating) and saturated to 16 bits.
#ifndef TAVROREC_CHAIN_KERNELS_H
#define TAVROREC_CHAIN_KERNELS_H

#include <cstdint>

#include "common/simd_dispatch.h"

namespace tavro {
namespace chain {
namespace kernels {

// pairs >= 0 interleaved pairs from in to w (which do not overlap):
// w[2k] = in[2k], w[2k + 1] = sat16(-in[2k + 1]).
using NegateRightFn = void (*)(int16_t *w, const int16_t *in, int32_t pairs);
// x[i] = sat16((x[i] * g) >> 14) for i < n, in place; n >= 0.
using GainQ14Fn = void (*)(int16_t *x, int32_t n, int16_t g);

// The chain's kernels at one level.
struct Kernels {
    NegateRightFn negateRight;
    GainQ14Fn gainQ14;
};

// The kernels of level l (any level, for tests); the portable ones where
// l has no version of its own.
Kernels kernelsFor(simd::Level l);
// Replaces in *k each kernel that has a version level l reaches: the map
// of the architecture this build targets (x86/chain_map_x86.cpp,
// arm/chain_map_arm.cpp, generic/chain_map_generic.cpp).
void initArch(Kernels *k, simd::Level l);

extern const simd::KernelsByLevel<Kernels> kByLevel;
// The kernels of the level in force.
inline const Kernels &kernels() { return kByLevel(); }

void negateRightPortable(int16_t *w, const int16_t *in, int32_t pairs);
void gainQ14Portable(int16_t *x, int32_t n, int16_t g);

}  // namespace kernels
}  // namespace chain
}  // namespace tavro

#endif
