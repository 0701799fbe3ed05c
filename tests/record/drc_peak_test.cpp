// The peak-driven gain stages: simplified DRC, peak-value DRC with its
// pre-boosting wrapper, and the compressor.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "common/digest.h"
#include "record/drc_internal.h"
#include "tavrorec_record.h"
#include "record/record_test_support.h"

namespace {

using Frame = std::vector<int16_t>;

using recordtest::constantPairs;

// 44.1 kHz coefficients of the simplified stages.
constexpr int16_t kRise = 2972;
constexpr int16_t kFall = 743;

Frame simple(Frame f, int row, int32_t *G, int16_t rise = kRise, int16_t fall = kFall) {
    SimplifiedPeakValDRC(f.data(), static_cast<int>(f.size()), 32767, row, rise, fall, G);
    return f;
}

// ------------------------------------------------------------ simplified DRC

TEST(DrcSimpleTarget, TellingPeaks) {
    using tavro::record::simpleCurveTarget;
    const struct { int row; int32_t p; int32_t T; int upper; } cases[] = {
        {0, 32767, 95027152, 1449},   // i = 62, f = 32705
        {0, 10000, 134213632, 2047},  // both curve points 2048
        {0, 0, 134213632, 2047},
        {2, 3000, 267771924, 4085},
        {2, 32767, 126681190, 1933},
        {1, 32767, 2 * (62 * 1043 + 32705 * 1026), 1026},
        {3, 0, 2 * 32767 * 5772, 5771},
    };
    for (const auto &c : cases) {
        const int32_t T = simpleCurveTarget(simpleDrcCurves[c.row], c.p);
        EXPECT_EQ(T, c.T) << "row " << c.row << " peak " << c.p;
        EXPECT_EQ(T >> 16, c.upper) << "row " << c.row << " peak " << c.p;
    }
}

// Settled outputs of steady frames. Row 0 at full scale alternates between
// gains 1448 and 1449 (23167 and 23183); at +-10000 the gain reaches 2047
// for a few pairs in its limit cycle, so 24 of the 512 pairs come out 9995.
TEST(DrcSimple, SettledOutputs) {
    const struct {
        const char *name; int row; int16_t amp;
        std::set<int16_t> values;  // every output value seen in a settled frame
        int16_t main; int mainPairs;  // pairs whose left output is main (-1: not counted)
    } cases[] = {
        {"row 0, full scale", 0, 32767, {23167, -23168, 23183, -23184}, 0, -1},
        {"row 0, +-10000", 0, 10000, {9990, -9991, 9995, -9996}, 9990, 488},
        {"row 2, +-3000", 2, 3000, {5982, -5983}, 5982, 512},
        {"row 2, full scale", 2, 32767, {30911, -30912}, 30911, 512},  // gain 1932
    };
    for (const auto &c : cases) {
        int32_t G = 32767;
        const Frame in = constantPairs(c.amp, static_cast<int16_t>(-c.amp), 1024);
        for (int n = 0; n < 200; ++n) simple(in, c.row, &G);
        const Frame out = simple(in, c.row, &G);
        for (int16_t v : std::set<int16_t>(out.begin(), out.end())) {
            EXPECT_TRUE(c.values.count(v)) << c.name << ": " << v;
        }
        if (c.mainPairs >= 0) {
            int pairs = 0;
            for (int k = 0; k < 1024; k += 2) pairs += out[k] == c.main;
            EXPECT_EQ(pairs, c.mainPairs) << c.name;
        }
        if (c.row == 0 && c.amp == 10000) {  // at the end of the frame
            EXPECT_EQ(G >> 16, 2046);
        }
    }
    // full scale: both gains of the limit cycle occur
    int32_t G = 32767;
    const Frame full = constantPairs(32767, -32767, 1024);
    for (int n = 0; n < 200; ++n) simple(full, 0, &G);
    const Frame out = simple(full, 0, &G);
    EXPECT_EQ(std::set<int16_t>(out.begin(), out.end()),
              (std::set<int16_t>{23167, -23168, 23183, -23184}));
}

// The gain does not move on the first pair of a frame; the coefficient then
// grows by 33 per pair: 2972 is reached from pair 91 on, 743 from pair 23.
TEST(DrcSimple, CoefficientRampsFromZeroInEveryFrame) {
    // A frame of 2048s outputs the applied gain itself (x g >> 11 = g).
    auto gains = [](int32_t G0, int16_t rise, int16_t fall) {
        int32_t G = G0;
        return simple(constantPairs(2048, 2048, 1024), 0, &G, rise, fall);
    };
    auto firstDifference = [](const Frame &a, const Frame &b) {
        for (size_t k = 0; k < a.size(); k += 2) {
            if (a[k] != b[k]) return static_cast<int>(k / 2);
        }
        return -1;
    };
    const int32_t low = 32767, high = 4000 * 65536;
    EXPECT_EQ(firstDifference(gains(low, 2972, kFall), gains(low, 3003, kFall)), 91);
    EXPECT_EQ(firstDifference(gains(high, kRise, 743), gains(high, kRise, 760)), 23);
    // first pair: unchanged gain
    EXPECT_EQ(gains(low, kRise, kFall)[0], 0);
    EXPECT_EQ(gains(high, kRise, kFall)[0], 4000);
    // after a settled frame, a louder frame starts at the old gain
    int32_t G = 32767;
    const Frame quiet = constantPairs(10000, -10000, 1024);
    for (int n = 0; n < 50; ++n) simple(quiet, 0, &G);
    const int16_t g = static_cast<int16_t>(G >> 16);
    const Frame loud = simple(constantPairs(30000, -30000, 1024), 0, &G);
    EXPECT_EQ(loud[0], tavro::sat16((30000 * g) >> 11));
    EXPECT_LT(G >> 16, g);
}

TEST(DrcSimple, MinusFullScaleCountsAsFullScale) {
    int32_t a = 32767 * 4096, b = 32767 * 4096;
    simple(constantPairs(-32768, 0, 1024), 0, &a);
    simple(constantPairs(32767, 0, 1024), 0, &b);
    EXPECT_EQ(a, b);
}

TEST(DrcSimple, RowAndFrameSizeGuards) {
    const Frame in = constantPairs(12000, -12000, 1024);
    for (int row : {-1, 4, 100, INT_MIN}) {
        int32_t G = 1234567;
        EXPECT_EQ(simple(in, row, &G), in) << row;
        EXPECT_EQ(G, 1234567);
    }
    Frame big(8194, 777);
    for (int count : {8193, 1, 0, -4}) {
        int32_t G = 1234567;
        Frame f = big;
        SimplifiedPeakValDRC(f.data(), count, 32767, 0, kRise, kFall, &G);
        EXPECT_EQ(f, big) << count;
        EXPECT_EQ(G, 1234567) << count;
    }
    // odd count: the last value stays, the rest as for count - 1
    Frame odd = constantPairs(30000, -30000, 1026);
    odd.resize(1025);
    odd.back() = 32000;  // would raise the peak if it were read
    Frame even(odd.begin(), odd.end() - 1);
    int32_t G1 = 32767, G2 = 32767;
    SimplifiedPeakValDRC(odd.data(), 1025, 0, 0, kRise, kFall, &G1);
    SimplifiedPeakValDRC(even.data(), 1024, 0, 0, kRise, kFall, &G2);
    EXPECT_EQ(G1, G2);
    EXPECT_EQ(Frame(odd.begin(), odd.end() - 1), even);
    EXPECT_EQ(odd.back(), 32000);
}

// ------------------------------------------------------------ peak-value DRC

Frame peakDrc(Frame f, int32_t *G, int16_t rise = 6, int16_t fall = 32) {
    PeakValBasedDynamicRangeControl(f.data(), nullptr, static_cast<int>(f.size()), 32767,
                                    drcLevelCurves[0], rise, fall, G);
    return f;
}

// Settled outputs in Q12: half amplitude at a 0 dB target, -7 dB near full
// scale (target -1 dB once peak + 1 reaches 30976).
TEST(DrcPeakValue, SettledOutputs) {
    const struct { int16_t amp; int upper; int16_t outL, outR; } cases[] = {
        {16384, 2046, 8183, -8184},
        {32767, 1824, 14591, -14592},
    };
    for (const auto &c : cases) {
        int32_t G = 32767;
        const Frame in = constantPairs(c.amp, static_cast<int16_t>(-c.amp), 1024);
        for (int n = 0; n < 400; ++n) peakDrc(in, &G);
        const Frame out = peakDrc(in, &G);
        EXPECT_EQ(G >> 16, c.upper) << c.amp;
        EXPECT_EQ(out[1022], c.outL) << c.amp;
        EXPECT_EQ(out[1023], c.outR) << c.amp;
    }
}

TEST(DrcPeakValue, MinusHalfDbThreshold) {
    // the scaled peak is the larger of |negative| and positive - 1
    auto settled = [](int16_t peakMagnitude) {
        int32_t G = 32767;
        const Frame in = constantPairs(static_cast<int16_t>(-peakMagnitude), 0, 1024);
        for (int n = 0; n < 400; ++n) peakDrc(in, &G);
        return G >> 16;
    };
    EXPECT_EQ(settled(30974), 2046);  // probe 30975: 0 dB
    EXPECT_EQ(settled(30975), 1824);  // probe 30976: -1 dB
    EXPECT_EQ(settled(32767), 1824);
}

// No look-ahead: each frame is scaled in place by its own gains.
TEST(DrcPeakValue, NoDelay) {
    int32_t G = 2046 * 65536 + 40000;
    const Frame in = constantPairs(1000, -3000, 1024);
    const int16_t g = static_cast<int16_t>(G >> 16);
    const Frame out = peakDrc(in, &G);
    EXPECT_EQ(out[0], (999 * g) >> 12);
    EXPECT_EQ(out[1], (-3000 * g) >> 12);
    // a silent frame stays silent
    EXPECT_EQ(peakDrc(Frame(1024, 0), &G), Frame(1024, 0));
}

// The wrapper runs the 120-frame peak check (all of it kept in the ring) and
// the DRC on row 0 with the record's coefficients halved / times four.
TEST(DrcPeakValue, PreBoostingOverA120FrameWindow) {
    DynamicRangeControlParameter rec;
    initDynamicRangeControlParameter(&rec, 1, 1024, 32767);
    rec.drcRiseCoef = 12;
    rec.drcFallCoef = 8;
    int32_t G = 32767;
    tavrotest::Rng rng(3);
    int16_t loudPeak = 0;
    for (int n = 0; n < 300; ++n) {
        const int amp = n == 5 ? 25000 : 800;
        Frame f(1024);
        for (auto &v : f) v = static_cast<int16_t>(rng.range(-amp, amp));
        if (n == 5) loudPeak = detectPeakVal(f.data(), 1024);
        Frame viaRecord = f;
        PeakValBasedRecPreBoosting(viaRecord.data(), 1024, 0, &rec);
        ASSERT_EQ(viaRecord, peakDrc(f, &G, 6, 32)) << n;
        ASSERT_EQ(rec.gainState, G);
        if (n >= 5 && n < 125) {
            ASSERT_EQ(rec.longTermLevel, loudPeak) << n;  // frame 5 is in the window
        } else {
            ASSERT_LE(rec.longTermLevel, 800) << n;
        }
        ASSERT_EQ(rec.historyIndex, (n + 1) % 120);
    }
}

TEST(DrcPeakValue, FrameSizeGuards) {
    DynamicRangeControlParameter rec, before;
    initDynamicRangeControlParameter(&rec, 1, 1024, 32767);
    std::memcpy(&before, &rec, sizeof rec);
    Frame big(8194, -999);
    for (int count : {8193, 8200, 1, 0, -2}) {
        Frame f = big;
        PeakValBasedRecPreBoosting(f.data(), count, 0, &rec);
        int32_t G = 5;
        PeakValBasedDynamicRangeControl(f.data(), nullptr, count, 32767, drcLevelCurves[0], 6, 32, &G);
        EXPECT_EQ(G, 5);
        EXPECT_EQ(f, big) << count;
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0) << count;
    }
    Frame odd = constantPairs(500, 500, 8192);
    odd.back() = 30000;
    int32_t G1 = 32767, G2 = 32767;
    Frame even(odd.begin(), odd.end() - 1);
    PeakValBasedDynamicRangeControl(odd.data(), nullptr, 8191, 32767, drcLevelCurves[0], 6, 32, &G1);
    PeakValBasedDynamicRangeControl(even.data(), nullptr, 8190, 32767, drcLevelCurves[0], 6, 32, &G2);
    EXPECT_EQ(G1, G2);
    EXPECT_EQ(odd.back(), 30000);
}

