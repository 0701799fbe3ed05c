// The gain-stage record, its set-up, the shared gain tables and the two
// long-term level checks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "tavrorec_record.h"

namespace {

TEST(DrcTables, BoostGainsAreTheWholeDbGains) {
    const int16_t listed[25] = {2048,  2298,  2578,  2893,  3246,  3642,  4086,  4585,  5144,
                                5772,  6476,  7267,  8153,  9148,  10264, 11517, 12922, 14499,
                                16268, 18253, 20480, 22979, 25783, 28929, 32459};
    for (int k = 0; k < 25; ++k) {
        EXPECT_EQ(boostGainTable[k], listed[k]) << "+" << k << " dB";
        EXPECT_EQ(boostGainTable[k], std::lround(2048.0 * std::pow(10.0, k / 20.0))) << k;
    }
}

TEST(DrcTables, CutGainsAreTheWholeDbGainsEndingInZero) {
    const int16_t listed[32] = {32767, 29205, 26029, 23198, 20675, 18427, 16423, 14637,
                                13045, 11627, 10362, 9235,  8231,  7336,  6538,  5827,
                                5193,  4629,  4125,  3677,  3277,  2920,  2603,  2320,
                                2068,  1843,  1642,  1464,  1305,  1163,  1036,  0};
    for (int k = 0; k < 32; ++k) EXPECT_EQ(cutGainTable[k], listed[k]) << "-" << k << " dB";
    for (int k = 1; k <= 30; ++k) {
        EXPECT_EQ(cutGainTable[k], std::lround(32768.0 * std::pow(10.0, -k / 20.0))) << k;
    }
}

TEST(DrcTables, RateCoefficients) {
    const int16_t rise[7] = {27, 30, 41, 55, 59, 82, 163};
    const int16_t fall[7] = {7, 7, 10, 14, 15, 20, 41};
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(drcRateCoefTable[c][0], rise[c]) << "code " << c;
        EXPECT_EQ(drcRateCoefTable[c][1], fall[c]) << "code " << c;
    }
}

// The knees and ends of each curve, where a mistyped run would show.
TEST(DrcTables, LevelCurveKnees) {
    const struct { int row, j, v; } points[] = {
        {0, 0, 0},    {0, 90, 0},   {1, 0, 3},    {1, 84, 3},   {1, 85, 2},   {1, 88, 0},
        {1, 90, -1},  {3, 81, 6},   {3, 82, 5},   {3, 89, 0},   {3, 90, -1},  {5, 78, 9},
        {5, 79, 8},   {5, 89, 0},   {5, 90, -1},  {7, 75, 12},  {7, 76, 11},  {7, 89, 0},
        {7, 90, -1},  {9, 72, 15},  {9, 73, 14},  {9, 89, 0},   {9, 90, -1},  {11, 0, 17},
        {11, 16, 17}, {11, 17, 18}, {11, 19, 18}, {11, 20, 19}, {11, 67, 19}, {11, 68, 18},
        {11, 69, 17}, {11, 88, 0},  {11, 89, -1}, {11, 90, -2}, {11, 91, -2},
    };
    for (const auto &p : points) {
        EXPECT_EQ(drcLevelCurves[p.row][p.j], p.v) << "row " << p.row << " entry " << p.j;
    }
    for (int row : {2, 4, 6, 8, 10}) {
        for (int j = 0; j < 92; ++j) ASSERT_EQ(drcLevelCurves[row][j], 0) << row << "," << j;
    }
    // above the flat part every curve only falls
    for (int row : {1, 3, 5, 7, 9, 11}) {
        for (int j = 21; j < 92; ++j) {
            ASSERT_LE(drcLevelCurves[row][j], drcLevelCurves[row][j - 1]) << row << "," << j;
        }
    }
}

