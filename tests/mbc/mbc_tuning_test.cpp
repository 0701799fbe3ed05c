// Set-up and tuning of the compressor: initial state, the band and notch
// shapes of setGain / setLimit, their clamps, and the guarded cases
// (saturating curves, bins outside the curves, invalid rates).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tavrorec_mbc.h"

namespace {

// Whole-state snapshot, to show what a call changed.
struct Snapshot {
    // The copy takes in padding and fields that no test names, so equality means that no byte of
    // the state moved.
    std::vector<unsigned char> bytes;
    explicit Snapshot(const MbcParam &s)
        : bytes(reinterpret_cast<const unsigned char *>(&s),
                reinterpret_cast<const unsigned char *>(&s) + sizeof s) {}
    bool operator==(const Snapshot &o) const { return bytes == o.bytes; }
};

// The tests work on the shared global mbcParam, so each one starts from a fresh initialisation at
// 48 kHz with two channels. The helpers list the bins that have left their flat value, and
// comparing such a list with an expected one also proves that the other bins stayed put.
class MbcTuning : public ::testing::Test {
protected:
    void SetUp() override {
        // A non-zero fill makes a field that MBCInit leaves alone visible, and it stops values
        // from an earlier test passing as freshly initialised ones.
        std::memset(&mbcParam, 0x5A, sizeof mbcParam);
        MBCInit(&mbcParam, 48000, 2);
    }
    // Bins of channel ch's gain curve that differ from 8192, as (bin, value).
    static std::vector<std::pair<int, int>> changedGains(int ch) {
        // Bins are gathered in ascending order, so expected lists must be written that way too.
        // 8192 is 0 dB in gainDbTable.
        std::vector<std::pair<int, int>> out;
        for (int k = 0; k < 128; ++k)
            if (mbcParam.channel[ch].gainCurve[k] != 8192) out.push_back({k, mbcParam.channel[ch].gainCurve[k]});
        return out;
    }
    static std::vector<std::pair<int, int>> changedLimits(int ch) {
        std::vector<std::pair<int, int>> out;
        for (int k = 0; k < 128; ++k)
            if (mbcParam.channel[ch].limitCurve[k] != 16384) out.push_back({k, mbcParam.channel[ch].limitCurve[k]});
        return out;
    }
    using Bins = std::vector<std::pair<int, int>>;
};

TEST(MbcTables, DecibelTablesFollowTheirFormula) {
    // The tables are indexed by decibels plus an offset that moves the lowest entry to 0. For
    // example, -6 dB is limitDbTable[18] = round(16384 * 0.50119) = 8211, and +6 dB is
    // gainDbTable[18] = round(8192 * 1.99526) = 16345. The band and notch tests below rely on
    // these values.
    for (int db = -24; db <= 0; ++db)
        EXPECT_EQ(limitDbTable[db + 24], std::lround(16384 * std::pow(10.0, db / 20.0))) << db;
    for (int db = -12; db <= 12; ++db)
        EXPECT_EQ(gainDbTable[db + 12], std::lround(8192 * std::pow(10.0, db / 20.0))) << db;
}

TEST(MbcTables, SmoothingCoefficientsAndWindow) {
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(riseCoef[k], 400 + 5 * k);
        EXPECT_EQ(fallCoef[k], 400 + 5 * k);
    }
    EXPECT_EQ(mbcWindow[0], 401);
    EXPECT_EQ(mbcWindow[127], 32767);
    EXPECT_EQ(mbcWindow[255], 200);
    // Squares of samples 128 apart, one hop, must add up to one in Q15, which is what lets a
    // window applied twice overlap-add back to the original level. At n = 127 the sum is 32767² +
    // 200², about 0.000024 short of one, so the tolerance leaves room for rounding only.
    for (int n = 0; n < 128; ++n) {
        const double p = double(mbcWindow[n]) * mbcWindow[n] + double(mbcWindow[n + 128]) * mbcWindow[n + 128];
        EXPECT_NEAR(p / (32768.0 * 32768.0), 1.0, 0.00004) << n;
    }
}

