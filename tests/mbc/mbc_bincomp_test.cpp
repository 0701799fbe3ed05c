// Per-bin gains: noise-suppression laws, smoothing, bins 0 and 128,
// mirroring and the stereo link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tavrorec_mbc.h"

namespace {

// Drives binComp directly: a test writes magnitudes into the global mbcParam, runs hops and reads
// the gains back, with no transform involved. As that object is shared by all tests, SetUp
// rebuilds it each time, and gains start from 8192, the unattenuated value.
class MbcBinGains : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroing first keeps values written by an earlier test from surviving in fields the init
        // might not touch.
        std::memset(&mbcParam, 0, sizeof mbcParam);
        MBCInit(&mbcParam, 48000, 2);
    }
    // One hop with the given magnitudes in each channel.
    static void hop(const std::vector<int16_t> &m0, const std::vector<int16_t> &m1, int channels) {
        // Both vectors must hold 256 entries, and both channels are written even when only one is
        // processed.
        std::memcpy(mbcParam.channel[0].magnitude, m0.data(), 256 * sizeof(int16_t));
        std::memcpy(mbcParam.channel[1].magnitude, m1.data(), 256 * sizeof(int16_t));
        binComp(&mbcParam, mbcParam.channel, channels);
    }
    static std::vector<int16_t> flat(int16_t v) { return std::vector<int16_t>(256, v); }
};