TEST(DrcTables, SimpleCurveEnds) {
    const struct { int row, i, v; } points[] = {
        {0, 0, 2048}, {0, 44, 2048}, {0, 45, 2030}, {0, 63, 1450}, {1, 31, 2048}, {1, 32, 2021},
        {1, 63, 1026}, {2, 15, 4086}, {2, 16, 4064}, {2, 63, 1933}, {3, 11, 5772}, {3, 12, 5577},
        {3, 63, 1933},
    };
    for (const auto &p : points) {
        EXPECT_EQ(simpleDrcCurves[p.row][p.i], p.v) << "row " << p.row << " point " << p.i;
    }
    for (int row = 0; row < 4; ++row) {
        for (int i = 1; i < 64; ++i) ASSERT_LE(simpleDrcCurves[row][i], simpleDrcCurves[row][i - 1]);
    }
}

// The record's set-up operations, each compared as a whole with the record
// it should leave: set-up from any content, the sampling rate (reloading
// the step coefficients only), the frame length and close (touching only
// the length, or nothing). A code outside 0..6 is stored as given and loads
// the 44.1 kHz coefficients.
TEST(DrcRecord, SetUpOperationsChangeOnlyWhatTheySet) {
    using Rec = DynamicRangeControlParameter;
    enum class Op { Init, InitOtherGain, SamplingRate, Length, Close };
    auto coefCode = [](int code) { return code >= 0 && code < TAVROREC_DRC_RATE_CODES ? code : 1; };
    // Expected record after op on before (starting from before keeps its
    // padding bytes).
    auto expectedAfter = [&](Op op, int code, const Rec &before) {
        Rec r = before;
        switch (op) {
            case Op::Init:
            case Op::InitOtherGain:
                r.samplingRate = code;
                r.gainState = 32767;
                r.frameLength = 1024;
                std::memset(r.delayLine, 0, sizeof r.delayLine);
                std::memset(r.levelHistory, 0, sizeof r.levelHistory);
                r.historyIndex = 0;
                r.longTermLevel = 0;
                r.rmsWindowLength = 32;
                r.simpleRiseCoef = 0;
                r.simpleFallCoef = 0;
                break;
            case Op::SamplingRate:
                r.samplingRate = code;
                r.simpleRiseCoef = 0;
                r.simpleFallCoef = 0;
                break;
            case Op::Length:
                r.frameLength = 512;
                return r;
            case Op::Close:
                return r;
        }
        r.drcRiseCoef = drcRateCoefTable[coefCode(code)][0];
        r.drcFallCoef = drcRateCoefTable[coefCode(code)][1];
        return r;
    };
    // A record in use: every field away from its set-up value.
    Rec inUse;
    std::memset(&inUse, 0x5A, sizeof inUse);
    initDynamicRangeControlParameter(&inUse, 0, 1024, 0);
    inUse.gainState = 123456789;
    inUse.delayLine[17] = -99;
    inUse.levelHistory[3] = 4000;
    inUse.historyIndex = 4;
    inUse.longTermLevel = 3999;
    inUse.rmsWindowLength = 50;
    inUse.simpleRiseCoef = 2731;
    inUse.simpleFallCoef = 683;

    const int codes[] = {0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 11025, 44100, INT32_MIN, INT32_MAX};
    for (Op op : {Op::Init, Op::InitOtherGain, Op::SamplingRate, Op::Length, Op::Close}) {
        for (int code : codes) {
            // Set-up starts from arbitrary bytes, the others from a record in use.
            Rec before = inUse;
            if (op == Op::Init || op == Op::InitOtherGain) std::memset(&before, 0x5A, sizeof before);
            Rec r = before;
            int32_t status = -1;
            switch (op) {
                case Op::Init: status = initDynamicRangeControlParameter(&r, code, 1024, 32767); break;
                // The gain argument has no effect.
                case Op::InitOtherGain: status = initDynamicRangeControlParameter(&r, code, 1024, -5); break;
                case Op::SamplingRate:
                    initDynamicRangeControlSamplingrate(&r, code);  // returns nothing
                    status = 0;
                    break;
                case Op::Length: status = initDynamicRangeControlLength(&r, 512); break;
                case Op::Close: status = closeDynamicRangeControlParameter(&r); break;
            }
            EXPECT_EQ(status, 0);
            const Rec want = expectedAfter(op, code, before);
            EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0)
                << "operation " << static_cast<int>(op) << ", code " << code;
        }
    }
}