TEST_F(MbcTuning, InitSetsFlatCurvesAndEmptyBuffers) {
    // These two are set after SetUp and before the second MBCInit, so they survive only if that
    // call does not write them.
    mbcParam.nsLevel = 3;
    mbcParam.fftHandle.reserved = 77;
    MBCInit(&mbcParam, 44100, 2);
    EXPECT_EQ(mbcParam.samplingRate, 44100);
    EXPECT_EQ(mbcParam.numChannels, 2);
    EXPECT_EQ(mbcParam.fftSize, 256);
    EXPECT_EQ(mbcParam.hopSize, 128);
    EXPECT_EQ(mbcParam.fftOrder, 8);
    EXPECT_EQ(mbcParam.nsLevel, 3) << "the level is kept";
    EXPECT_EQ(mbcParam.fftHandle.reserved, 77) << "the handle is kept";
    for (int c = 0; c < 2; ++c) {
        const MbcChannel &ch = mbcParam.channel[c];
        for (int k = 0; k < 128; ++k) {
            ASSERT_EQ(ch.gainCurve[k], 8192);
            ASSERT_EQ(ch.smoothGain[k], 8192);
            ASSERT_EQ(ch.limitCurve[k], 16384);
            ASSERT_EQ(ch.inHistory[k], 0);
            ASSERT_EQ(ch.olaTail[k], 0);
            ASSERT_EQ(ch.spare[k], 0);
        }
        for (int k = 0; k < 256; ++k) ASSERT_EQ(ch.binGain[k], 8192);
    }
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(mbcParam.inFrame[i], 0);
        ASSERT_EQ(mbcParam.outFrame[i], 0);
    }
    EXPECT_EQ(mbcParam.readPos, 0);
    EXPECT_EQ(mbcParam.fillCount, 0);
}

TEST_F(MbcTuning, InitSetsUpOnlyTheRecordsItIsGivenAndNeverMoreThanTwo) {
    // SetUp has already initialised both records. Without this refill the second one would hold
    // 8192 and could not show that the mono call skipped it.
    std::memset(&mbcParam, 0x5A, sizeof mbcParam);
    MBCInit(&mbcParam, 16000, 1);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], 8192);
    EXPECT_EQ(mbcParam.channel[1].gainCurve[5], 0x5A5A) << "second record untouched in mono";

    // More channels than records: both records set up, nothing beyond them.
    std::memset(&mbcParam, 0x5A, sizeof mbcParam);
    MBCInit(&mbcParam, 48000, 7);
    EXPECT_EQ(mbcParam.numChannels, 7);
    EXPECT_EQ(mbcParam.channel[1].binGain[255], 8192);
    const unsigned char *buf = reinterpret_cast<const unsigned char *>(mbcParam.fftBuf);
    for (size_t i = 0; i < sizeof mbcParam.fftBuf; ++i) ASSERT_EQ(buf[i], 0x5A) << "fftBuf written at " << i;

    std::memset(&mbcParam, 0x5A, sizeof mbcParam);
    // With a negative count neither record is set up, but the shared frame buffers are still
    // cleared.
    MBCInit(&mbcParam, 48000, -2);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], 0x5A5A);
    EXPECT_EQ(mbcParam.inFrame[0], 0);
}

TEST_F(MbcTuning, ConfigStoresRateAndChannelsOnly) {
    // A shaped curve and a non-zero fill count give the state something to lose, so a hidden reset
    // inside MBCConfig would show.
    setGain(&mbcParam, 3000, 2000, -6);
    mbcParam.fillCount = 100;
    Snapshot before(mbcParam);
    MBCConfig(&mbcParam, 16000, 1);
    EXPECT_EQ(mbcParam.samplingRate, 16000);
    EXPECT_EQ(mbcParam.numChannels, 1);
    // Putting the original rate and channel count back undoes the two expected changes, so the
    // whole state must match the snapshot again.
    MBCConfig(&mbcParam, 48000, 2);
    EXPECT_TRUE(Snapshot(mbcParam) == before);
    setNSLevel(&mbcParam, 4);
    EXPECT_EQ(mbcParam.nsLevel, 4);
}

TEST_F(MbcTuning, NarrowBandChangesOneBin) {
    setGain(&mbcParam, 1000, 500, 6);  // c = 5, w = 1
    EXPECT_EQ(changedGains(0), (Bins{{5, 16345}}));
    EXPECT_EQ(changedGains(1), (Bins{{5, 16345}}));
}

TEST_F(MbcTuning, TriangularCut) {
    // The step is (8192 - 4106) / 5, cut to 817. Flanks are counted from the flat value, so bin 12
    // is 8192 - 817 = 7375 and bin 15 is 8192 - 4 * 817 = 4924. The centre takes the table value
    // 4106, not the 4107 that five steps would give. A band of width w changes the bins from c -
    // (w - 1) to c + (w - 1).
    setGain(&mbcParam, 3000, 2000, -6);  // c = 16, w = 5, step = 817
    const Bins expect{{12, 7375}, {13, 6558}, {14, 5741}, {15, 4924}, {16, 4106},
                      {17, 4924}, {18, 5741}, {19, 6558}, {20, 7375}};
    EXPECT_EQ(changedGains(0), expect);
    EXPECT_EQ(changedGains(1), expect);
    // Bands multiply: the same cut again gives the products of the factors.
    setGain(&mbcParam, 3000, 2000, -6);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[16], (4106 * 4106) >> 13);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[13], (6558 * 6558) >> 13);
}

