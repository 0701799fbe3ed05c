// Long-term level of a recording: a ring of per-frame peaks, its window
// maximum, and for the RMS path a single-precision smoothing of that maximum
// mapped to the level class that chooses the main DRC's gain curve.
#include "common/fixed_point.h"
#include "tavrorec_record.h"

namespace {

constexpr int kRmsWindowMax = 128;
constexpr int kPeakWindowMax = TAVROREC_DRC_HISTORY;

int clampWindow(int w, int limit) { return tavro::clamp(w, 1, limit); }

// Writes the peak at the ring position, advances it over slots 0..W-1 and
// returns the largest of 0 and the W slots. A position outside the ring
// (only if the record was written from outside) starts again at slot 0.
int16_t ringUpdate(int16_t *history, int16_t *index, int W, int16_t peak) {
    int pos = *index;
    if (pos < 0 || pos >= TAVROREC_DRC_HISTORY) pos = 0;
    history[pos] = peak;
    ++pos;
    *index = static_cast<int16_t>(pos >= W ? 0 : pos);
    int16_t m = 0;
    for (int i = 0; i < W; ++i) {
        if (history[i] > m) m = history[i];
    }
    return m;
}

// Class thresholds: linear values of -3, -6, -9, -12 and -15 dBFS.
int32_t levelClass(int16_t L) {
    if (L >= 23199) return 1;
    if (L >= 16424) return 3;
    if (L >= 11628) return 5;
    if (L >= 8232) return 7;
    if (L >= 5828) return 9;
    return 11;
}

}  // namespace

extern "C" {

TAVROREC_EXPORT int32_t CheckRecLevelLongtermDetecForRMSDRC(int16_t *history, int16_t *index,
                                                            int windowLength, int16_t *level,
                                                            int16_t peak) {
    const int W = clampWindow(windowLength, kRmsWindowMax);
    const int16_t m = ringUpdate(history, index, W, peak);
    // 0.9 level + 0.1 m, each product and the sum rounded to single precision.
    const float kept = 0.9f * static_cast<float>(*level);
    const float added = 0.1f * static_cast<float>(m);
    const float smoothed = kept + added;
    *level = static_cast<int16_t>(static_cast<int32_t>(smoothed));
    return levelClass(*level);
}

TAVROREC_EXPORT int32_t CheckRecLevelLongtermDetecForPeakValDRC(int16_t *history, int16_t *index,
                                                                int windowLength, int16_t *out,
                                                                int16_t peak) {
    const int W = clampWindow(windowLength, kPeakWindowMax);
    *out = ringUpdate(history, index, W, peak);
    return 0;
}

}  // extern "C"
