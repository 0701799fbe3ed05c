// Set-up of the pre-booster: initialisation, frame length, sampling rate,
// gain (no effect) and close.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diagnostics.h"
#include "common/fixed_point.h"
#include "common/sampling_rate.h"
#include "tavrorec_record_stage.h"

namespace {

// First-order 100 Hz high-pass per rate code (b0, b1, -a1 in Q30, bilinear
// transform). Referenced from the configuration for hosts that read it;
// the frame processors do not use it.
const int32_t kFirstOrderHighPass[7][3] = {
    {1066759798, -1066759798, 1059777772},  // 48 kHz
    {1066146687, -1066146687, 1058551551},  // 44.1 kHz
    {1063302540, -1063302540, 1052863257},  // 32 kHz
    {1059867400, -1059867400, 1045992975},  // 24 kHz
    {1058657490, -1058657490, 1043573156},  // 22.05 kHz
    {1053062336, -1053062336, 1032382848},  // 16 kHz
    {1033149278, -1033149278, 992556733},   // 8 kHz
};

constexpr int kDefaultCode = 1;  // 44.1 kHz, taken for any invalid rate

// Rate code of a rate given as code 0..6 or in Hz; -1 when invalid.
int rateCode(int rate) {
    if (tavro::validRateCode(rate)) return rate;
    return tavro::rateCodeOfHz(rate);
}

// Rate-dependent coefficients of the gain stages.
struct RateCoefs {
    int16_t drcRise, drcFall, simpleRise, simpleFall, rmsWindow;
};
RateCoefs rateCoefs(int code) {
    switch (code) {
        case 0: return {11, 7, 2731, 683, 50};
        case 5: return {33, 22, 8192, 2048, 12};
        case 6: return {66, 44, 16384, 4096, 6};
        default: return {12, 8, 2972, 743, 32};  // 44.1, 32, 24, 22.05 kHz
    }
}

// A new recording starts its filters from rest (slot 0 and the coefficient
// sets of the blocks are not the pre-booster's and stay as they are).
void clearFilterSlots(BiquadBlock *b) {
    std::memset(b->state[1], 0, sizeof b->state[1]);
    std::memset(b->state[2], 0, sizeof b->state[2]);
}

}  // namespace

extern "C" {

TAVROREC_EXPORT int32_t initRecPreBooster(int frameLength, int rate, int, int, int,
                                          RecPreBoosterParameter *rp,
                                          DynamicRangeControlParameter *p1,
                                          DynamicRangeControlParameter *p2,
                                          DynamicRangeControlParameter *p3) {
    const int16_t length = static_cast<int16_t>(frameLength);
    rp->frameLength = length;
    rp->iirFilterBuffer = _gsSBIIRFiltertBuffer;
    rp->fixedOpErrorCompen = _glSBFixedOpErrorCompen;
    rp->firstOrderHpCoef = &kFirstOrderHighPass[0][0];

    int code = rateCode(rate);
    if (code < 0) {
        tavro::diagnostic("invalid sampling rate(init)");
        code = kDefaultCode;
    }
    rp->samplingRate = code;

    clearFilterSlots(&iir32str);
    clearFilterSlots(&iir32micCal);

    DynamicRangeControlParameter *blocks[3] = {p1, p2, p3};
    for (DynamicRangeControlParameter *b : blocks) {
        initDynamicRangeControlParameter(b, code, length, tavro::kQ15Max);
    }
    return 0;
}

TAVROREC_EXPORT int32_t initRecPreBoosterLength(int frameLength, RecPreBoosterParameter *rp,
                                                DynamicRangeControlParameter *p1,
                                                DynamicRangeControlParameter *p2,
                                                DynamicRangeControlParameter *p3) {
    const int16_t length = static_cast<int16_t>(frameLength);
    rp->frameLength = length;
    initDynamicRangeControlLength(p1, length);
    initDynamicRangeControlLength(p2, length);
    initDynamicRangeControlLength(p3, length);
    return 0;
}

TAVROREC_EXPORT int32_t initRecPreBoosterSamplingrate(int rate, RecPreBoosterParameter *rp,
                                                      DynamicRangeControlParameter *p1,
                                                      DynamicRangeControlParameter *p2,
                                                      DynamicRangeControlParameter *p3) {
    int code = rateCode(rate);
    if (code < 0) {
        char line[64];
        std::snprintf(line, sizeof line, "invalid sampling rate(samplingrate config)(%d)",
                      static_cast<int>(rp->samplingRate));
        tavro::diagnostic(line);
        code = kDefaultCode;
    }
    DynamicRangeControlParameter *blocks[3] = {p1, p2, p3};
    for (DynamicRangeControlParameter *b : blocks) {
        initDynamicRangeControlSamplingrate(b, code);
    }

    rp->samplingRate = code;
    const RateCoefs c = rateCoefs(code);
    for (DynamicRangeControlParameter *b : blocks) {
        b->simpleRiseCoef = c.simpleRise;
        b->simpleFallCoef = c.simpleFall;
    }
    p1->drcRiseCoef = c.drcRise;
    p1->drcFallCoef = c.drcFall;
    p1->rmsWindowLength = c.rmsWindow;
    return 0;
}

TAVROREC_EXPORT int32_t initRecPreBoosterGain(int, RecPreBoosterParameter *,
                                              DynamicRangeControlParameter *,
                                              DynamicRangeControlParameter *,
                                              DynamicRangeControlParameter *) {
    return 0;
}

TAVROREC_EXPORT int32_t closeRecPreBooster(void *heapBlock, DynamicRangeControlParameter *p1,
                                           DynamicRangeControlParameter *p2,
                                           DynamicRangeControlParameter *p3) {
    if (heapBlock != nullptr) std::free(heapBlock);
    closeDynamicRangeControlParameter(p1);
    closeDynamicRangeControlParameter(p2);
    closeDynamicRangeControlParameter(p3);
    return 0;
}

}  // extern "C"
