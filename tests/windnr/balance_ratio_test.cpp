// The balance ratio without a 64-bit division gives the 64-bit division's
// value for every pair of levels: at the cap's edge, at the extremes of
// int32 and over a long run of pseudo-random levels of every magnitude.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "windnr/balance_ratio.h"

namespace {

using tavro::windnr::balanceRatio;
using tavro::windnr::balanceRatioNarrow;
using tavro::windnr::balanceRatioWide;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

void ExpectSame(int32_t num, int32_t den) {
    ASSERT_EQ(balanceRatioNarrow(num, den), balanceRatioWide(num, den)) << num << " / " << den;
    ASSERT_EQ(balanceRatio(num, den), balanceRatioWide(num, den)) << num << " / " << den;
}

TEST(BalanceRatio, NarrowFormEqualsDivisionAtEdges) {
    const int32_t edges[] = {0, 1, 2, 3, 9, 10, 11, 32767, 32768, 65535, 327679, 327680, 327681,
                             1 << 20, 1 << 30, kMax - 1, kMax, -1, -2, -32768, kMin + 1, kMin};
    for (int32_t num : edges) {
        for (int32_t den : edges) ExpectSame(num, den);
    }
    // Around the cap: num = 10 den and its neighbours, for small and large den.
    for (int32_t den : {1, 2, 3, 7, 1000, 65536, 123456789, kMax / 10, kMax / 11}) {
        for (int64_t num = int64_t{10} * den - 3; num <= int64_t{10} * den + 3; ++num) {
            if (num >= 0 && num <= kMax) ExpectSame(static_cast<int32_t>(num), den);
        }
    }
}

TEST(BalanceRatio, NarrowFormEqualsDivisionOverRandomLevels) {
    // Levels spread over every magnitude: a random value shifted right by a
    // random amount, the ratio of two such levels from far below 1 to far
    // above the cap.
    uint32_t s = 0x2545F491u;
    auto next = [&s]() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (int i = 0; i < 2000000; ++i) {
        const int32_t num = static_cast<int32_t>(next() >> (next() % 32));
        const int32_t den = static_cast<int32_t>(next() >> (next() % 32));
        ExpectSame(num, den);
        ExpectSame(num & kMax, den & kMax);
    }
}

}  // namespace
