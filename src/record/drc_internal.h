// Arithmetic shared by every gain stage of the record level control: the
// per-pair gain step, the whole-dB-to-target mapping, the Q15 input gain,
// the frame-size guard and the per-frame targets of each stage.
#ifndef TAVROREC_RECORD_DRC_INTERNAL_H
#define TAVROREC_RECORD_DRC_INTERNAL_H

#include <cstdint>

#include "common/fixed_point.h"
#include "record/record_simd.h"
#include "tavrorec_record.h"

namespace tavro {
namespace record {

// The simplified DRC's step coefficient ramps up by this much per pair
// within each frame.
constexpr int32_t kSimpleRampPerPair = 33;

// Number of values a gain stage processes: 0 (leave everything untouched)
// for a frame outside 2..8192 values, otherwise the count rounded down to
// whole stereo pairs.
constexpr int usableCount(int count) {
    return (count < 2 || count > TAVROREC_DRC_MAX_FRAME) ? 0 : (count & ~1);
}

// One gain step towards target T from state G (both Q27 at the applied
// Q11, upper half the gain). cr: Q15 coefficient while rising, cf while
// falling. The distance is split into its arithmetic upper half and its
// signed lower half, so the step falls short of c * D / 32768 by 2c when
// bit 15 of D is set. The additions wrap at 32 bits.
constexpr int32_t gainStepBy(int32_t G, int32_t D, int16_t cr, int16_t cf);
constexpr int32_t gainStep(int32_t G, int32_t T, int16_t cr, int16_t cf) {
    return gainStepBy(G, sub32s(T, G), cr, cf);
}
// The same step for the distance D = sub32s(T, G) already formed.
constexpr int32_t gainStepBy(int32_t G, int32_t D, int16_t cr, int16_t cf) {
    if (D == 0) return G;
    const int16_t c = D > 0 ? cr : cf;
    const int32_t hi = shr32(D, 16);
    const int32_t prod = c * hi;  // |c|, |hi| <= 32768: at most 2^30
    const int32_t coarse = add32s(prod, prod);
    const int32_t delta = add32w(coarse, mulShr16(c, lo16(D), 15));
    return add32w(G, delta);
}

// Target of a gain in whole decibels, Q27 (upper half Q11): boosts up to
// +24 dB from the boost table, cuts down to -30 dB from the cut table.
inline int32_t dbGainTarget(int32_t gi) {
    if (gi > 0) return static_cast<int32_t>(boostGainTable[gi < 24 ? gi : 24]) * kQ16One;
    const int32_t cut = -gi;
    return static_cast<int32_t>(cutGainTable[cut < 30 ? cut : 30]) * 4096;
}

// Every value becomes (x * gain) >> 15, keeping the low 16 bits.
inline void applyInputGain(int16_t *x, int n, int16_t gain) {
    if (n > 0) simd_kernels::kernels().inputGain(x, n, gain);
}

// The RMS power of getRMSPowerFpOp from its sum of squares over count
// values (count >= 1).
int32_t rmsPowerOfSquares(float sum, int count, int16_t *intPart, int16_t *fracPart);

// Target of the RMS-power and peak-value DRCs: the curve value at the level
// index (level integer part + 90, clamped to 0..90), cut back so that the
// peak term (Q16 dB, clamped to -90..0 dB by its integer part) plus the gain
// stays at or below 0 dB, then mapped through dbGainTarget.
inline int32_t curveTarget(const int16_t *curve, int32_t levelInt, int32_t peakInt,
                              int32_t peakQ16) {
    const int32_t j = clamp(levelInt, -90, 0) + 90;
    const int32_t p = peakInt < -90 ? -90 * kQ16One : (peakInt > 0 ? 0 : peakQ16);
    int32_t g = static_cast<int32_t>(curve[j]) * kQ16One;
    if (static_cast<int64_t>(g) + p > 0) g = neg32w(p);
    return dbGainTarget(shr32(g, 16));
}

// Target of the simplified DRC for a frame peak p (0..32767) on curve row:
// linear interpolation between the curve points below and above p, Q27.
inline int32_t simpleCurveTarget(const int16_t *row, int32_t p) {
    const int32_t i = shr32(126 * p, 16);
    const int32_t f = (63 * p) & 32767;
    const int32_t A = (kQ15Max - f) * row[i];
    const int32_t B = f * row[i + 1];
    const int32_t twiceA = add32s(A, A);
    return add32w(twiceA, mul32w(2, B));
}

// Target of the compressor: unity (upper half 32767) below the threshold,
// otherwise the Q15 gain of -d dB, d the reduced overshoot in Q16,
// interpolated in the cut table. Table reads past its final 0 entry read
// that entry; reads below its start read entry 0.
inline int32_t compressorTarget(int32_t peakInt, int32_t peakQ16, int32_t threshold,
                                   int16_t reduction) {
    if (peakInt < threshold) return kQ15Max * kQ16One;
    int32_t d;
    if (reduction >= 1 && reduction <= 32766) {
        const int64_t over = static_cast<int64_t>(peakInt) - threshold;
        const int64_t overSat = over > 32767 ? 32767 : over;
        d = sat32(2 * overSat * reduction);
    } else {
        d = sat32(static_cast<int64_t>(peakQ16) - static_cast<int64_t>(threshold) * 65536);
    }
    const int32_t di = shr32(d, 16);
    const int32_t f = shr32(d, 1) & 32767;
    auto entry = [](int32_t k) -> int32_t { return cutGainTable[clamp(k, 0, 31)]; };
    const int32_t A = (kQ15Max - f) * entry(di);
    const int32_t twiceA = add32s(A, A);
    return lo32(static_cast<int64_t>(twiceA) + 2 * f * entry(di + 1) + 32768);
}

// The pre-booster's main gain stage on n usable values (0 leaves the
// frame alone): the long-term level's curve (or the fixed interview curve
// with fixedGain), with the simplified stages' series ahead formed beside
// its own where ahead is not null. With known, the frame has had its input
// gain (kQ15Max) already, and known holds its levels before and after it
// (as the filter pass with levels forms them).
void rmsPreBoosting(int16_t *samples, int n, DynamicRangeControlParameter *p, bool fixedGain,
                    SimpleDrcSeries *ahead);
// The same with known levels (not null; one more argument only where the
// caller has them).
void rmsPreBoostingKnown(int16_t *samples, int n, DynamicRangeControlParameter *p, bool fixedGain,
                         SimpleDrcSeries *ahead, const miccal::SectionsLevels *known);

}  // namespace record
}  // namespace tavro

#endif
