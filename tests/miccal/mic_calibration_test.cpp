/*
 * Checks the calibration stage, which runs each channel through a FIR and then three biquad
 * sections. The fixture loads coefficients and switches with MicCalibrationInit, then sets rate
 * code, length, mode and buffer with MicCalibrationConfigAll; after that each MicCalibrationExe
 * filters the shared frame in place. Expected samples come from calling the kernels directly, or
 * from an earlier run that began at rest. The state is one global object, so every test calls
 * setUpStage or MicCalibrationInit before it runs the stage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "signals.h"
#include "tavrorec_miccal.h"

namespace {

using namespace miccaltest;

constexpr int kPairs = 512;

// Eight coefficient sets for a section: set k is the high-pass scaled by a
// per-code gain so that each code gives a different result.
std::vector<int32_t> sectionSets(int salt) {
    // Eight sets of five words, so the set for code k starts at word 5 * k.
    std::vector<int32_t> c(40);
    for (int k = 0; k < 8; ++k) {
        for (int w = 0; w < 5; ++w) c[5 * k + w] = kHighPass[w];
        // Only the first coefficient varies. With salt 1, code 3 gets 1063849116 - 4000000 =
        // 1059849116, so picking the wrong set shows in the output.
        c[5 * k] = kHighPass[0] - (k + salt) * 1000000;
    }
    return c;
}

// FIR rows per code: K taps each, row k a short smoother with a code-dependent tap.
std::vector<int16_t> firTable(int K, int salt) {
    // There are seven rows here against eight section sets, so rate code 7 has no FIR row.
    std::vector<int16_t> t(static_cast<size_t>(7 * K));
    for (int k = 0; k < 7; ++k) {
        // The remainder lies in 0..399, so these taps stay within -100..299, small beside the
        // leading tap.
        for (int j = 0; j < K; ++j) t[static_cast<size_t>(k * K + j)] = static_cast<int16_t>(((j * 37 + k * 11 + salt) % 400) - 100);
        // The leading tap dominates and names the row: row 3 starts with 13500, where 16384 would
        // be unity gain.
        t[static_cast<size_t>(k * K)] = static_cast<int16_t>(12000 + 500 * k);
    }
    return t;
}

// Owns the tables and the frame that the stage works on. The stage is given frame.data() once, in
// setUpStage, and later runs rely on it, so the vector must not reallocate afterwards. The state s
// refers to outlives each test, so nothing may be assumed about it before set-up.
class Calibration : public ::testing::Test {
protected:
    std::vector<int16_t> firL = firTable(33, 1), firR = firTable(33, 2);
    std::vector<int32_t> s1L = sectionSets(1), s1R = sectionSets(2), s2L = sectionSets(3),
                         s2R = sectionSets(4), s3L = sectionSets(5), s3R = sectionSets(6);
    std::vector<int16_t> frame = std::vector<int16_t>(2 * kPairs);
    MicCalibState &s = micCalibstr;

    // One switch per channel drives all three of its sections. The frame length counts values over
    // both channels, so 2 * kPairs means 512 stereo pairs, and the rate code starts at 0.
    void setUpStage(int16_t firOnL, int16_t firOnR, int16_t iirOnL, int16_t iirOnR, int16_t taps = 33) {
        MicCalibrationInit(&s, firOnL, taps, firL.data(), firOnR, taps, firR.data(),
                           iirOnL, s1L.data(), iirOnR, s1R.data(),
                           iirOnL, s2L.data(), iirOnR, s2R.data(),
                           iirOnL, s3L.data(), iirOnR, s3R.data());
        MicCalibrationConfigAll(&s, 0, 2 * kPairs, 2, frame.data());
    }
    // Assigning the same number of values reuses the storage, which keeps the pointer held by the
    // stage valid.
    void fill(uint32_t seed) {
        const auto v = bursts(frame.size(), seed);
        frame.assign(v.begin(), v.end());
    }
};

// Reference: one channel through FIR then the three sections, from rest,
// with the kernels called directly.
std::vector<int16_t> referenceChannel(std::vector<int16_t> x, const int16_t *firRow, int K,
                                      const std::vector<const int32_t *> &sets) {
    std::vector<int16_t> hist(512, 0);
    if (firRow) FIRFilterExe_m(x.data(), static_cast<int>(x.size()), K, firRow, hist.data());
    for (const int32_t *c : sets) {
        // Each section gets its own zeroed state; sharing one would carry the previous section's
        // memory into the next.
        int32_t st[5] = {};
        Mevo_BQ_narrow_sh2sh_m(x.data(), static_cast<int>(x.size()), c, st);
    }
    return x;
}

TEST_F(Calibration, StereoRunsEachChannelThroughItsOwnChain) {
    setUpStage(1, 1, 1, 1);
    MicCalibrationSamplingRateConfig(&s, 3);
    fill(11);
    std::vector<int16_t> l(kPairs), r(kPairs);
    for (int i = 0; i < kPairs; ++i) { l[i] = frame[2 * i]; r[i] = frame[2 * i + 1]; }
    MicCalibrationExe(&s);
    // Rate code 3 selects FIR row 3, at tap 3 * 33 = 99, and in each section table the set at word
    // 3 * 5 = 15.
    const auto wantL = referenceChannel(l, firL.data() + 3 * 33, 33, {&s1L[15], &s2L[15], &s3L[15]});
    const auto wantR = referenceChannel(r, firR.data() + 3 * 33, 33, {&s1R[15], &s2R[15], &s3R[15]});
    for (int i = 0; i < kPairs; ++i) {
        ASSERT_EQ(frame[2 * i], wantL[i]) << i;
        ASSERT_EQ(frame[2 * i + 1], wantR[i]) << i;
    }
}

TEST_F(Calibration, SwitchesCountOnlyWhenExactlyOne) {
    // The values 2 and -1 are nonzero yet must count as off, so a plain truth test of a switch
    // would fail here.
    struct Case { const char *what; int16_t enable, firL, firR, iirL, iirR; bool leftChanges, rightChanges; } cases[] = {
        {"stage off", 0, 1, 1, 1, 1, false, false},
        {"only right FIR", 1, 0, 1, 0, 0, false, true},
        {"only left sections", 1, 0, 0, 1, 0, true, false},
        {"switch value 2 is off", 1, 2, 2, 2, 2, false, false},
        {"switch value -1 is off", 1, -1, -1, -1, -1, false, false},
    };
    for (const auto &c : cases) {
        setUpStage(c.firL, c.firR, c.iirL, c.iirR);
        // Set-up leaves the stage enabled, so only the first case needs this call.
        if (c.enable != 1) MicCalibrationOnOffConfig(&s, c.enable);
        fill(21);
        const auto before = frame;
        MicCalibrationExe(&s);
        bool lc = false, rc = false;
        for (int i = 0; i < kPairs; ++i) {
            // A single differing sample marks a channel as changed, so an unchanged channel has to
            // be identical bit for bit.
            lc |= frame[2 * i] != before[2 * i];
            rc |= frame[2 * i + 1] != before[2 * i + 1];
        }
        EXPECT_EQ(lc, c.leftChanges) << c.what;
        EXPECT_EQ(rc, c.rightChanges) << c.what;
    }
}

TEST_F(Calibration, MonoUsesOnlyRightChannelFilters) {
    setUpStage(1, 0, 1, 0);  // left filters only
    MicCalibrationChannelModeConfig(&s, 1);
    fill(31);
    auto before = frame;
    MicCalibrationExe(&s);
    EXPECT_EQ(frame, before);

    setUpStage(0, 1, 0, 1);
    MicCalibrationChannelModeConfig(&s, 1);
    fill(32);
    // The stage filters frameLength / 2 samples of the contiguous buffer.
    std::vector<int16_t> head(frame.begin(), frame.begin() + kPairs);
    before = frame;
    MicCalibrationExe(&s);
    const auto want = referenceChannel(head, firR.data(), 33, {&s1R[0], &s2R[0], &s3R[0]});
    for (int i = 0; i < kPairs; ++i) ASSERT_EQ(frame[i], want[i]) << i;
    for (int i = kPairs; i < 2 * kPairs; ++i) ASSERT_EQ(frame[i], before[i]) << i;
}

TEST_F(Calibration, RateChangeSwitchesCoefficientsAndKeepsState) {
    setUpStage(1, 1, 1, 1);
    fill(41);
    MicCalibrationExe(&s);
    // A full copy is needed because the next run advances the histories and section states in
    // place.
    MicCalibState saved = s;  // states after one frame at code 0
    MicCalibrationSamplingRateConfig(&s, 1);
    fill(42);
    const auto in = frame;
    MicCalibrationExe(&s);

    // Same frame through the kernels with the saved states and code 1.
    std::vector<int16_t> want = in;
    // The stereo kernels step over pairs, so starting one value later selects the right channel.
    // Row 1 begins 33 taps into the table, while the history still comes from the code 0 frame.
    FIRFilterExe(want.data(), kPairs, 33, firL.data() + 33, saved.fir[0].history);
    FIRFilterExe(want.data() + 1, kPairs, 33, firR.data() + 33, saved.fir[1].history);
    for (int u = 0; u < 3; ++u) {
        Mevo_BQ_narrow_sh2sh(want.data(), kPairs, saved.iir[u][0].coef[1], saved.iir[u][0].state[0]);
        Mevo_BQ_narrow_sh2sh(want.data() + 1, kPairs, saved.iir[u][1].coef[1], saved.iir[u][1].state[0]);
    }
    EXPECT_EQ(frame, want);
}

TEST_F(Calibration, OnOffRestartsEveryFilterFromRestWhateverTheLength) {
    // The tables are replaced before set-up because the stage receives their data pointers there,
    // and 400 taps need rows of that length.
    firL = firTable(400, 7);
    firR = firTable(400, 8);
    setUpStage(1, 1, 1, 1, 400);
    fill(51);
    const auto probe = frame;
    MicCalibrationExe(&s);
    const auto fresh = frame;  // output of the probe from rest
    // Three unrelated frames leave other samples in the histories and section states, so anything
    // that survives the restart makes the probe's output differ.
    for (uint32_t k = 0; k < 3; ++k) { fill(60 + k); MicCalibrationExe(&s); }
    MicCalibrationOnOffConfig(&s, 1);
    frame = probe;
    MicCalibrationExe(&s);
    EXPECT_EQ(frame, fresh);
}

TEST_F(Calibration, ArgumentsOutsideTheirRangesAreHarmless) {
    // A FIR longer than the history leaves that channel's FIR off.
    std::vector<int16_t> longTable(7 * 600, 16384);
    // One length exceeds the 512 history entries and the other is negative. All sections are off,
    // so only a FIR could alter the frame.
    MicCalibrationInit(&s, 1, 600, longTable.data(), 1, -4, longTable.data(),
                       0, s1L.data(), 0, s1R.data(), 0, s2L.data(), 0, s2R.data(),
                       0, s3L.data(), 0, s3R.data());
    MicCalibrationConfigAll(&s, 0, 2 * kPairs, 2, frame.data());
    EXPECT_NE(s.firOn[0], 1);
    EXPECT_NE(s.firOn[1], 1);
    fill(71);
    auto before = frame;
    MicCalibrationExe(&s);
    EXPECT_EQ(frame, before);

    // A FIR length beyond the history clears only the history, nothing past it.
    for (auto &v : s.fir[1].history) v = 7;
    // The left block comes directly before the right one in the fir array, so an overrun while
    // clearing 30000 left entries could wipe the sevens. The right side is cleared over its 5 taps
    // even though its switch is 0.
    MicCalibrationFirInit(&s, 1, 30000, longTable.data(), 0, 5, longTable.data());
    for (int t = 0; t < 5; ++t) EXPECT_EQ(s.fir[1].history[t], 0);
    for (int t = 5; t < 512; ++t) ASSERT_EQ(s.fir[1].history[t], 7) << t;
    EXPECT_EQ(s.fir[1].taps, 5);

    // Rate codes without coefficients and empty frames filter nothing.
    setUpStage(1, 1, 1, 1);
    for (int16_t code : {int16_t(7), int16_t(-1), int16_t(300)}) {
        MicCalibrationSamplingRateConfig(&s, code);
        fill(72);
        before = frame;
        MicCalibrationExe(&s);
        EXPECT_EQ(frame, before) << "code " << code;
    }
    MicCalibrationSamplingRateConfig(&s, 0);
    // A length of 1 is half a pair and rounds down to no pairs at all.
    for (int16_t len : {int16_t(0), int16_t(1), int16_t(-2)}) {
        MicCalibrationFrameLengthConfig(&s, len);
        fill(73);
        before = frame;
        MicCalibrationExe(&s);
        EXPECT_EQ(frame, before) << "length " << len;
    }

    // A section index outside 0..2 changes nothing.
    const MicCalibState snapshot = s;
    MicCalibrationIIRInit(&s, 3, 1, s1L.data(), 1, s1R.data());
    MicCalibrationIIRInit(&s, -1, 1, s1L.data(), 1, s1R.data());
    // Comparing the whole object catches a stray write to any field, not just to the sections.
    EXPECT_EQ(0, std::memcmp(&snapshot, &s, sizeof s));
}

TEST_F(Calibration, IdleUntilChannelModeIsSet) {
    setUpStage(1, 1, 1, 1);
    // Mode 0 is neither mono nor stereo. The final check shows that the mode alone keeps the stage
    // idle, since enable is still 1.
    MicCalibrationChannelModeConfig(&s, 0);
    fill(81);
    const auto before = frame;
    MicCalibrationExe(&s);
    EXPECT_EQ(frame, before);
    EXPECT_EQ(s.enable, 1);
}

}  // namespace
