// NEON forms of operations of the fixed-point vocabulary, included by
// common/fixed_point.h on ARM targets with NEON. Each gives exactly the
// result of its generic form in tavro::generic on every input.
#ifndef TAVROREC_FIXED_POINT_NEON_H
#define TAVROREC_FIXED_POINT_NEON_H

#include <arm_neon.h>
#if defined(__ARM_FEATURE_DSP)
#include <arm_acle.h>
#endif

#include <cstdint>

#include "common/isa_namespace.h"

#define TAVRO_OVERRIDE_MULQ31R 1
#if defined(__ARM_FEATURE_DSP)
#define TAVRO_OVERRIDE_QSUB32 1
#endif

namespace tavro {
inline namespace TAVRO_ISA_NS {

// vqrdmulh: (2 x w + 2^31) >> 32 rounded to nearest with halves up,
// saturated to 2^31 - 1 for x = w = -2^31, as generic::mulQ31r.
TAVRO_INLINE int32_t mulQ31r(int32_t x, int32_t w) {
    return vget_lane_s32(vqrdmulh_s32(vdup_n_s32(x), vdup_n_s32(w)), 0);
}

#if defined(__ARM_FEATURE_DSP)
// qsub: a - b with signed saturation, as generic::qsub32.
TAVRO_INLINE int32_t qsub32(int32_t a, int32_t b) { return __qsub(a, b); }
#endif

}  // namespace TAVRO_ISA_NS
}  // namespace tavro

#endif
