// The RMS-power-based DRC and its two pre-boosting wrappers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "record/drc_internal.h"
#include "tavrorec_record.h"
#include "common/digest.h"
#include "record/record_test_support.h"

namespace {

using Frame = std::vector<int16_t>;

using recordtest::constantPairs;

// Square wave of period 2 pairs: +a, +a, -a, -a, ...
Frame square(int16_t a, int count) {
    Frame f(count);
    for (int i = 0; i < count; ++i) f[i] = ((i / 2) % 2 == 0) ? a : static_cast<int16_t>(-a);
    return f;
}

// A record set up as the pre-booster configures 44.1 kHz: the main DRC then
// rises with 6 and falls with 32 (per 32768, per pair).
void setUp441(DynamicRangeControlParameter *p) {
    initDynamicRangeControlParameter(p, 1, 1024, 32767);
    p->drcRiseCoef = 12;
    p->drcFallCoef = 8;
    p->rmsWindowLength = 32;
}

// Runs one frame through the DRC with a curve row and returns the output.
Frame drc(Frame in, int16_t *delay, int32_t *G, int row, int16_t rise = 6, int16_t fall = 32) {
    RMSPowerBasedDynamicRangeControl(in.data(), delay, static_cast<int>(in.size()), 32767,
                                     drcLevelCurves[row], rise, fall, G);
    return in;
}

TEST(DrcRmsTarget, TellingFrames) {
    using tavro::record::curveTarget;
    const struct { const char *name; int row; int r, q; int32_t P; int32_t T; } cases[] = {
        // full scale: the peak term 30456 cuts a 0 dB curve value to -1 dB
        {"full scale, row 0", 0, 0, 0, 30456, 29205 * 4096},
        {"full scale, row 1", 1, 0, 0, 30456, 29205 * 4096},
        {"full scale, row 9", 9, 0, 0, 30456, 29205 * 4096},
        {"full scale, row 11", 11, 0, 0, 30456, 26029 * 4096},
        {"-40 dB RMS, -30 dB peak, class 11", 11, -40, -30, -30 * 65536 + 32768, 18253 * 65536},
        {"-40 dB RMS, -10 dB peak, class 11", 11, -40, -10, -10 * 65536 + 32768, 5772 * 65536},
        {"silence, class 11", 11, -90, -90, -5898240, 14499 * 65536},
        {"below -90 dB, class 11", 11, -123, -90, -5898240, 14499 * 65536},
        {"silence, class 1", 1, -90, -90, -5898240, 2893 * 65536},
        {"-20 dB, interview row", 3, -20, -17, -17 * 65536, 4086 * 65536},
        {"peak above 0 dB clamps the term to 0", 3, -20, 6, 425016, 32767 * 4096},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(curveTarget(drcLevelCurves[c.row], c.r, c.q, c.P), c.T) << c.name;
    }
}

TEST(DrcRms, InputGainOfUnity) {
    Frame in{32767, -32768, 0, -1, 1, 100, -100, 2};
    std::vector<int16_t> delay(8, 0);
    int32_t G = 32767;
    RMSPowerBasedDynamicRangeControl(in.data(), delay.data(), 8, 32767, drcLevelCurves[1], 6, 32, &G);
    EXPECT_EQ(delay, (std::vector<int16_t>{32766, -32767, 0, -1, 0, 99, -100, 1}));
    Frame half{32767, -32768, 3, -3};
    std::vector<int16_t> d2(4, 0);
    RMSPowerBasedDynamicRangeControl(half.data(), d2.data(), 4, 16384, drcLevelCurves[1], 6, 32, &G);
    EXPECT_EQ(d2, (std::vector<int16_t>{16383, -16384, 1, -2}));
}

// One frame of look-ahead: set-up output is silence, then the first frame's
// audio comes out one frame later, faded in as the gain rises from 0.
TEST(DrcRms, FirstFrameSilentThenTheAudioOneFrameLater) {
    DynamicRangeControlParameter rec;
    setUp441(&rec);
    const Frame a = square(1000, 1024);
    Frame out1 = a;
    RMSPowBasedRecPreBoosting(out1.data(), 1024, 0, &rec);
    EXPECT_EQ(out1, Frame(1024, 0));
    const int32_t gAfter1 = rec.gainState;
    EXPECT_GT(gAfter1 >> 16, 0);
    Frame out2(1024, 0);  // silence in, first frame's audio out
    RMSPowBasedRecPreBoosting(out2.data(), 1024, 0, &rec);
    // output pair k = scaled input of frame 1 times a rising gain
    for (int k = 0; k < 1024; k += 2) {
        ASSERT_EQ(out2[k], out2[k + 1]);
        ASSERT_EQ(out2[k] > 0, a[k] > 0) << k;
        // fading in: pair k / 2 has the input of pair k / 2 - 4
        if (k >= 8) {
            ASSERT_GE(std::abs(out2[k]), std::abs(out2[k - 8])) << k;
        }
    }
    EXPECT_GT(std::abs(out2[1022]), std::abs(out2[14]));
    // and the silent second frame now sits in the delay line
    Frame out3(1024, 0);
    RMSPowBasedRecPreBoosting(out3.data(), 1024, 0, &rec);
    EXPECT_EQ(out3, Frame(1024, 0));
}

// Under a constant target the output is the previous frame times
// trunc(0.717 x upper half) in Q11.
TEST(DrcRms, SettledGainsOfEachCurve) {
    const struct { const char *name; int row; int16_t amp; int upper; int a; } cases[] = {
        {"+19 dB, class 11, quiet", 11, 1000, 18252, 13086},
        {"+3 dB, class 1, quiet", 1, 1000, 2892, 2073},
        {"+6 dB, interview curve", 3, 1000, 4085, 2928},
        {"0 dB, row 0", 0, 1000, 2046, 1466},
        {"-1 dB, full scale, row 1", 1, 32767, 1824, 1307},
        {"-2 dB, full scale, row 11", 11, 32767, 1625, 1165},
        {"-1 dB, full scale, row 0", 0, 32767, 1824, 1307},
    };
    for (const auto &c : cases) {
        std::vector<int16_t> delay(1024, 0);
        int32_t G = 32767;
        const Frame in = constantPairs(c.amp, static_cast<int16_t>(-c.amp), 1024);
        for (int n = 0; n < 400; ++n) drc(in, delay.data(), &G, c.row);
        EXPECT_EQ(G >> 16, c.upper) << c.name;
        EXPECT_EQ(static_cast<int>(0.717 * (G >> 16)), c.a) << c.name;
        const Frame out = drc(in, delay.data(), &G, c.row);
        const int16_t sl = static_cast<int16_t>((c.amp * 32767) >> 15);
        const int16_t sr = static_cast<int16_t>((-c.amp * 32767) >> 15);
        for (int k = 0; k < 1024; k += 2) {
            ASSERT_EQ(out[k], tavro::sat16((sl * c.a) >> 11)) << c.name;
            ASSERT_EQ(out[k + 1], tavro::sat16((sr * c.a) >> 11)) << c.name;
        }
    }
}

// Below -50 dB RMS the coefficients are halved (at least 1): rises of 1, 2
// and 3 move a quiet frame's gain alike, 4 and 5 alike; above -50 dB they
// all differ.
TEST(DrcRms, CoefficientsHalvedBelowMinusFifty) {
    auto gainAfter = [](int16_t amp, int16_t rise) {
        std::vector<int16_t> delay(1024, 0);
        int32_t G = 32767;
        drc(constantPairs(amp, amp, 1024), delay.data(), &G, 11, rise, 32);
        return G;
    };
    // amplitude 80: -52.2 dBFS; 120: -48.7 dBFS
    EXPECT_EQ(gainAfter(80, 1), gainAfter(80, 2));
    EXPECT_EQ(gainAfter(80, 2), gainAfter(80, 3));
    EXPECT_NE(gainAfter(80, 3), gainAfter(80, 4));
    EXPECT_EQ(gainAfter(80, 4), gainAfter(80, 5));
    EXPECT_EQ(gainAfter(0, 4), gainAfter(0, 5));  // silence counts as -90 dB
    EXPECT_NE(gainAfter(120, 4), gainAfter(120, 5));
    EXPECT_NE(gainAfter(120, 1), gainAfter(120, 2));
    // the halved coefficient still moves the gain: 1 stays 1
    EXPECT_GT(gainAfter(80, 1), 32767);
}

// A loud frame followed by silence: the gain rises towards the silent
// frame's boost while the loud frame is output, and the output saturates.
TEST(DrcRms, OutputSaturates) {
    std::vector<int16_t> delay(1024, 0);
    int32_t G = 2048 * 65536;  // 0 dB
    drc(constantPairs(20000, -20000, 1024), delay.data(), &G, 11, 16000, 32);
    const Frame out = drc(Frame(1024, 0), delay.data(), &G, 11, 16000, 32);
    EXPECT_EQ(out[1022], 32767);
    EXPECT_EQ(out[1023], -32768);
}

TEST(DrcRms, FixGainUsesTheInterviewCurveAndLeavesTheHistory) {
    DynamicRangeControlParameter rec;
    setUp441(&rec);
    rec.levelHistory[0] = 1234;
    rec.levelHistory[200] = 77;
    rec.historyIndex = 5;
    rec.longTermLevel = 999;
    std::vector<int16_t> delay(TAVROREC_DRC_MAX_FRAME, 0);
    int32_t G = 32767;
    tavrotest::Rng rng(7);
    for (int n = 0; n < 20; ++n) {
        Frame f(1024);
        for (auto &v : f) v = static_cast<int16_t>(rng.range(-3000, 3000));
        Frame viaRecord = f;
        RMSPowBasedRecPreBoostingFixGain(viaRecord.data(), 1024, 0, &rec);
        const Frame direct = drc(f, delay.data(), &G, 3, 6, 32);
        ASSERT_EQ(viaRecord, direct) << "frame " << n;
        ASSERT_EQ(rec.gainState, G);
    }
    EXPECT_EQ(rec.levelHistory[0], 1234);
    EXPECT_EQ(rec.levelHistory[200], 77);
    EXPECT_EQ(rec.historyIndex, 5);
    EXPECT_EQ(rec.longTermLevel, 999);
}

// The record's coefficients are used halved (rise) and times four (fall),
// on the curve of the class that the long-term check returns.
TEST(DrcRms, PreBoostingRunsTheCheckThenTheClassCurve) {
    DynamicRangeControlParameter rec;
    setUp441(&rec);
    int16_t history[TAVROREC_DRC_HISTORY] = {};
    int16_t index = 0, level = 0;
    std::vector<int16_t> delay(TAVROREC_DRC_MAX_FRAME, 0);
    int32_t G = 32767;
    tavrotest::Rng rng(11);
    for (int n = 0; n < 60; ++n) {
        const int amp = n < 30 ? 2000 : 30000;  // the class changes on the way
        Frame f(1024);
        for (auto &v : f) v = static_cast<int16_t>(rng.range(-amp, amp));
        Frame viaRecord = f;
        RMSPowBasedRecPreBoosting(viaRecord.data(), 1024, 0, &rec);
        const int cls = CheckRecLevelLongtermDetecForRMSDRC(history, &index, 32, &level,
                                                            detectPeakVal(f.data(), 1024));
        const Frame direct = drc(f, delay.data(), &G, cls, 6, 32);
        ASSERT_EQ(viaRecord, direct) << "frame " << n;
        ASSERT_EQ(rec.longTermLevel, level);
        ASSERT_EQ(rec.historyIndex, index);
    }
}

// Frames outside 2..8192 values leave frame and state untouched; an odd
// count processes count - 1 values.
TEST(DrcRms, FrameSizeGuards) {
    DynamicRangeControlParameter rec, fresh;
    setUp441(&rec);
    Frame warm = square(3000, 1024);
    RMSPowBasedRecPreBoosting(warm.data(), 1024, 0, &rec);
    std::memcpy(&fresh, &rec, sizeof rec);
    Frame big(8194, 1234);
    for (int count : {8193, 8194, 1, 0, -1, -8192}) {
        Frame f = big;
        RMSPowBasedRecPreBoosting(f.data(), count, 0, &rec);
        RMSPowBasedRecPreBoostingFixGain(f.data(), count, 0, &rec);
        RMSPowerBasedDynamicRangeControl(f.data(), rec.delayLine, count, 32767, drcLevelCurves[3],
                                         6, 32, &rec.gainState);
        EXPECT_EQ(f, big) << count;
        EXPECT_EQ(std::memcmp(&rec, &fresh, sizeof rec), 0) << count;
    }
    // odd counts: the last value is left alone, the rest as for count - 1
    for (int odd : {3, 1025, 8191}) {
        DynamicRangeControlParameter a, b;
        std::memcpy(&a, &fresh, sizeof a);
        std::memcpy(&b, &fresh, sizeof b);
        Frame fa = square(5000, odd), fb = square(5000, odd);
        fa.back() = fb.back() = 31111;
        RMSPowBasedRecPreBoosting(fa.data(), odd, 0, &a);
        RMSPowBasedRecPreBoosting(fb.data(), odd - 1, 0, &b);
        EXPECT_EQ(fa, fb) << odd;
        EXPECT_EQ(fa.back(), 31111);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << odd;
    }
    // the largest frame is processed
    DynamicRangeControlParameter c;
    std::memcpy(&c, &fresh, sizeof c);
    Frame full = square(5000, 8192);
    RMSPowBasedRecPreBoosting(full.data(), 8192, 0, &c);
    EXPECT_NE(std::memcmp(&c, &fresh, sizeof c), 0);
    EXPECT_EQ(c.delayLine[8191], -5000);
}

// From set-up, a quiet recording at 44.1 kHz reaches 90 % of the +19 dB
// gain of the class-11 curve (upper half 16428) after 12577 pairs: during
// the 25th frame of 512 pairs.
TEST(DrcRmsSignal, RiseTimeFromSetUp) {
    DynamicRangeControlParameter rec;
    setUp441(&rec);
    const Frame quiet = square(1000, 1024);
    for (int n = 1; n <= 25; ++n) {
        Frame f = quiet;
        RMSPowBasedRecPreBoosting(f.data(), 1024, 0, &rec);
        if (n == 24) {
            EXPECT_LT(rec.gainState >> 16, 16428);
        }
    }
    EXPECT_GE(rec.gainState >> 16, 16428);
}

// A steady tone at about -41 dBFS RMS (-38 dBFS peak) settles in class 11 at
// +19 dB, and with the fixed factor 0.717 the output is 16.1 dB louder than
// the input, delayed by one frame.
TEST(DrcRmsSignal, SteadyToneSettlesAtTheStaticGain) {
    DynamicRangeControlParameter rec;
    setUp441(&rec);
    const int count = 1024;
    const int frames = 200;  // 2.3 s at 44.1 kHz
    std::vector<int16_t> input(static_cast<size_t>(count) * frames);
    for (size_t i = 0; i < input.size(); i += 2) {
        const double t = static_cast<double>(i / 2) / 44100.0;
        input[i] = static_cast<int16_t>(std::lround(400.0 * std::sin(2.0 * M_PI * 440.0 * t)));
        input[i + 1] = static_cast<int16_t>(std::lround(300.0 * std::sin(2.0 * M_PI * 440.0 * t + 1.0)));
    }
    std::vector<int16_t> output = input;
    for (int n = 0; n < frames; ++n) {
        RMSPowBasedRecPreBoosting(output.data() + static_cast<size_t>(n) * count, count, 0, &rec);
    }
    EXPECT_EQ(rec.gainState >> 16, 18252);
    EXPECT_EQ(rec.longTermLevel < 5828, true);
    // the last frame: exactly the previous frame's scaled input times 13086 in Q11
    double inPower = 0, outPower = 0;
    const size_t last = static_cast<size_t>(frames - 1) * count;
    for (int i = 0; i < count; ++i) {
        const int16_t x = input[last - count + i];
        const int16_t scaled = static_cast<int16_t>((x * 32767) >> 15);
        ASSERT_EQ(output[last + i], (scaled * 13086) >> 11) << i;
        inPower += static_cast<double>(x) * x;
        outPower += static_cast<double>(output[last + i]) * output[last + i];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), 16.1, 0.05);
}

// A quiet recording (about -30 dBFS) whose occasional loud frames grow
// louder: as the long-term level climbs through the class thresholds, the
// boost on the quiet frames steps down 19, 15, 12, 9, 6, 3 dB.
TEST(DrcRmsSignal, QuietRecordingStepsDownThroughTheClasses) {
    DynamicRangeControlParameter rec;
    setUp441(&rec);
    rec.drcRiseCoef = 400;  // fast rise, so the gain settles between the loud frames
    const int16_t loud[6] = {3000, 7000, 10000, 14000, 20000, 30000};
    const int settled[6] = {18252, 11516, 8152, 5771, 4085, 2892};
    const Frame quiet = square(1000, 1024);
    for (int stage = 0; stage < 6; ++stage) {
        int32_t lastQuietGain = 0;
        for (int n = 0; n < 160; ++n) {
            Frame f = (n % 16 == 0) ? square(loud[stage], 1024) : quiet;
            RMSPowBasedRecPreBoosting(f.data(), 1024, 0, &rec);
            if (n % 16 == 15) lastQuietGain = rec.gainState;
        }
        EXPECT_EQ(lastQuietGain >> 16, settled[stage]) << "loud frames at " << loud[stage];
    }
}

}  // namespace
