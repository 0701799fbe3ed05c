// Choice of an accelerated kernel for an exported function whose own body
// is the portable path: a table indexed by level whose entry 0 is empty.
#ifndef TAVROREC_SIMD_ACCELERATED_H
#define TAVROREC_SIMD_ACCELERATED_H

#include "common/simd_level.h"

namespace tavro {
namespace simd {

// The entry of the level in force, or the nearest lower x86 entry that is
// set; null at the portable level or where no such entry exists, and the
// caller then runs its portable body.
template <typename Fn>
inline Fn accelerated(const Fn (&table)[kLevelCount]) {
    int i = static_cast<int>(level());
    if (i == static_cast<int>(Level::Neon)) return table[i];
    while (i > 0 && !table[i]) i = lowerIndex(i);
    return table[i];
}

}  // namespace simd
}  // namespace tavro

#endif
