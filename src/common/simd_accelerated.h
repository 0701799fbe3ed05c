// Choice of an accelerated kernel for an exported function whose own body
// is the portable path: a table indexed by level whose entry 0 is empty.
#ifndef TAVROREC_SIMD_ACCELERATED_H
#define TAVROREC_SIMD_ACCELERATED_H

#include "common/simd_level.h"

namespace tavro {
namespace simd {

// The entry of the level in force, or the nearest lower x86 entry that is
// set; null at the portable level or where no such entry exists, and the
// caller then runs its portable body. With entry 0 empty this is the
// common choice of simd_level.h: its fallback to entry 0 gives null.
template <typename Fn>
inline Fn accelerated(const Fn (&table)[kLevelCount]) {
    return kernelFor(table);
}

}  // namespace simd
}  // namespace tavro

#endif
