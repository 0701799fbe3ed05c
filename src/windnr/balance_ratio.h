// The microphone-balance ratio of wind detection: num / den in Q15,
// truncated toward zero, at most 10.0 (a zero denominator gives 10.0).
#ifndef TAVROREC_WINDNR_BALANCE_RATIO_H
#define TAVROREC_WINDNR_BALANCE_RATIO_H

#include <cstdint>

namespace tavro {
namespace windnr {

constexpr int32_t kBalanceRatioUnity = 1 << 15;
constexpr int32_t kBalanceRatioMax = 10 * kBalanceRatioUnity;

// The defining form: a 64-bit division.
inline int32_t balanceRatioWide(int32_t num, int32_t den) {
    if (den == 0) return kBalanceRatioMax;
    const int64_t q = (static_cast<int64_t>(num) * kBalanceRatioUnity) / den;
    return q > kBalanceRatioMax ? kBalanceRatioMax : static_cast<int32_t>(q);
}

// The same value without a 64-bit division where both levels are
// non-negative (band levels always are): the ratio is capped when
// num 2^15 >= (max + 1) den, a 64-bit product; otherwise num < 11 den, and
// the quotient comes from at most ten subtractions of den (its integer
// part) and 15 steps of long division on the remainder, which stays below
// 2 den < 2^32. Other signs take the 64-bit division.
inline int32_t balanceRatioNarrow(int32_t num, int32_t den) {
    if (num < 0 || den <= 0) return balanceRatioWide(num, den);
    if (static_cast<int64_t>(num) * kBalanceRatioUnity >=
        static_cast<int64_t>(kBalanceRatioMax + 1) * den) {
        return kBalanceRatioMax;
    }
    const uint32_t d = static_cast<uint32_t>(den);
    uint32_t q = 0;
    uint32_t r = static_cast<uint32_t>(num);
    while (r >= d) {
        r -= d;
        ++q;
    }
    for (int bit = 0; bit < 15; ++bit) {
        r <<= 1;
        q <<= 1;
        if (r >= d) {
            r -= d;
            q |= 1u;
        }
    }
    return static_cast<int32_t>(q);
}

// The form each target runs: 32-bit ARM has no 64-bit divide instruction
// (the division is a library routine of several hundred instructions);
// 64-bit targets divide in one instruction.
inline int32_t balanceRatio(int32_t num, int32_t den) {
#if defined(__arm__)
    return balanceRatioNarrow(num, den);
#else
    return balanceRatioWide(num, den);
#endif
}

}  // namespace windnr
}  // namespace tavro

#endif
