// The simplified peak DRC: the frame peak read through a piecewise-linear
// Q11 gain curve, the gain moved there with a step coefficient that ramps up
// from 0 within each frame (a limiter / make-up stage without logarithms).
#include "common/fixed_point.h"
#include "record/drc_internal.h"
#include "record/record_simd.h"
#include "tavrorec_record.h"

namespace {
constexpr int kRows = 4;
}  // namespace

extern "C" {

TAVROREC_EXPORT int32_t SimplifiedPeakValDRC(int16_t *samples, int count, int16_t, int row,
                                             int16_t rise, int16_t fall, int32_t *gainState) {
    using namespace tavro;
    const int n = record::usableCount(count);
    if (n == 0 || row < 0 || row >= kRows) return 0;

    const int32_t T = record::simpleCurveTarget(simpleDrcCurves[row], detectPeakVal(samples, n));
    if (record::acceleratedSimpleDrc(samples, n, T, rise, fall, record::kSimpleRampPerPair, gainState)) return 0;
    int32_t G = *gainState;
    for (int m = 0; 2 * m < n; ++m) {
        int32_t c = T > G ? rise : fall;
        if (record::kSimpleRampPerPair * m < c) c = record::kSimpleRampPerPair * m;
        const int16_t c16 = static_cast<int16_t>(c);
        G = record::gainStep(G, T, c16, c16);
        const int16_t g = static_cast<int16_t>(shr32(G, 16));
        samples[2 * m] = sat16(mulShr16(samples[2 * m], g, 11));
        samples[2 * m + 1] = sat16(mulShr16(samples[2 * m + 1], g, 11));
    }
    *gainState = G;
    return 0;
}

}  // extern "C"