TEST_F(MbcTuning, TriangularBoost) {
    // The division truncates toward zero: -8153 / 5 gives -1630, where rounding down would give
    // -1631 and shift every flank.
    setGain(&mbcParam, 3000, 2000, 6);  // G = 16345, step = (8192 - 16345) / 5 = -1630
    const Bins expect{{12, 9822}, {13, 11452}, {14, 13082}, {15, 14712}, {16, 16345},
                      {17, 14712}, {18, 13082}, {19, 11452}, {20, 9822}};
    EXPECT_EQ(changedGains(0), expect);
}

TEST_F(MbcTuning, GainIsClampedToTwelveDecibels) {
    setGain(&mbcParam, 1000, 500, 20);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], 32613);
    // Bands multiply, so the curve must be flat again before the cut. On top of the boost, the
    // result would be (32613 * 2058) >> 13 = 8193 instead of 2058.
    MBCInit(&mbcParam, 48000, 2);
    setGain(&mbcParam, 1000, 500, -40);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], 2058);
}

TEST_F(MbcTuning, StackedBoostsSaturateInsteadOfWrapping) {
    // The first boost gives 32613. The second would give (32613 * 32613) >> 13, about 129834, far
    // past 16 bits, so the value is held at 32767.
    for (int i = 0; i < 3; ++i) setGain(&mbcParam, 1000, 500, 12);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], 32767);
    // A wide band: centre and flanks saturate, the curve stays monotonic.
    for (int i = 0; i < 4; ++i) setGain(&mbcParam, 6000, 4000, 12);  // c = 32, w = 10
    const int16_t *g = mbcParam.channel[0].gainCurve;
    EXPECT_EQ(g[32], 32767);
    for (int k = 23; k <= 41; ++k) EXPECT_GT(g[k], 8192) << k;
    for (int d = 1; d < 10; ++d) {
        // Equality is allowed because neighbouring bins may both sit at the ceiling.
        EXPECT_LE(g[32 + d], g[32 + d - 1]) << d;
        EXPECT_EQ(g[32 + d], g[32 - d]) << d;
    }
    // A cut afterwards brings it down from the saturated value.
    setGain(&mbcParam, 1000, 500, -12);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], (32767 * 2058) >> 13);
}

TEST_F(MbcTuning, FrequencyZeroTouchesOnlyBinZero) {
    // At this rate 4000 Hz gives w = 10 around other centres, yet around bin 0 only the centre
    // itself changes.
    setGain(&mbcParam, 0, 4000, 6);
    EXPECT_EQ(changedGains(0), (Bins{{0, 16345}}));
    setLimit(&mbcParam, 0, 4000, -6);
    EXPECT_EQ(changedLimits(0), (Bins{{0, 8211}}));
}

TEST_F(MbcTuning, LimitNotchKeepsTheLowestValue) {
    setLimit(&mbcParam, 3000, 2000, -6);  // L = 8211, step = 1634
    const Bins expect{{12, 14750}, {13, 13116}, {14, 11482}, {15, 9848}, {16, 8211},
                      {17, 9848}, {18, 11482}, {19, 13116}, {20, 14750}};
    EXPECT_EQ(changedLimits(0), expect);
    EXPECT_EQ(changedLimits(1), expect);
    // Limits combine by taking the minimum, unlike gains, which multiply. Repeating a notch is
    // therefore harmless, and a later call can only lower a bin.
    setLimit(&mbcParam, 3000, 2000, -3);  // a higher limit changes nothing
    EXPECT_EQ(changedLimits(0), expect);
    setLimit(&mbcParam, 3000, 500, -12);  // c = 16, w = 1
    EXPECT_EQ(mbcParam.channel[0].limitCurve[16], 4115);
    EXPECT_EQ(mbcParam.channel[0].limitCurve[15], 9848);
    // The limit curve is not part of the gains.
    EXPECT_TRUE(changedGains(0).empty());
}

TEST_F(MbcTuning, LimitIsClampedToMinusTwentyFourToZero) {
    setLimit(&mbcParam, 1000, 500, 3);
    EXPECT_TRUE(changedLimits(0).empty()) << "+3 dB acts as 0 dB";
    setLimit(&mbcParam, 1000, 500, -30);
    EXPECT_EQ(changedLimits(0), (Bins{{5, 1034}}));
}

