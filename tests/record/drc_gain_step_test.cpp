// The gain step shared by every gain stage and the whole-dB target mapping.
#include <gtest/gtest.h>

#include <set>

#include "record/drc_internal.h"

namespace {

using tavro::record::dbGainTarget;
using tavro::record::gainStep;

// Runs the step long enough to settle, then returns the upper halves seen
// over a further stretch (one value when the gain has come to rest).
std::set<int> settledUpperHalves(int32_t G, int32_t T, int16_t cr, int16_t cf) {
    for (int i = 0; i < 400000; ++i) G = gainStep(G, T, cr, cf);
    std::set<int> seen;
    for (int i = 0; i < 20000; ++i) {
        G = gainStep(G, T, cr, cf);
        seen.insert(G >> 16);
    }
    return seen;
}

TEST(DrcGainStep, FirstStepOfTheExample) {
    // D = 134184961: hi = 2047, lo = -32767; the exact c D / 32768 would be 24569.9
    EXPECT_EQ(gainStep(32767, 2048 * 65536, 6, 32) - 32767, 24558);
    // the fall coefficient is used below the target, nothing moves at it
    EXPECT_EQ(gainStep(2048 * 65536, 32767, 6, 32) - 2048 * 65536, -(2 * 32 * 2047) + ((32 * 32767) >> 15) - 2 * 32);
    EXPECT_EQ(gainStep(777, 777, 6, 32), 777);
}

TEST(DrcGainStep, SettlesOneBelowTheTargetFromBelow) {
    const struct { int32_t T; int16_t c; int upper; } cases[] = {
        {18253 * 65536, 6, 18252},  // +19 dB
        {29205 * 4096, 6, 1824},    // -1 dB
        {26029 * 4096, 6, 1625},    // -2 dB
        {32767 * 4096, 6, 2046},    // 0 dB
        {18253 * 65536, 5, 18252},  {18253 * 65536, 33, 18252}, {29205 * 4096, 16, 1824},
    };
    for (const auto &c : cases) {
        const std::set<int> seen = settledUpperHalves(32767, c.T, c.c, 32);
        EXPECT_EQ(seen, std::set<int>{c.upper}) << "T = " << c.T << " c = " << c.c;
    }
}

// From above the step stops once 0 <= T - G < 32768 / c.
TEST(DrcGainStep, SettlesFromAbove) {
    const struct { int32_t T; int upper; } cases[] = {
        {29205 * 4096, 1825}, {32767 * 4096, 2047}, {18253 * 65536, 18252}};
    for (const auto &c : cases) {
        int32_t G = 2147000000;
        for (int i = 0; i < 400000; ++i) G = gainStep(G, c.T, 6, 32);
        EXPECT_EQ(G >> 16, c.upper) << c.T;
        EXPECT_GE(c.T - G, 0);
        EXPECT_LT(c.T - G, 32768 / 32);
        EXPECT_EQ(gainStep(G, c.T, 6, 32), G);  // at rest
    }
}

// Rise of the main DRC at 44.1 kHz (coefficient 6) from set-up towards +19 dB.
TEST(DrcGainStep, RiseTimeToNinetyPercent) {
    const int32_t T = 18253 * 65536;
    int32_t G = 32767;
    int upperAt = 0, wholeAt = 0, appliedAt = 0;
    for (int pair = 1; pair < 100000 && !(upperAt && wholeAt && appliedAt); ++pair) {
        G = gainStep(G, T, 6, 32);
        if (!upperAt && (G >> 16) >= 0.9 * 18253) upperAt = pair;
        if (!wholeAt && G >= 0.9 * T) wholeAt = pair;
        if (!appliedAt && static_cast<int>(0.717 * (G >> 16)) >= 0.9 * 13086) appliedAt = pair;
    }
    EXPECT_EQ(upperAt, 12577);
    EXPECT_EQ(wholeAt, 12576);
    EXPECT_EQ(appliedAt, 12574);
}

// The extremes of the step's arithmetic: the doubled product saturates at
// 2^30, the additions wrap at 32 bits (no undefined overflow).
TEST(DrcGainStep, ExtremesWrap) {
    // D saturates to -2^31: hi = -32768, c = -32768, c hi = 2^30 -> 2^31 - 1
    EXPECT_EQ(gainStep(INT32_MAX, INT32_MIN, 0, -32768), static_cast<int32_t>(0xFFFFFFFEu));
    // the low half adds 2^15 on top of 2^31 - 1: the step itself wraps
    // (0x7FFFFFFF + 0x8000 = 0x80007FFF)
    EXPECT_EQ(gainStep(0, static_cast<int32_t>(0x80008000u), 0, -32768),
              static_cast<int32_t>(0x80007FFFu));
    // plain large steps stay exact
    EXPECT_EQ(gainStep(-2000000000, 2000000000, 32767, 0), -2000000000 + 2 * 32767 * (INT32_MAX >> 16) + ((32767 * -1) >> 15));
}

TEST(DrcGainTarget, WholeDbToQ27) {
    const struct { int gi; int32_t T; } cases[] = {
        {0, 32767 * 4096},   {-1, 29205 * 4096}, {-2, 26029 * 4096}, {-30, 1036 * 4096},
        {-31, 1036 * 4096},  {-32768, 1036 * 4096}, {1, 2298 * 65536}, {6, 4086 * 65536},
        {19, 18253 * 65536}, {24, 32459 * 65536}, {25, 32459 * 65536}, {32767, 32459 * 65536},
    };
    for (const auto &c : cases) EXPECT_EQ(dbGainTarget(c.gi), c.T) << "gi = " << c.gi;
    EXPECT_EQ(dbGainTarget(-30) >> 16, 64);
    EXPECT_EQ(dbGainTarget(0) >> 16, 2047);
}

}  // namespace
