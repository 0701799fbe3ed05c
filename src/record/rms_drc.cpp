// The main gain stage: a DRC driven by the frame's RMS power, limited by its
// peak, applied with one frame of look-ahead (the previous frame is output,
// under a gain already moving towards the current frame's target).
#include "common/fixed_point.h"
#include "miccal/stereo_sections.h"
#include "record/drc_internal.h"
#include "record/record_simd.h"
#include "tavrorec_record.h"

namespace {

using namespace tavro;
using namespace tavro::record;

constexpr int16_t kUnityInputGain = kQ15Max;
constexpr int kInterviewCurve = 3;
constexpr int32_t kQuietLevelDb = -50;  // below it the gain moves at half speed
constexpr double kOutputFactor = 0.717;  // -2.89 dB on every applied gain

// The step coefficient below -50 dB RMS: half, truncated, at least 1.
int16_t halved(int16_t c) {
    // The cast truncates towards zero, so 5 becomes 2, while 1 and 0 both come out as 1: a step
    // halved here still moves the gain.
    const int32_t h = static_cast<int32_t>(c * 0.5);
    return static_cast<int16_t>(h == 0 ? 1 : h);
}

// n values (whole pairs, 2..8192).
// ahead: the simplified stages' series to form beside this one, or null.
void rmsDrcFrame(int16_t *samples, int16_t *delay, int n, int16_t inputGain,
                 const int16_t *curve, int16_t rise, int16_t fall, int32_t *gainState,
                 SimpleDrcSeries *ahead = nullptr, const miccal::SectionsLevels *known = nullptr) {
    int16_t r, rFrac, peak;
    // Levels measured by an earlier pass are taken over as they are. This branch leaves samples
    // untouched where the other two store the gained values back, so samples must already carry
    // the input gain when known is given.
    if (simd_kernels::kFusedForms && known != nullptr) {
        rmsPowerOfSquares(known->squares, n, &r, &rFrac);
        peak = known->gainedPeak;
    } else if (const simd_kernels::GainedLevelsFn levels = simd_kernels::kernels().gainedLevels) {
        // The kernel writes the gained samples back in place and returns levels of those new
        // values, so the gain must not be applied again.
        const simd_kernels::FrameLevels l = levels(samples, n, inputGain);
        rmsPowerOfSquares(l.squares, n, &r, &rFrac);
        peak = l.peak;
    } else {
        // The gain comes first because both the power and the peak are measured on the gained
        // samples.
        applyInputGain(samples, n, inputGain);
        getRMSPowerFpOp(samples, n, &r, &rFrac);
        peak = detectPeakVal(samples, n);
    }
    int16_t q, qFrac;
    const int32_t P = getLog10(peak, &q, &qFrac);
    // One target serves the whole frame; only the gain's approach to it proceeds pair by pair.
    const int32_t T = curveTarget(curve, r, q, P);

    // The test is strict: -51 halves both coefficients, -50 keeps them whole.
    if (r < kQuietLevelDb) {
        rise = halved(rise);
        fall = halved(fall);
    }

    // A true return means the frame is finished, with output, delay line and gain state all
    // updated; the loop below is the fallback.
    if (acceleratedRmsDrc(samples, delay, n, T, rise, fall, kOutputFactor, gainState, ahead)) return;
    int32_t G = *gainState;
    for (int k = 0; k < n; k += 2) {
        G = gainStep(G, T, rise, fall);
        // The gain sits in the high half of G in Q11, where 2048 is unity. That gives 1468 after
        // the factor, and a delayed sample of 10000 leaves as 7167.
        const int16_t a = static_cast<int16_t>(kOutputFactor * static_cast<double>(shr32(G, 16)));
        const int16_t outL = sat16(mulShr16(delay[k], a, 11));
        const int16_t outR = sat16(mulShr16(delay[k + 1], a, 11));
        // Both outputs are formed before this store, since it overwrites the delayed pair; the
        // input must in turn be saved before the output replaces it in samples.
        delay[k] = samples[k];
        delay[k + 1] = samples[k + 1];
        samples[k] = outL;
        samples[k + 1] = outR;
    }
    *gainState = G;
}

void preBoost(int16_t *samples, int n, DynamicRangeControlParameter *p, int row, SimpleDrcSeries *ahead,
              const miccal::SectionsLevels *known) {
    // Stored coefficients of 100 each go in as a rise of 50 and a fall of 400, and a quiet frame
    // halves these again to 25 and 200.
    rmsDrcFrame(samples, p->delayLine, n, kUnityInputGain, drcLevelCurves[row],
                static_cast<int16_t>(shr32(p->drcRiseCoef, 1)), lo16(p->drcFallCoef * 4),
                &p->gainState, ahead, known);
}

}  // namespace

namespace tavro {
namespace record {

namespace {
inline void preBoosting(int16_t *samples, int n, DynamicRangeControlParameter *p, bool fixedGain,
                        SimpleDrcSeries *ahead, const miccal::SectionsLevels *known) {
    // An empty frame leaves the level history, delay line and gain state as they were.
    if (n == 0) return;
    // The fixed curve bypasses the long-term detector, so the level history does not advance in
    // this mode.
    if (fixedGain) {
        preBoost(samples, n, p, kInterviewCurve, ahead, known);
        return;
    }
    // This is the peak before the input gain, unlike gainedPeak above. It must be read before
    // preBoost, which replaces samples with the previous frame's output.
    const int16_t peak = simd_kernels::kFusedForms && known != nullptr ? known->peak : detectPeakVal(samples, n);
    const int32_t row = CheckRecLevelLongtermDetecForRMSDRC(
        p->levelHistory, &p->historyIndex, p->rmsWindowLength, &p->longTermLevel, peak);
    preBoost(samples, n, p, row, ahead, known);
}
}  // namespace

void rmsPreBoosting(int16_t *samples, int n, DynamicRangeControlParameter *p, bool fixedGain,
                    SimpleDrcSeries *ahead) {
    preBoosting(samples, n, p, fixedGain, ahead, nullptr);
}

// The levels in known must describe this very frame; with null they are measured here.
void rmsPreBoostingKnown(int16_t *samples, int n, DynamicRangeControlParameter *p, bool fixedGain,
                         SimpleDrcSeries *ahead, const miccal::SectionsLevels *known) {
    preBoosting(samples, n, p, fixedGain, ahead, known);
}

}  // namespace record
}  // namespace tavro

extern "C" {

// The caller owns delay and gainState and must keep both between calls, as they carry the
// look-ahead frame and the gain reached. Curve and coefficients are used as given, without the
// scaling preBoost applies.
TAVROREC_EXPORT int32_t RMSPowerBasedDynamicRangeControl(int16_t *samples, int16_t *delay,
                                                         int count, int16_t inputGain,
                                                         const int16_t *curve, int16_t rise,
                                                         int16_t fall, int32_t *gainState) {
    const int n = usableCount(count);
    if (n > 0) rmsDrcFrame(samples, delay, n, inputGain, curve, rise, fall, gainState);
    return 0;
}

TAVROREC_EXPORT int32_t RMSPowBasedRecPreBoosting(int16_t *samples, int count, int,
                                                  DynamicRangeControlParameter *p) {
    rmsPreBoosting(samples, usableCount(count), p, false, nullptr);
    return 0;
}

TAVROREC_EXPORT int32_t RMSPowBasedRecPreBoostingFixGain(int16_t *samples, int count, int,
                                                         DynamicRangeControlParameter *p) {
    rmsPreBoosting(samples, usableCount(count), p, true, nullptr);
    return 0;
}

}  // extern "C"