// ---------------------------------------------------------------- compressor

TEST(DrcCompressorTarget, TellingCases) {
    using tavro::record::compressorTarget;
    // threshold -20, reduction 1/2, peak -10 dB: 5 dB of reduction
    EXPECT_EQ(compressorTarget(-10, -10 * 65536 + 1000, -20, 16384), 1207627786);
    EXPECT_EQ(compressorTarget(-10, -10 * 65536 + 1000, -20, 16384) >> 16, 18426);
    // 7 dB over, reduction 0.3: d = 137620, di = 2, f = 3274
    EXPECT_EQ(compressorTarget(-13, -13 * 65536, -20, 9830) >> 16, 25745);
    // below the threshold: unity
    EXPECT_EQ(compressorTarget(-21, -21 * 65536 + 65535, -20, 16384), 2147418112);
    // limiter on the fine level for reduction 0, 32767 or negative:
    // d = P - threshold, here 2.5 dB: half-way between -2 and -3 dB
    const int32_t P = -17 * 65536 - 32768;  // -17.5 dB
    const int32_t halfway = 2 * (32767 - 16384) * 26029 + 2 * 16384 * 23198 + 32768;
    for (int16_t r : {int16_t{0}, int16_t{32767}, int16_t{-1}, int16_t{-32768}}) {
        EXPECT_EQ(compressorTarget(-18, P, -20, r), halfway) << r;
    }
    // 30 dB exactly reads the last gain; beyond it fades to the final 0
    EXPECT_EQ(compressorTarget(0, 0, -30, 0), 2 * 32767 * 1036 + 32768);
}