// Settled gain at each level for magnitudes 0..9: falling targets are
// reached exactly, so after enough hops the gain is the target itself.
TEST_F(MbcBinGains, NoiseSuppressionTableAtEachLevel) {
    struct Row {
        int level;
        int gains[10];
    };
    // The column is the magnitude, with the last one standing for 9 and above. Levels 0, 5 and -1
    // are expected to leave the gain at 8192.
    const Row rows[] = {
        {1, {2048, 4096, 6144, 7372, 8192, 8192, 8192, 8192, 8192, 8192}},
        {2, {1024, 2048, 4096, 5734, 6553, 7372, 8192, 8192, 8192, 8192}},
        {3, {81, 901, 1720, 2539, 3358, 4177, 4997, 5816, 6635, 8192}},
        {4, {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 8192}},
        {0, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
        {5, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
        {-1, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
    };
    for (const Row &r : rows) {
        // Each level has to start from 8192 so that its targets are approached from above; a gain
        // left low by the previous row would rise and stop short of the target.
        SetUp();
        setNSLevel(&mbcParam, r.level);
        // Bin k carries magnitude k % 12, so each value appears at low and
        // high bins (slow and fast smoothing).
        std::vector<int16_t> m(256);
        for (int k = 0; k < 256; ++k) m[k] = static_cast<int16_t>(k % 12);
        // Because the step rounds down, a remaining distance of -1 still gives a step of -1, so
        // falling gains land exactly on the target. The slowest bin closes about 1/81 of the
        // distance per hop, which 1500 hops cover amply.
        for (int i = 0; i < 1500; ++i) hop(m, m, 1);
        // Bin 0 keeps its gain and the bins above 128 mirror these, so 1 to 127 are the ones to
        // check.
        for (int k = 1; k < 128; ++k) {
            const int mk = k % 12;
            const int expect = r.gains[mk > 9 ? 9 : mk];
            ASSERT_EQ(mbcParam.channel[0].binGain[k], expect) << "level " << r.level << " bin " << k << " m " << mk;
        }
    }
}

TEST_F(MbcBinGains, FirstStepTowardTheTarget) {
    setNSLevel(&mbcParam, 1);
    hop(flat(0), flat(0), 1);
    // d = 2048 - 8192 = -6144; step = (d * coef) >> 15, rounded down.
    EXPECT_EQ(mbcParam.channel[0].binGain[1], 8192 - 76);    // coef 405: -75.9
    // 6144 * 720 is exactly 135 * 32768, so nothing is rounded here, while -194.1 in the next
    // check becomes -195.
    EXPECT_EQ(mbcParam.channel[0].binGain[64], 8192 - 135);  // coef 720: -135.0
    EXPECT_EQ(mbcParam.channel[0].binGain[127], 8192 - 195); // coef 1035: -194.1
    EXPECT_EQ(mbcParam.channel[0].smoothGain[127], 8192 - 195);
}

TEST_F(MbcBinGains, TimeConstantRisesWithFrequency) {
    setNSLevel(&mbcParam, 1);
    // Hops until the remaining distance to 2048 drops below 1/e of 6144.
    std::vector<int> reached(128, 0);
    // Stores the first hop at which the gain falls below about 4308, which is 2048 + 6144 / e.
    for (int i = 1; i <= 200; ++i) {
        hop(flat(0), flat(0), 1);
        for (int k : {1, 64, 127})
            if (!reached[k] && mbcParam.channel[0].binGain[k] - 2048 < 6144 / std::exp(1.0)) reached[k] = i;
    }
    // The expected counts follow from -1 / ln(1 - coef / 32768): 405 gives 80.4, 720 gives 45.0
    // and 1035 gives 31.2. The tolerance allows for whole hops and rounding.
    EXPECT_NEAR(reached[1], 80.4, 2);
    EXPECT_NEAR(reached[64], 45, 2);
    EXPECT_NEAR(reached[127], 31.2, 2);
}

TEST_F(MbcBinGains, RisingTargetSettlesJustBelow) {
    setNSLevel(&mbcParam, 1);
    for (int i = 0; i < 1500; ++i) hop(flat(0), flat(0), 1);
    ASSERT_EQ(mbcParam.channel[0].binGain[1], 2048);
    // The signal returns: the gain rises back toward 8192 and stops when the
    // step (d * coef) >> 15 becomes 0, i.e. within 32767 / coef below.
    for (int i = 0; i < 3000; ++i) hop(flat(1000), flat(1000), 1);
    std::vector<int16_t> settled(mbcParam.channel[0].binGain, mbcParam.channel[0].binGain + 128);
    for (int k = 1; k < 128; ++k) {
        const int below = 8192 - settled[k];
        // A step is a fraction of the distance, rounded down, so a rising gain can never cover all
        // of it.
        EXPECT_GE(below, 1) << k;
        // For coef 405 the limit is 80: 80 * 405 = 32400 shifts to 0, but 81 * 405 = 32805 still
        // moves the gain by 1.
        EXPECT_LE(below, 32767 / riseCoef[k]) << k;
    }
    EXPECT_LE(8192 - settled[1], 80);
    EXPECT_LE(8192 - settled[127], 31);
    // Further hops with the same input must change nothing, which shows the gain had stopped and
    // was not just slow.
    for (int i = 0; i < 100; ++i) hop(flat(1000), flat(1000), 1);
    for (int k = 1; k < 128; ++k) EXPECT_EQ(mbcParam.channel[0].binGain[k], settled[k]) << "still moving at " << k;
}

TEST_F(MbcBinGains, BinsZeroAndHalfRateKeepTheirGain) {
    for (int level = 0; level <= 5; ++level) {
        SetUp();
        setNSLevel(&mbcParam, level);
        // Unusual values make any update of bin 0 visible. Channel 1 is expected to show 5000 as
        // well, since the linked call gives both channels the same gains.
        mbcParam.channel[0].binGain[0] = 5000;
        mbcParam.channel[0].gainCurve[0] = 100;
        for (int i = 0; i < 300; ++i) hop(flat(0), flat(0), 2);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(mbcParam.channel[c].binGain[0], 5000) << level;
            EXPECT_EQ(mbcParam.channel[c].binGain[128], 8192) << level;
        }
        // Shows that the hops did attenuate other bins, so the unchanged ones are not due to an
        // idle call.
        if (level >= 1 && level <= 4) {
            EXPECT_LT(mbcParam.channel[0].binGain[1], 8192);
        }
    }
}

TEST_F(MbcBinGains, ABinLoudInOneChannelIsNotAttenuatedInEither) {
    setNSLevel(&mbcParam, 3);
    std::vector<int16_t> quiet = flat(0), loud = flat(0);
    loud[20] = 500;     // loud right only
    quiet[40] = 300;    // loud left only
    for (int i = 0; i < 500; ++i) hop(quiet, loud, 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(mbcParam.channel[c].binGain[20], 8192) << c;
        EXPECT_EQ(mbcParam.channel[c].binGain[40], 8192) << c;
        // Bin 30 is silent in both channels and falls to 81, the level 3 gain for magnitude 0.
        EXPECT_EQ(mbcParam.channel[c].binGain[30], 81) << c;
    }
    // The decision uses the linked (larger) magnitude, left in channel 0.
    EXPECT_EQ(mbcParam.channel[0].magnitude[20], 500);
}

TEST_F(MbcBinGains, MirroredAndIdenticalInBothChannels) {
    setNSLevel(&mbcParam, 2);
    setGain(&mbcParam, 3000, 2000, -6);
    std::vector<int16_t> m0(256), m1(256);
    // The fixed seed repeats the same sequence on every run, and the unsigned arithmetic wraps by
    // definition.
    unsigned s = 1;
    for (int i = 0; i < 50; ++i) {
        for (int k = 0; k < 256; ++k) {
            s = s * 1103515245u + 12345u;
            // Values 0 to 7 span both the attenuated and the full-gain columns of level 2.
            m0[k] = static_cast<int16_t>((s >> 16) % 8);
            m1[k] = static_cast<int16_t>((s >> 8) % 8);
        }
        hop(m0, m1, 2);
        for (int k = 1; k < 128; ++k)
            ASSERT_EQ(mbcParam.channel[0].binGain[256 - k], mbcParam.channel[0].binGain[k]) << k;
        // 512 bytes are all 256 gains, including bins 0 and 128, which the mirror loop leaves out.
        ASSERT_EQ(0, std::memcmp(mbcParam.channel[0].binGain, mbcParam.channel[1].binGain, 512));
    }
}

TEST_F(MbcBinGains, ChannelCountOutsideOneOrTwoDoesNothing) {
    setNSLevel(&mbcParam, 3);
    for (int n : {0, 3, -1, 1000}) {
        // Silence at level 3 would lower the gains if the call did any work, so the byte
        // comparison of the whole struct would notice it.
        std::memset(mbcParam.channel[0].magnitude, 0, 512);
        MbcParam before = mbcParam;
        binComp(&mbcParam, mbcParam.channel, n);
        EXPECT_EQ(0, std::memcmp(&before, &mbcParam, sizeof mbcParam)) << n;
    }
}

}  // namespace
