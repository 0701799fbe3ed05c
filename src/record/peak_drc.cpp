// The peak-value DRC of the peak path: curve index and peak limit both from
// the frame peak, gain applied in Q12 in place (no look-ahead), with the
// long-term peak check over 120 frames ahead of it.
#include "common/fixed_point.h"
#include "record/drc_internal.h"
#include "tavrorec_record.h"

namespace {

using namespace tavro;
using namespace tavro::record;

// Q15 gain just under one: a sample of 1000 becomes 999 after the shift by 15, while zero and
// negative samples keep their value.
constexpr int16_t kUnityInputGain = kQ15Max;
constexpr int kPeakWindow = 120;

void peakDrcFrame(int16_t *samples, int n, int16_t inputGain, const int16_t *curve,
                  int16_t rise, int16_t fall, int32_t *gainState) {
    // Must come before the peak is measured, so that the curve sees the level after the input
    // gain.
    applyInputGain(samples, n, inputGain);
    int16_t q, qFrac;
    // The sum 32768 wraps to -32768, which getLog10 masks back to 32768; a silent frame probes as
    // 1 and lands on curve index 0.
    const int16_t probe = lo16(detectPeakVal(samples, n) + 1);  // 32768 reads as 0 dB
    const int32_t P = getLog10(probe, &q, &qFrac);
    const int32_t T = curveTarget(curve, q, q, P);

    int32_t G = *gainState;
    // Both samples of a pair share one gain; n is even, so k + 1 stays inside the frame.
    for (int k = 0; k < n; k += 2) {
        G = gainStep(G, T, rise, fall);
        const int16_t g = static_cast<int16_t>(shr32(G, 16));
        // The target's upper half is Q11, so the shift by 12 halves it: a settled 0 dB target,
        // 2047, scales by about 0.5.
        samples[k] = sat16(mulShr16(samples[k], g, 12));
        samples[k + 1] = sat16(mulShr16(samples[k + 1], g, 12));
    }
    *gainState = G;
}

}  // namespace

extern "C" {

TAVROREC_EXPORT int32_t PeakValBasedDynamicRangeControl(int16_t *samples, int16_t *,
                                                        int count, int16_t inputGain,
                                                        const int16_t *curve, int16_t rise,
                                                        int16_t fall, int32_t *gainState) {
    const int n = usableCount(count);
    if (n > 0) peakDrcFrame(samples, n, inputGain, curve, rise, fall, gainState);
    return 0;
}

TAVROREC_EXPORT int32_t PeakValBasedRecPreBoosting(int16_t *samples, int count, int,
                                                   DynamicRangeControlParameter *p) {
    const int n = usableCount(count);
    // A rejected frame leaves the history ring and gain state unchanged.
    if (n == 0) return 0;
    const int16_t peak = detectPeakVal(samples, n);
    // The check returns 0 on every call, so the curve is row 0 whatever long-term level it stores.
    const int32_t row = CheckRecLevelLongtermDetecForPeakValDRC(
        p->levelHistory, &p->historyIndex, kPeakWindow, &p->longTermLevel, peak);
    // Rise is halved and fall quadrupled, so 27 and 7 become 13 and 28: gain drops faster than it
    // recovers.
    peakDrcFrame(samples, n, kUnityInputGain, drcLevelCurves[row],
                 static_cast<int16_t>(shr32(p->drcRiseCoef, 1)), lo16(p->drcFallCoef * 4),
                 &p->gainState);
    return 0;
}

}  // extern "C"
