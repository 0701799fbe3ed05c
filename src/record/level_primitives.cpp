// Level measurement of a frame: peak magnitude, the peak in dB through the
// mantissa log table, and the RMS power in dB in floating point.
#include <cmath>

#include "common/fixed_point.h"
#include "record/drc_internal.h"
#include "record/record_simd.h"
#include "tavrorec_record.h"

namespace {

constexpr int16_t kSilenceInt = -90;
constexpr int32_t kSilenceQ16 = TAVROREC_SILENCE_DB_Q16;

int32_t silence(int16_t *intPart, int16_t *fracPart) {
    *intPart = kSilenceInt;
    *fracPart = 0;
    return kSilenceQ16;
}

}  // namespace

extern "C" {

TAVROREC_EXPORT int16_t detectPeakVal(const int16_t *samples, int count) {
    return tavro::record::simd_kernels::kernels().peak(samples, count < 0 ? 0 : count);
}

// x: low 16 bits unsigned. s = log2(x / 32768) in Q11 from exponent and
// mantissa table; P = s * 20log10(2) (Q12) + 0.5 dB, Q23. Integer part
// floored, fraction Q15, return Q16.
TAVROREC_EXPORT int32_t getLog10(int32_t x, int16_t *intPart, int16_t *fracPart) {
    const uint32_t u = static_cast<uint32_t>(x) & 0xFFFFu;
    if (u == 0) return silence(intPart, fracPart);
    const int top = tavro::bitLength(u) - 1;
    const int32_t e = top - 14;
    const uint32_t m = (top >= 7 ? (u >> (top - 7)) : (u << (7 - top))) & 127u;
    const int16_t s = tavro::lo16(e * tavro::kQ11One + tavro::shr32(gsLogTab[m], 4));
    const int32_t P = tavro::add32w(tavro::mul16(s, 24660), tavro::qConst(0.5, 23));
    const int32_t ip = tavro::shr32(P, 23);
    *intPart = static_cast<int16_t>(ip);
    *fracPart = static_cast<int16_t>(tavro::shr32(P, 8) - ip * tavro::kQ15One);
    return tavro::shr32(P, 7);
}

// Single-precision sum of squares of the louder sample of each pair
// (scaled by 2^-15), mean over the pairs, 10 log10 in double precision,
// narrowed to single precision; every part truncated towards zero.
TAVROREC_EXPORT int32_t getRMSPowerFpOp(const int16_t *samples, int count, int16_t *intPart,
                                        int16_t *fracPart) {
    if (count < 1) return silence(intPart, fracPart);
    const int pairs = count / 2;
    return tavro::record::rmsPowerOfSquares(tavro::record::simd_kernels::kernels().louderSquares(samples, pairs),
                                            count, intPart, fracPart);
}

}  // extern "C"

namespace tavro {
namespace record {

int32_t rmsPowerOfSquares(float sum, int count, int16_t *intPart, int16_t *fracPart) {
    if (sum == 0.0f) return silence(intPart, fracPart);
    const float mean = sum / static_cast<float>(count >> 1);
    const float level = static_cast<float>(10.0 * std::log10(static_cast<double>(mean)));
    const int32_t ip = static_cast<int32_t>(level);
    *intPart = static_cast<int16_t>(ip);
    *fracPart = static_cast<int16_t>(static_cast<int32_t>((level - static_cast<float>(ip)) * 32768.0));
    const float scaled = static_cast<float>(level * 32768.0) + static_cast<float>(level * 32768.0);
    return static_cast<int32_t>(scaled);
}

}  // namespace record
}  // namespace tavro
