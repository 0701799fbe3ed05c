// The pre-booster's frame processors: filters per channel, then the chain of
// three gain stages (main DRC in para1, -3 dBFS limiter in para2, +6 dB
// make-up stage in para3), in place on one interleaved stereo frame.
#include "common/fixed_point.h"
#include "miccal/stereo_sections.h"
#include "record/drc_internal.h"
#include "record/record_fused.h"
#include "record/record_simd.h"
#include "tavrorec_record_stage.h"

namespace {

constexpr int kModeRmsPower = 100;
constexpr int kModePeakValue = -100;
constexpr int16_t kInputGain = tavro::kQ15Max;  // Q15 input gain of the level stages
static_assert(TAVROREC_RECORD_MAX_FRAME == TAVROREC_DRC_MAX_FRAME,
              "the pre-booster's frames are its gain stages' frames");

const int32_t *const kHighPass[7] = {fCoeff_48k, fCoeff_44k, fCoeff_32k, fCoeff_24k,
                                     fCoeff_22k, fCoeff_16k, fCoeff_8k};
// High-shelf by rate code; none at 16 and 8 kHz.
const int32_t *const kShelf[7] = {fCoeff_48k2, fCoeff_44k2, fCoeff_32k2, fCoeff_24k2,
                                  fCoeff_22k2, nullptr, nullptr};

// One second-order section on each channel of the frame: left on slot 1,
// right on slot 2 of the block.
void filterStereo(int16_t *samples, int half, const int32_t *coef, BiquadBlock *block) {
    tavro::record::stereoBiquad(samples, half, coef, block->state[1], block->state[2]);
}

enum class Path { Standard, Interview };

// The limiter's and the make-up stage's gain series depend on the frame's
// samples only through their targets, which mostly repeat from one frame
// to the next. So both series are formed side by side before the frame
// runs, each with the target its stage had on the last frame, and a stage
// whose target comes out the same applies its series; any other runs as
// usual. Bytes and states are those of the stages run one after the other.
struct SimpleStagesAhead {
    static constexpr int kRows[2] = {0, 2};
    static int32_t lastTarget[2];
    static bool known[2];
    static int16_t gains[2][TAVROREC_DRC_MAX_FRAME / 2];
    const bool possible = tavro::record::simpleDrcSeriesPossible();
    tavro::record::SimpleDrcSeries series[2];
    int32_t startState[2];  // each stage's state when its series was set up

    SimpleStagesAhead(DynamicRangeControlParameter *p2, DynamicRangeControlParameter *p3) {
        DynamicRangeControlParameter *p[2] = {p2, p3};
        for (int k = 0; k < 2; ++k) {
            tavro::record::SimpleDrcSeries &s = series[k];
            s.T = lastTarget[k];
            s.G = p[k]->gainState;
            s.rise = p[k]->simpleRiseCoef;
            s.fall = p[k]->simpleFallCoef;
            s.gains = gains[k];
            s.ready = false;
            // Read only where the fused forms exist.
            if (tavro::record::simd_kernels::kFusedForms) s.peakKnown = false;
            startState[k] = p[k]->gainState;
        }
    }

    // The series to form beside the main stage's, or null.
    tavro::record::SimpleDrcSeries *toForm() { return possible && known[0] && known[1] ? series : nullptr; }

