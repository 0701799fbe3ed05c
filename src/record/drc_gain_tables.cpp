// Gain tables shared by the gain stages: the per-rate step coefficients of
// the main DRCs and the whole-dB boost (Q11) and cut (Q15) gains, the last
// two computed from 10^(dB/20) when the library is compiled.
#include "common/fixed_point.h"
#include "record/drc_const_math.h"
#include "tavrorec_record.h"

namespace {

using tavro::record::constDbToLinear;
using tavro::kQ15Max;
using tavro::qConst;

// Q11 gain of +k dB.
constexpr int16_t boostEntry(int k) {
    return static_cast<int16_t>(qConst(constDbToLinear(k), 11));
}
// Q15 gain of -k dB; 0 dB is the largest Q15 value, 32767, and the entry
// after -30 dB is 0 (mute).
constexpr int16_t cutEntry(int k) {
    return k == 0 ? kQ15Max
                  : (k > 30 ? int16_t{0} : static_cast<int16_t>(qConst(constDbToLinear(-k), 15)));
}

}  // namespace

#define TAVRO_B5(b) boostEntry(b), boostEntry(b + 1), boostEntry(b + 2), boostEntry(b + 3), boostEntry(b + 4)
#define TAVRO_C8(b)                                                                       \
    cutEntry(b), cutEntry(b + 1), cutEntry(b + 2), cutEntry(b + 3), cutEntry(b + 4),       \
        cutEntry(b + 5), cutEntry(b + 6), cutEntry(b + 7)

extern "C" {

// {drcRiseCoef, drcFallCoef} by rate code 0..6 (48 kHz .. 8 kHz).
TAVROREC_EXPORT extern constexpr int16_t drcRateCoefTable[TAVROREC_DRC_RATE_CODES][2] = {
    {27, 7}, {30, 7}, {41, 10}, {55, 14}, {59, 15}, {82, 20}, {163, 41},
};

TAVROREC_EXPORT extern constexpr int16_t boostGainTable[25] = {
    TAVRO_B5(0), TAVRO_B5(5), TAVRO_B5(10), TAVRO_B5(15), TAVRO_B5(20),
};

TAVROREC_EXPORT extern constexpr int16_t cutGainTable[32] = {
    TAVRO_C8(0), TAVRO_C8(8), TAVRO_C8(16), TAVRO_C8(24),
};

}  // extern "C"

#undef TAVRO_C8
#undef TAVRO_B5