TEST_F(MbcTuning, BinsOutsideTheCurvesAreSkipped) {
    // c = 123, w = 10: bins 114..127 change, 128..132 lie outside.
    Snapshot before(mbcParam);
    setGain(&mbcParam, 23000, 4000, 6);
    setLimit(&mbcParam, 23000, 4000, -6);
    auto g = changedGains(0);
    ASSERT_EQ(g.size(), 14u);
    EXPECT_EQ(g.front().first, 114);
    EXPECT_EQ(g.back().first, 127);
    EXPECT_EQ(changedLimits(0).size(), 14u);
    // Nothing else in the state changed (the neighbours of the curves).
    MbcParam copy = mbcParam;
    for (int c = 0; c < 2; ++c) {
        // Each curve is 128 values of 16 bits, hence 256 bytes. Restoring the old curves in a copy
        // removes the expected changes, so the comparison covers all the rest of the state.
        std::memcpy(copy.channel[c].gainCurve, reinterpret_cast<const MbcParam *>(before.bytes.data())->channel[c].gainCurve, 256);
        std::memcpy(copy.channel[c].limitCurve, reinterpret_cast<const MbcParam *>(before.bytes.data())->channel[c].limitCurve, 256);
    }
    EXPECT_TRUE(Snapshot(copy) == before);
}

TEST_F(MbcTuning, ExtremeArgumentsChangeOnlyBinsInsideTheCurves) {
    struct Case {
        int32_t freq, bw;
        size_t changed;  // gain bins changed in channel 0
    };
    // In the second case 512 * 8388708 is 2^32 + 51200. Kept to 32 bits it would leave 51200,
    // which lands on bin 1 at 48 kHz, so a count of 0 shows that the product is not cut short. In
    // the fourth case the band spans 107 ± 105, and bins above 127 are dropped, leaving 126.
    const Case cases[] = {
        {1000000000, 1000, 0},     // far above the curves
        {8388708, 0, 0},           // 512 * f wraps to a small value in 32 bits
        {-5000, 2000, 0},          // negative frequency
        {20000, INT32_MAX, 126},   // huge band around c = 107: w = 106, bins 2..127
        {INT32_MAX, INT32_MAX, 0}, // both extreme
        {INT32_MIN, INT32_MIN, 0},
        {3000, -2000, 1},          // negative bandwidth: the centre only
    };
    for (const Case &c : cases) {
        // Curves accumulate from call to call, so each case needs flat ones for its count to be
        // its own.
        MBCInit(&mbcParam, 48000, 2);
        Snapshot before(mbcParam);
        setGain(&mbcParam, c.freq, c.bw, 6);
        EXPECT_EQ(changedGains(0).size(), c.changed) << c.freq << " " << c.bw;
        setLimit(&mbcParam, c.freq, c.bw, -6);
        EXPECT_EQ(changedLimits(0).size(), c.changed) << c.freq << " " << c.bw;
        MbcParam copy = mbcParam;
        const MbcParam *b = reinterpret_cast<const MbcParam *>(before.bytes.data());
        for (int ch = 0; ch < 2; ++ch) {
            std::memcpy(copy.channel[ch].gainCurve, b->channel[ch].gainCurve, 256);
            std::memcpy(copy.channel[ch].limitCurve, b->channel[ch].limitCurve, 256);
        }
        EXPECT_TRUE(Snapshot(copy) == before) << c.freq << " " << c.bw;
    }
}

TEST_F(MbcTuning, RateOfZeroOrBelowChangesNothing) {
    for (int32_t rate : {0, -1, -48000, INT32_MIN}) {
        MBCConfig(&mbcParam, rate, 2);
        // The snapshot is taken after MBCConfig because that call stores even an invalid rate.
        // Only the two shaping calls are under test.
        Snapshot before(mbcParam);
        setGain(&mbcParam, 1000, 500, 6);
        setLimit(&mbcParam, 1000, 500, -6);
        EXPECT_TRUE(Snapshot(mbcParam) == before) << rate;
    }
}

TEST_F(MbcTuning, MonoShapesTheOneRecordItHas) {
    std::memset(&mbcParam, 0, sizeof mbcParam);
    MBCInit(&mbcParam, 48000, 1);
    setGain(&mbcParam, 1000, 500, 6);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], 16345);
    EXPECT_EQ(mbcParam.channel[1].gainCurve[5], 0);
}

// Curves are stored by bin, not by frequency, and MBCConfig does not move them. Bins are rate /
// 256 apart, so bin 5 lies near 940 Hz at 48 kHz but near 310 Hz at 16 kHz. A caller that changes
// the rate must shape the bands again, starting from MBCInit if the old ones should go.
TEST_F(MbcTuning, BandSitsAtItsBinsAfterARateChange) {
    setGain(&mbcParam, 1000, 500, 6);
    MBCConfig(&mbcParam, 16000, 2);
    EXPECT_EQ(mbcParam.channel[0].gainCurve[5], 16345);
    setGain(&mbcParam, 1000, 500, 6);  // at 16 kHz: c = (32 + 1) >> 1 = 16, w = 4
    EXPECT_EQ(mbcParam.channel[0].gainCurve[16], 16345);
}

}  // namespace