// Reductions beyond 30 dB mute instead of reading past the table, and
// extreme thresholds neither wrap nor overflow.
TEST(DrcCompressorTarget, BeyondTheTableMutes) {
    using tavro::record::compressorTarget;
    const int32_t mute = 32768;  // upper half 0
    EXPECT_EQ(compressorTarget(0, 30456, -90, 0), mute);           // 90.5 dB
    EXPECT_EQ(compressorTarget(0, 30456, -31, 0), mute);           // 31.5 dB
    EXPECT_EQ(compressorTarget(-5, -5 * 65536, -90, 32766), mute);  // 85 dB x 0.99997
    // 30.5 dB: half-way between -30 dB and the final 0
    EXPECT_EQ(compressorTarget(0, 32768, -30, 0), 2 * (32767 - 16384) * 1036 + 32768);
    // overshoots far beyond 16 bits saturate instead of wrapping to a small value
    EXPECT_EQ(compressorTarget(0, 30456, INT_MIN, 16384), mute);
    EXPECT_EQ(compressorTarget(0, 30456, INT_MIN, 0), mute);
    // overshoot 65541: 16 bits would keep 5 (2.5 dB at 1/2); saturated it mutes
    EXPECT_EQ(compressorTarget(0, 30456, -65541, 16384), mute);
    // overshoot 39910: 16 bits would make it negative; saturated to 32767,
    // times 2 / 32768 it is 2 dB less 2^-15
    EXPECT_EQ(compressorTarget(-90, -5898240, -40000, 2),
              2 * (32767 - 32766) * 29205 + 2 * 32766 * 26029 + 32768);
    EXPECT_EQ(compressorTarget(0, 30456, INT_MAX, 16384), 2147418112);
}

