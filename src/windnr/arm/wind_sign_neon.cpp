// The sign test's statistics with NEON instructions (ARMv7 and AArch64):
// eight pairs per step, de-interleaved by the load into the left and the
// right samples. |sample| is at most 2^15, so vabs on 16 bits is exact read
// as unsigned (|-2^15| = 0x8000); the magnitudes add pairwise into 32-bit
// lanes, which wrap as the scalar sums do. A comparison (all ones where
// v <= 0) counts by subtraction in 16-bit lanes, moved into 32-bit ones
// before they could overflow. The pairs after the last whole step go
// through the portable loop.

#include "common/isa_guard.h"

#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {
namespace {

inline uint32_t across(uint32x4_t v) {
#if defined(__aarch64__)
    return vaddvq_u32(v);
#else
    const uint32x2_t s = vadd_u32(vget_low_u32(v), vget_high_u32(v));
    return vget_lane_u32(vpadd_u32(s, s), 0);
#endif
}

// Steps between the moves of the 16-bit counts into 32-bit lanes.
constexpr int kCountSteps = 4096;

}  // namespace

void signStatsNeon(const short (*in)[2], int n, int32_t* nonPositive, int32_t* absSum) {
    const int16x8_t zero = vdupq_n_s16(0);
    uint32x4_t sumL = vdupq_n_u32(0), sumR = vdupq_n_u32(0);
    uint32x4_t countL = vdupq_n_u32(0), countR = vdupq_n_u32(0);
    int i = 0;
    while (i + 8 <= n) {
        uint16x8_t cL = vdupq_n_u16(0), cR = vdupq_n_u16(0);
        for (int s = 0; s < kCountSteps && i + 8 <= n; ++s, i += 8) {
            const int16x8x2_t v = vld2q_s16(in[i]);
            sumL = vpadalq_u16(sumL, vreinterpretq_u16_s16(vabsq_s16(v.val[0])));
            sumR = vpadalq_u16(sumR, vreinterpretq_u16_s16(vabsq_s16(v.val[1])));
            cL = vsubq_u16(cL, vcleq_s16(v.val[0], zero));
            cR = vsubq_u16(cR, vcleq_s16(v.val[1], zero));
        }
        countL = vpadalq_u16(countL, cL);
        countR = vpadalq_u16(countR, cR);
    }
    int32_t restCounts[2], restSums[2];
    signStatsPortable(in + i, n - i, restCounts, restSums);
    nonPositive[0] = static_cast<int32_t>(across(countL)) + restCounts[0];
    nonPositive[1] = static_cast<int32_t>(across(countR)) + restCounts[1];
    absSum[0] = static_cast<int32_t>(across(sumL) + static_cast<uint32_t>(restSums[0]));
    absSum[1] = static_cast<int32_t>(across(sumR) + static_cast<uint32_t>(restSums[1]));
}

}  // namespace windnr
}  // namespace tavro
