// Constant tables of the compressor: the decibel steps of the tuning
// entries and the per-bin smoothing coefficients.
#include "tavrorec_mbc.h"

extern "C" {

// round(16384 * 10^(dB / 20)) for -24..0 dB (Q14); index dB + 24.
const int16_t limitDbTable[25] = {
    1034, 1160, 1301, 1460, 1638, 1838, 2063, 2314, 2597, 2914, 3269, 3668, 4115,
    4618, 5181, 5813, 6523, 7318, 8211, 9213, 10338, 11599, 13014, 14602, 16384};

// round(8192 * 10^(dB / 20)) for -12..+12 dB (Q13); index dB + 12.
const int16_t gainDbTable[25] = {
    2058, 2309, 2591, 2907, 3261, 3659, 4106, 4607, 5169, 5799, 6507, 7301, 8192,
    9192, 10313, 11572, 12983, 14568, 16345, 18340, 20577, 23088, 25905, 29066, 32613};

}  // extern "C"

namespace {
// 400 + 5k in Q15: a one-pole coefficient of 0.0122 at DC rising to 0.0511
// at index 255 (bins 1..127 are read).
constexpr int16_t coef(int k) { return static_cast<int16_t>(400 + 5 * k); }
}  // namespace

#define CF4(k) coef(k), coef((k) + 1), coef((k) + 2), coef((k) + 3)
#define CF16(k) CF4(k), CF4((k) + 4), CF4((k) + 8), CF4((k) + 12)
#define CF64(k) CF16(k), CF16((k) + 16), CF16((k) + 32), CF16((k) + 48)
#define CF256 CF64(0), CF64(64), CF64(128), CF64(192)

extern "C" {
constexpr int16_t riseCoef[256] = {CF256};
constexpr int16_t fallCoef[256] = {CF256};
}

static_assert(riseCoef[1] == 405 && riseCoef[127] == 1035 && riseCoef[255] == 1675, "riseCoef");
static_assert(fallCoef[0] == 400 && fallCoef[64] == 720, "fallCoef");