// ---------------------------------------------------------------- RMS check

struct Ring {
    int16_t history[TAVROREC_DRC_HISTORY] = {};
    int16_t index = 0;
    int16_t level = 0;
    int rms(int window, int16_t peak) {
        return CheckRecLevelLongtermDetecForRMSDRC(history, &index, window, &level, peak);
    }
    int peak(int window, int16_t p) {
        return CheckRecLevelLongtermDetecForPeakValDRC(history, &index, window, &level, p);
    }
};

TEST(DrcLongTermRms, FullScaleSequenceAndClassTimings) {
    Ring ring;
    const int16_t levels[6] = {3276, 6225, 8879, 11267, 13417, 15352};
    // frame n (1-based) -> class
    const int classes[13] = {0, 11, 9, 7, 7, 5, 5, 3, 3, 3, 3, 3, 1};
    for (int n = 1; n <= 12; ++n) {
        const int cls = ring.rms(32, 32767);
        if (n <= 6) {
            EXPECT_EQ(ring.level, levels[n - 1]) << "frame " << n;
        }
        EXPECT_EQ(cls, classes[n]) << "frame " << n << " level " << ring.level;
    }
    for (int n = 13; n <= 200; ++n) {
        ASSERT_EQ(ring.rms(32, 32767), 1);
        ASSERT_LE(ring.level, 32767);
    }
    EXPECT_GE(ring.level, 32757);  // truncation leaves it at most 10 under
}

TEST(DrcLongTermRms, ClassThresholds) {
    const struct { int16_t level; int cls; } cases[] = {
        {32766, 1}, {23199, 1}, {23198, 3}, {16424, 3}, {16423, 5}, {11628, 5}, {11627, 7},
        {8232, 7},  {8231, 9},  {5828, 9},  {5827, 11}, {0, 11},
    };
    for (const auto &c : cases) {
        // The class is that of the new level: find a peak that, from this
        // level, keeps it exactly there.
        bool probed = false;
        for (int p = c.level; p < c.level + 10 && !probed; ++p) {
            Ring ring;
            ring.level = c.level;
            const int cls = ring.rms(1, static_cast<int16_t>(p));
            if (ring.level == c.level) {
                EXPECT_EQ(cls, c.cls) << "level " << c.level;
                probed = true;
            }
        }
        EXPECT_TRUE(probed) << c.level;
    }
}

TEST(DrcLongTermRms, SteadyPeakFromBelowStaysUnderIt) {
    Ring ring;
    for (int n = 0; n < 300; ++n) ring.rms(32, 5828);
    EXPECT_EQ(ring.level, 5818);
    EXPECT_EQ(ring.rms(32, 5828), 11);
}

TEST(DrcLongTermRms, WindowZeroUsesSlotZeroOnly) {
    Ring ring;
    ring.rms(0, 1000);
    EXPECT_EQ(ring.history[0], 1000);
    EXPECT_EQ(ring.index, 0);
    ring.rms(0, 300);
    EXPECT_EQ(ring.history[0], 300);
    EXPECT_EQ(ring.history[1], 0);
    EXPECT_EQ(ring.index, 0);
    EXPECT_EQ(ring.level, static_cast<int16_t>(0.9f * 100.0f + 0.1f * 300.0f));
    // a negative peak counts as 0
    Ring neg;
    neg.level = 1000;
    neg.rms(0, -500);
    EXPECT_EQ(neg.level, 900);
}

// From a level of 32767 with the whole window full of it, silence brings
// the level below the class-11 threshold after W + 16 frames (17 for a
// window of 1): the first W - 1 silent frames still see the old peaks.
TEST(DrcLongTermRms, SilenceAfterFullScale) {
    const struct { int window, frames; } cases[] = {
        {1, 17}, {6, 22}, {12, 28}, {32, 48}, {50, 66}, {128, 144}, {0, 17}, {500, 144}};
    for (const auto &c : cases) {
        Ring ring;
        for (int n = 0; n < 400; ++n) ring.rms(c.window, 32767);
        ASSERT_GE(ring.level, 32757);
        int frames = 0;
        int cls = 0;
        while (cls != 11 && frames < 1000) {
            cls = ring.rms(c.window, 0);
            ++frames;
        }
        EXPECT_EQ(frames, c.frames) << "window " << c.window;
        EXPECT_LT(ring.level, 5828);
    }
}