Frame compress(Frame f, int threshold, int16_t reduction, int32_t *G, int16_t rise = 6,
               int16_t fall = 32, int16_t inputGain = 32767) {
    PeakValCompressor(f.data(), static_cast<int>(f.size()), inputGain, threshold, reduction, rise,
                      fall, G);
    return f;
}

TEST(DrcCompressor, SettlesAtTheReducedGain) {
    // peak 10362 (-10 dB, after the input gain 10361), threshold -20, half
    int32_t G = 2147418112;
    const Frame in = constantPairs(10362, -10362, 1024);
    for (int n = 0; n < 400; ++n) compress(in, -20, 16384, &G);
    EXPECT_EQ(G >> 16, 18426);  // from above: stops just above the target
    const Frame out = compress(in, -20, 16384, &G);
    EXPECT_EQ(out[0], (2 * 10361 * 18426 + 32768) >> 16);
    EXPECT_EQ(out[1], (2 * -10362 * 18426 + 32768) >> 16);
}

TEST(DrcCompressor, BelowTheThresholdRisesToUnity) {
    int32_t G = 1000 * 65536;
    const Frame in = constantPairs(100, -100, 1024);
    const int32_t start = G;
    compress(in, -20, 16384, &G, 6, 32);
    // the rise coefficient: one frame of 512 pairs at 6 / 32768
    int32_t expected = start;
    for (int k = 0; k < 512; ++k) expected = tavro::record::gainStep(expected, 2147418112, 6, 32);
    EXPECT_EQ(G, expected);
    for (int n = 0; n < 600; ++n) compress(in, -20, 16384, &G, 6, 32);
    EXPECT_EQ(G >> 16, 32766);
}

