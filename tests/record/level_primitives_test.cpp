// Level measurement: frame peak, peak in dB through the mantissa log table,
// RMS power in dB.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavrorec_record.h"

namespace {

struct Db {
    int16_t ip;
    int16_t frac;
    int32_t q16;
};

Db log10Of(int32_t x) {
    Db d{};
    d.q16 = getLog10(x, &d.ip, &d.frac);
    return d;
}

Db rmsOf(const std::vector<int16_t> &v) {
    Db d{};
    d.q16 = getRMSPowerFpOp(v.data(), static_cast<int>(v.size()), &d.ip, &d.frac);
    return d;
}

std::vector<int16_t> pairs(int16_t l, int16_t r, int count) {
    std::vector<int16_t> v(count);
    for (int i = 0; i < count; i += 2) {
        v[i] = l;
        v[i + 1] = r;
    }
    return v;
}

TEST(LevelPeak, LargestMagnitudeWithMinusFullScaleAsFullScale) {
    const std::vector<int16_t> minusFull{3, -32768, 100, -5};
    EXPECT_EQ(detectPeakVal(minusFull.data(), 4), 32767);
    const std::vector<int16_t> mixed{3, -1200, 1199, -5, 0};
    EXPECT_EQ(detectPeakVal(mixed.data(), 5), 1200);
    EXPECT_EQ(detectPeakVal(mixed.data(), 1), 3);  // only the first count values
    const std::vector<int16_t> zeros(64, 0);
    EXPECT_EQ(detectPeakVal(zeros.data(), 64), 0);
    EXPECT_EQ(detectPeakVal(mixed.data(), 0), 0);
    EXPECT_EQ(detectPeakVal(mixed.data(), -7), 0);
}

TEST(LevelLogTable, TellingEntriesAndFormula) {
    const struct { int i; int16_t v; } telling[] = {
        {0, -32768}, {1, -32400}, {32, -22219}, {64, -13600}, {96, -6313}, {127, -185}};
    for (const auto &t : telling) EXPECT_EQ(gsLogTab[t.i], t.v) << "entry " << t.i;
    for (int i = 0; i < 128; ++i) {
        const double exact = 32768.0 * std::log2(1.0 + i / 128.0);
        EXPECT_EQ(gsLogTab[i], static_cast<int>(std::lround(exact)) - 32768) << "entry " << i;
        if (i > 0) {
            EXPECT_GT(gsLogTab[i], gsLogTab[i - 1]);
        }
    }
}

TEST(LevelLog10, TellingValues) {
    const struct { int32_t x; int16_t ip, frac; int32_t q16; } cases[] = {
        {0, -90, 0, -5898240},      {1, -90, 6304, -5885632},   {16384, -6, 15712, -361792},
        {23198, -3, 15951, -164705}, {32767, 0, 15228, 30456},  {32768, 0, 16384, 32768},
        {65535, 6, 15900, 425016},
        // only the low 16 bits count, as an unsigned value
        {65536, -90, 0, -5898240},  {3 * 65536, -90, 0, -5898240}, {65536 + 32768, 0, 16384, 32768},
        {-32768, 0, 16384, 32768},  {-1, 6, 15900, 425016},
    };
    for (const auto &c : cases) {
        const Db d = log10Of(c.x);
        EXPECT_EQ(d.ip, c.ip) << "x = " << c.x;
        EXPECT_EQ(d.frac, c.frac) << "x = " << c.x;
        EXPECT_EQ(d.q16, c.q16) << "x = " << c.x;
    }
}

// Over every 16-bit argument: the parts agree with the whole value, the
// fraction is in range, and the level is within the table's resolution
// below 20 log10(x / 32768) + 0.5 dB.
TEST(LevelLog10, ConsistentOverAllArguments) {
    int32_t previous = INT32_MIN;
    for (int32_t x = 1; x <= 65535; ++x) {
        const Db d = log10Of(x);
        ASSERT_GE(d.frac, 0);
        ASSERT_LE(d.frac, 32767);
        ASSERT_EQ(d.ip, d.q16 >> 16) << x;
        ASSERT_EQ(d.frac, (d.q16 & 0xFFFF) >> 1) << x;
        ASSERT_GE(d.q16, previous) << x;  // monotone
        previous = d.q16;
        const double exact = 20.0 * std::log10(x / 32768.0) + 0.5;
        // the mantissa keeps 7 bits and the log 11 fractional bits: both
        // round down, by at most 0.07 dB together; the Q12 constant of
        // 20 log10(2) is short by 0.4, up to 0.0015 dB at -90 dB
        ASSERT_LE(d.q16 / 65536.0, exact + 0.002) << x;
        ASSERT_GE(d.q16 / 65536.0, exact - 0.072) << x;
    }
}

TEST(LevelRms, TellingValues) {
    struct Case { const char *name; std::vector<int16_t> frame; int16_t ip, frac; int32_t q16; };
    const Case cases[] = {
        {"full scale, opposite signs", pairs(32767, -32767, 1024), 0, -8, -17},
        {"full scale, 2048 values", pairs(32767, -32767, 2048), 0, -8, -17},
        {"one LSB", pairs(1, 0, 1024), -90, -10125, -5918490},
        {"half scale", pairs(16384, 0, 1024), -6, -675, -394566},
        // the single-precision sum rounds as it grows
        {"full scale, 4096 values", pairs(32767, -32767, 4096), 0, -4, -8},
        {"full scale, 8192 values", pairs(32767, -32767, 8192), 0, -2, -4},
    };
    for (const auto &c : cases) {
        const Db d = rmsOf(c.frame);
        EXPECT_EQ(d.ip, c.ip) << c.name;
        EXPECT_EQ(d.frac, c.frac) << c.name;
        EXPECT_EQ(d.q16, c.q16) << c.name;
    }
}

TEST(LevelRms, SilenceMarker) {
    int16_t ip = 1, frac = 1;
    const std::vector<int16_t> zeros(512, 0);
    EXPECT_EQ(getRMSPowerFpOp(zeros.data(), 512, &ip, &frac), -5898240);
    EXPECT_EQ(ip, -90);
    EXPECT_EQ(frac, 0);
    ip = frac = 1;
    EXPECT_EQ(getRMSPowerFpOp(zeros.data(), 0, &ip, &frac), -5898240);
    EXPECT_EQ(ip, -90);
    EXPECT_EQ(frac, 0);
    // a single value makes no pair
    const int16_t one[1] = {20000};
    EXPECT_EQ(getRMSPowerFpOp(one, 1, &ip, &frac), -5898240);
}

// The louder sample of each pair counts, the right one on a tie; the sign
// does not matter.
TEST(LevelRms, LouderOfEachPair) {
    const Db leftLoud = rmsOf(pairs(-16384, 5, 256));
    const Db rightLoud = rmsOf(pairs(5, 16384, 256));
    const Db reference = rmsOf(pairs(16384, 0, 256));
    EXPECT_EQ(leftLoud.q16, reference.q16);
    EXPECT_EQ(rightLoud.q16, reference.q16);
    const Db tie = rmsOf(pairs(-8192, 8192, 256));
    EXPECT_EQ(tie.q16, rmsOf(pairs(0, 8192, 256)).q16);
}

// Below -90 dB the level is still reported: the integer part follows it,
// truncated towards zero.
TEST(LevelRms, LevelsBelowNinety) {
    std::vector<int16_t> v(4096, 0);
    v[1] = 1;  // one LSB in 2048 pairs: -90.3 - 33.1 dB
    const Db d = rmsOf(v);
    EXPECT_EQ(d.ip, -123);
    EXPECT_LT(d.frac, 0);
    EXPECT_NEAR(d.q16 / 65536.0, 10.0 * std::log10(1.0 / (1ull << 30) / 2048.0), 1e-3);
}

}  // namespace