// Windows longer than 64 frames hold a peak for the whole window.
TEST(DrcLongTermChecks, LongWindowsHoldThePeak) {
    const struct { bool rmsCheck; int window, held; } cases[] = {
        {false, 120, 120}, {false, 200, 200}, {false, 256, 256}, {false, 1000, 256},
        {true, 100, 100},  {true, 128, 128},  {true, 200, 128},
    };
    for (const auto &c : cases) {
        Ring ring;
        auto run = [&](int16_t p) { return c.rmsCheck ? ring.rms(c.window, p) : ring.peak(c.window, p); };
        run(20000);
        int frames = 1;
        int16_t maximum = 0;
        do {
            run(100);
            ++frames;
            maximum = ring.history[0];
            for (int i = 0; i < TAVROREC_DRC_HISTORY; ++i) maximum = std::max(maximum, ring.history[i]);
            if (!c.rmsCheck && frames <= c.held) {
                ASSERT_EQ(ring.level, 20000) << "window " << c.window << " frame " << frames;
            }
        } while (maximum == 20000 && frames < 2000);
        EXPECT_EQ(frames, c.held + 1) << "window " << c.window << ": peak dropped out";
        if (!c.rmsCheck) {
            EXPECT_EQ(ring.level, 100);
        }
        EXPECT_LT(ring.index, std::min(c.window, c.rmsCheck ? 128 : 256));
    }
}

TEST(DrcLongTermPeak, WindowOneFollowsTheCurrentPeak) {
    Ring ring;
    const int16_t peaks[] = {5, 30000, 17, 0, -4, 32767};
    for (int16_t p : peaks) {
        EXPECT_EQ(ring.peak(1, p), 0);
        EXPECT_EQ(ring.level, p < 0 ? 0 : p);
        EXPECT_EQ(ring.index, 0);
    }
}

TEST(DrcLongTermPeak, MaximumOverTheWindow) {
    Ring ring;
    const int16_t peaks[] = {10, 50, 20, 5, 7, 3, 1, 2};
    const int16_t expected[] = {10, 50, 50, 50, 20, 7, 7, 3};  // window 3
    for (int i = 0; i < 8; ++i) {
        ring.peak(3, peaks[i]);
        EXPECT_EQ(ring.level, expected[i]) << i;
    }
}

// After a shorter window is configured, one more write lands at the old
// position before the ring index returns to 0.
TEST(DrcLongTermChecks, ShorterWindowFinishesAtTheOldPosition) {
    Ring ring;
    for (int n = 0; n < 7; ++n) ring.peak(10, 100);
    EXPECT_EQ(ring.index, 7);
    ring.peak(4, 900);
    EXPECT_EQ(ring.history[7], 900);
    EXPECT_EQ(ring.index, 0);
    EXPECT_EQ(ring.level, 100);  // slot 7 lies outside the window 0..3
    ring.peak(4, 50);
    EXPECT_EQ(ring.history[0], 50);
    EXPECT_EQ(ring.index, 1);
}

// An index written from outside beyond the ring starts again at slot 0.
TEST(DrcLongTermChecks, IndexOutsideTheRingRestartsAtZero) {
    for (int16_t bad : {int16_t{-1}, int16_t{256}, int16_t{32767}, int16_t{-32768}}) {
        Ring ring;
        ring.index = bad;
        ring.peak(256, 777);
        EXPECT_EQ(ring.history[0], 777);
        EXPECT_EQ(ring.index, 1);
        ring.index = bad;
        ring.rms(128, 555);
        EXPECT_EQ(ring.history[0], 555);
        EXPECT_EQ(ring.index, 1);
    }
}

}  // namespace
