// Set-up of a gain stage's record: gain state, delay line, long-term
// history and the per-rate step coefficients.
#include <cstring>

#include "tavrorec_record.h"

namespace {

// Coefficients of a rate code; a code outside 0..6 gets those of 44.1 kHz
// (code 1), the rate the pre-booster falls back to.
void loadRateCoefs(DynamicRangeControlParameter *p, int code) {
    const int c = (code >= 0 && code < TAVROREC_DRC_RATE_CODES) ? code : 1;
    p->drcRiseCoef = drcRateCoefTable[c][0];
    p->drcFallCoef = drcRateCoefTable[c][1];
}

constexpr int32_t kGainAtRest = 32767;  // upper half 0: silent until the gain rises
constexpr int16_t kRmsWindowDefault = 32;

}  // namespace

extern "C" {

TAVROREC_EXPORT int32_t initDynamicRangeControlParameter(DynamicRangeControlParameter *p,
                                                         int code, int16_t frameLength,
                                                         int16_t /*gain*/) {
    p->samplingRate = code;
    p->frameLength = frameLength;
    p->gainState = kGainAtRest;
    std::memset(p->delayLine, 0, sizeof p->delayLine);
    std::memset(p->levelHistory, 0, sizeof p->levelHistory);
    p->historyIndex = 0;
    p->longTermLevel = 0;
    p->rmsWindowLength = kRmsWindowDefault;
    p->simpleRiseCoef = 0;
    p->simpleFallCoef = 0;
    loadRateCoefs(p, code);
    return 0;
}

TAVROREC_EXPORT int32_t initDynamicRangeControlLength(DynamicRangeControlParameter *p,
                                                      int16_t frameLength) {
    p->frameLength = frameLength;
    return 0;
}

TAVROREC_EXPORT void initDynamicRangeControlSamplingrate(DynamicRangeControlParameter *p,
                                                         int code) {
    p->samplingRate = code;
    p->simpleRiseCoef = 0;
    p->simpleFallCoef = 0;
    loadRateCoefs(p, code);
}

TAVROREC_EXPORT int32_t closeDynamicRangeControlParameter(DynamicRangeControlParameter *) {
    return 0;
}

}  // extern "C"