    // Stage k (0: limiter, 1: make-up) on the frame.
    void run(int k, int16_t *samples, int n, DynamicRangeControlParameter *p) {
        using namespace tavro::record;
        const int row = kRows[k];
        const int16_t rise = p->simpleRiseCoef, fall = p->simpleFallCoef;
        if (!possible) {
            SimplifiedPeakValDRC(samples, n, kInputGain, row, rise, fall, &p->gainState);
            return;
        }
        // The peak of the stage's input, where the pass before formed it.
        const int16_t peak = simd_kernels::kFusedForms && series[k].peakKnown ? series[k].inputPeak : detectPeakVal(samples, n);
        const int32_t T = simpleCurveTarget(simpleDrcCurves[row], peak);
        // The series holds where the stage starts from what it was formed
        // from (a caller may hand the same block as two stages' parameters).
        if (series[k].ready && series[k].T == T && p->gainState == startState[k] && rise == series[k].rise &&
            fall == series[k].fall) {
            int16_t outPeak;
            if (applySimpleDrcSeries(samples, n, series[k], &p->gainState, &outPeak) && k == 0) {
                series[1].inputPeak = outPeak;
                series[1].peakKnown = true;
            }
        } else if (!acceleratedSimpleDrc(samples, n, T, rise, fall, kSimpleRampPerPair, &p->gainState)) {
            SimplifiedPeakValDRC(samples, n, kInputGain, row, rise, fall, &p->gainState);
        }
        lastTarget[k] = T;
        known[k] = true;
    }
};
int32_t SimpleStagesAhead::lastTarget[2];
bool SimpleStagesAhead::known[2];
int16_t SimpleStagesAhead::gains[2][TAVROREC_DRC_MAX_FRAME / 2];

// With Filtered, the frame has been through its filters already.
template <bool Filtered = false>
void runFrame(Path path, int16_t *samples, int count, int mode, RecPreBoosterParameter *rp,
              DynamicRangeControlParameter *p1, DynamicRangeControlParameter *p2,
              DynamicRangeControlParameter *p3) {
    // Frames outside 2..8192 values are left alone; an odd count drops its
    // last value.
    const int n = tavro::record::usableCount(count);
    if (n == 0) return;
    const int half = n / 2;

    const int32_t code = rp->samplingRate;
    // The levels of the main stage's first look, formed by the filter pass
    // where the level has that form (the frame then has its input gain).
    tavro::miccal::SectionsLevels levels;
    const tavro::miccal::SectionsLevels *known = nullptr;
    const tavro::miccal::StereoSectionsLevelsFn withLevels =
        tavro::record::simd_kernels::kFusedForms ? tavro::record::simd_kernels::kernels().sectionsLevels : nullptr;
    if (Filtered) {
        // The caller ran the frame's one section (preBoosterHighPassAlone).
    } else if (code >= 0 && code < 7 && path == Path::Standard && kShelf[code] != nullptr && mode == kModeRmsPower &&
               withLevels != nullptr) {
        levels = withLevels(samples, half, {{kHighPass[code], kHighPass[code]}, {iir32str.state[1], iir32str.state[2]}},
                            {{kShelf[code], kShelf[code]}, {iir32micCal.state[1], iir32micCal.state[2]}});
        known = &levels;
    } else if (code >= 0 && code < 7 && path == Path::Standard && kShelf[code] != nullptr) {
        tavro::record::stereoBiquadCascade(samples, half, kHighPass[code], iir32str.state[1], iir32str.state[2],
                                           kShelf[code], iir32micCal.state[1], iir32micCal.state[2]);
    } else if (code >= 0 && code < 7) {
        filterStereo(samples, half, kHighPass[code], &iir32str);
    }

    if (mode == kModeRmsPower) {
        SimpleStagesAhead ahead(p2, p3);
        if (tavro::record::simd_kernels::kFusedForms && known != nullptr) {
            tavro::record::rmsPreBoostingKnown(samples, n, p1, path == Path::Interview, ahead.toForm(), known);
        } else {
            tavro::record::rmsPreBoosting(samples, n, p1, path == Path::Interview, ahead.toForm());
        }
        ahead.run(0, samples, n, p2);
        ahead.run(1, samples, n, p3);
    } else if (mode == kModePeakValue) {
        PeakValBasedRecPreBoosting(samples, n, kInputGain, p1);
        SimplifiedPeakValDRC(samples, n, kInputGain, 0, 16384, 4096, &p2->gainState);
        SimplifiedPeakValDRC(samples, n, kInputGain, 2, 16384, 4096, &p3->gainState);
    }
}

}  // namespace

namespace tavro {
namespace record {

bool preBoosterHighPassAlone(int code, HighPassSection *hp) {
    if (code < 0 || code >= 7 || kShelf[code] != nullptr) return false;
    hp->coef = kHighPass[code];
    hp->stateL = iir32str.state[1];
    hp->stateR = iir32str.state[2];
    return true;
}

void preBoosterGainStages(int16_t *samples, int count, int mode, RecPreBoosterParameter *rp,
                          DynamicRangeControlParameter *p1, DynamicRangeControlParameter *p2,
                          DynamicRangeControlParameter *p3) {
    runFrame<true>(Path::Standard, samples, count, mode, rp, p1, p2, p3);
}

}  // namespace record
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT int32_t exeRecPreBooster(int16_t *samples, int count, int, int mode,
                                         RecPreBoosterParameter *rp,
                                         DynamicRangeControlParameter *p1,
                                         DynamicRangeControlParameter *p2,
                                         DynamicRangeControlParameter *p3) {
    runFrame(Path::Standard, samples, count, mode, rp, p1, p2, p3);
    return 0;
}

TAVROREC_EXPORT int32_t exeRecPreBoosterFixGain(int16_t *samples, int count, int, int mode,
                                                RecPreBoosterParameter *rp,
                                                DynamicRangeControlParameter *p1,
                                                DynamicRangeControlParameter *p2,
                                                DynamicRangeControlParameter *p3) {
    runFrame(Path::Interview, samples, count, mode, rp, p1, p2, p3);
    return 0;
}

}  // extern "C"