TEST(DrcCompressor, FarBeyondThirtyDbMutes) {
    int32_t G = 2147418112;
    const Frame in = constantPairs(20000, -20000, 1024);
    for (int n = 0; n < 400; ++n) compress(in, -90, 0, &G, 6, 3000);
    EXPECT_EQ(G >> 16, 0);
    EXPECT_EQ(compress(in, -90, 0, &G, 6, 3000), Frame(1024, 0));
}

// x g / 32768 rounded half up; the one product of 2^30 comes out -32768.
TEST(DrcCompressor, OutputRounding) {
    int32_t G = 16384 * 65536;  // hold: coefficients 0
    // after the input gain 32767: 3, -3, 1, -1
    const Frame out = compress(Frame{4, -3, 2, -1}, 0, 0, &G, 0, 0);
    EXPECT_EQ(out, (Frame{2, -1, 1, 0}));
    int32_t Gmin = INT32_MIN;  // upper half -32768
    const Frame extreme = compress(Frame{-32768, 16384}, 0, 0, &Gmin, 0, 0, -32768);
    // the input gain -32768 turns -32768 into 32768, kept as -32768, and
    // 16384 into -16384
    EXPECT_EQ(extreme, (Frame{-32768, 16384}));
}

TEST(DrcCompressor, FrameSizeGuards) {
    Frame big(8194, 4321);
    for (int count : {8193, 1, 0, -100}) {
        int32_t G = 99;
        Frame f = big;
        PeakValCompressor(f.data(), count, 32767, -20, 16384, 6, 32, &G);
        EXPECT_EQ(f, big) << count;
        EXPECT_EQ(G, 99);
    }
    Frame odd = constantPairs(500, 500, 1026);
    odd.resize(1025);
    odd.back() = 30000;
    int32_t G1 = 2147418112, G2 = 2147418112;
    Frame even(odd.begin(), odd.end() - 1);
    PeakValCompressor(odd.data(), 1025, 32767, -60, 16384, 6, 32, &G1);
    PeakValCompressor(even.data(), 1024, 32767, -60, 16384, 6, 32, &G2);
    EXPECT_EQ(G1, G2);
    EXPECT_EQ(Frame(odd.begin(), odd.end() - 1), even);
    EXPECT_EQ(odd.back(), 30000);
}

}  // namespace
