// Wind detection: the sign-imbalance test's onset and hangover, the
// balance test's hold lengths before and after start-up, silence and the
// band filter.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tavrorec_windnr.h"
#include "windnr/windnr_signals.h"

namespace {

using wnrtest::AsPairs;
using wnrtest::MakeObject;
using wnrtest::Pairs;

constexpr int kHop = 256;

// A hop in which every left sample is positive and every right one
// negative, with the same band content in both: the strongest sign
// imbalance (per-hop statistic 512.0) with balanced microphones.
Pairs ImbalancedHop(int amp = 3000) {
    Pairs v(2 * kHop);
    for (int i = 0; i < kHop; ++i) {
        const int s = amp + ((i * 7) % 5) * 40;
        v[2 * i] = static_cast<short>(s);
        v[2 * i + 1] = static_cast<short>(-s);
    }
    return v;
}

// A hop with the same signs in both channels: per-hop statistic 0.
Pairs CalmHop(uint32_t seed) {
    tavrotest::Rng rng(seed);
    Pairs v(2 * kHop);
    for (int i = 0; i < kHop; ++i) {
        const short s = static_cast<short>(rng.range(-8000, 8000));
        v[2 * i] = s;
        v[2 * i + 1] = static_cast<short>(s / 2);
    }
    return v;
}

// Runs the detector (both tests, as Exe_Frame does) on one hop.
int Detect(Velmira_WindNR& obj, Pairs& hop) {
    return obj.WindDetection_Exe(AsPairs(hop), static_cast<int>(hop.size() / 2));
}

TEST(SignTest, WindIsReportedFromThe40thImbalancedHopAfterInit) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    Pairs hop = ImbalancedHop();
    for (int k = 1; k <= 45; ++k) {
        const int v = Detect(*obj, hop);
        ASSERT_EQ(obj->wdState, 1) << k;
        ASSERT_EQ(v, k < 40 ? 3 : 0) << "hop " << k;
    }
}

// The report starts on the 40th consecutive hop in state 1; a return to
// state 0 during the count reloads it, so shorter runs never reach the
// output. Bursts of imbalanced hops of several lengths, each followed by
// calm hops, give state-1 runs below and above 40.
TEST(SignTest, ReportStartsOnThe40thConsecutiveHopInStateOne) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    Pairs wind = ImbalancedHop();
    const int bursts[] = {10, 25, 30, 33, 20, 45};
    int run = 0;  // consecutive hops in state 1
    int reportedRuns = 0, silentRuns = 0;
    uint32_t seed = 1;
    // leave the initial state 1 first
    for (int i = 0; i < 5; ++i) {
        Pairs calm = CalmHop(seed++);
        obj->WD_Exe(AsPairs(calm), kHop);
    }
    ASSERT_EQ(obj->wdState, 0);
    for (int burst : bursts) {
        bool reported = false;
        for (int i = 0; i < burst + 30; ++i) {
            Pairs calm = CalmHop(seed++);
            const int d = obj->WD_Exe(i < burst ? AsPairs(wind) : AsPairs(calm), kHop);
            run = obj->wdState == 1 ? run + 1 : 0;
            if (!reported) {
                ASSERT_EQ(d, run >= 40 ? 1 : 0) << "burst " << burst << " hop " << i;
                reported = d == 1;
            }
            if (reported && obj->wdState == 0) break;  // hangover: another test
        }
        if (reported) {
            ++reportedRuns;
            // end the hangover before the next burst
            for (int i = 0; i < 260; ++i) {
                Pairs calm = CalmHop(seed++);
                obj->WD_Exe(AsPairs(calm), kHop);
            }
            ASSERT_EQ(obj->wdHangoverFlag, 0);
        } else {
            ++silentRuns;
        }
        ASSERT_EQ(obj->wdState, 0);
    }
    EXPECT_GT(reportedRuns, 0);
    EXPECT_GT(silentRuns, 0);
}

// After the state returns to 0 the report lasts 200 more hops, ending on the
// 200th consecutive hop in state 0; a hop in state 1 during the hangover
// reloads it.
TEST(SignTest, HangoverEndsOnThe200thHopInStateZero) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    Pairs wind = ImbalancedHop();
    for (int k = 0; k < 60; ++k) obj->WD_Exe(AsPairs(wind), kHop);
    ASSERT_EQ(obj->wdHangoverFlag, 1);

    int hopsInStateZero = 0;
    int k = 0;
    bool reloaded = false;
    for (;; ++k) {
        ASSERT_LT(k, 2000);
        Pairs calm = CalmHop(static_cast<uint32_t>(1000 + k));
        // once, 100 hops into the hangover: a burst that brings the state
        // back to 1 for a while
        Pairs& hop = (hopsInStateZero == 100 && !reloaded) ? wind : calm;
        const int32_t before = obj->wdStatistic;
        const int d = obj->WD_Exe(AsPairs(hop), kHop);
        if (&hop == &wind) reloaded = true;
        if (obj->wdState == 1) {
            ASSERT_EQ(d, 1);
            if (hopsInStateZero > 0) {
                // state 1 again: the 200 hops start over
                EXPECT_EQ(obj->wdHangoverCounter, 200);
            }
            hopsInStateZero = 0;
            continue;
        }
        // the state fell when the statistic reached 20.0 or below
        if (hopsInStateZero == 0) {
            EXPECT_LE(obj->wdStatistic, 1310720) << before;
        }
        ++hopsInStateZero;
        if (hopsInStateZero < 200) {
            ASSERT_EQ(d, 1) << hopsInStateZero;
        } else {
            ASSERT_EQ(d, 0);
            break;
        }
    }
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(obj->wdHangoverCounter, 40);
}

// Digital silence is no wind: per-hop statistic 1.0. From set-up the
// smoothed statistic stops 3 short of 65536 (the retention's floor rounding);
// from above, after wind, it reaches 65536.
TEST(SignTest, DigitalSilenceGivesNoWind) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    Pairs zeros(2 * kHop, 0);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(Detect(*obj, zeros), 3) << k;
    EXPECT_EQ(obj->wdStatistic, 65533);
    EXPECT_EQ(obj->wdLevel, 0);
    EXPECT_EQ(obj->mbRatio[0], 32768);
    EXPECT_EQ(obj->mbRatio[1], 32768);

    Pairs wind = ImbalancedHop();
    for (int k = 0; k < 60; ++k) Detect(*obj, wind);
    ASSERT_EQ(obj->wdHangoverFlag, 1);
    // the level halves each hop, so the statistic is 1.0 once it is at most 1638
    for (int k = 0; k < 400; ++k) Detect(*obj, zeros);
    EXPECT_EQ(Detect(*obj, zeros), 3);
    EXPECT_EQ(obj->wdStatistic, 65536);
}

TEST(SignTest, HopsBothEntirelyNonPositiveGiveStatisticOne) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    Pairs neg(2 * kHop);
    for (int i = 0; i < 2 * kHop; ++i) neg[i] = static_cast<short>(-1000 - (i % 17));
    // first smoothed value: 65536 + ((0 - 65536) * 22938 >> 15)
    obj->WD_Exe(AsPairs(neg), kHop);
    EXPECT_EQ(obj->wdStatistic, 65536 + static_cast<int32_t>((-65536LL * 22938) >> 15));
    EXPECT_EQ(obj->wdState, 0);
}

TEST(SignTest, IdenticalChannelsAreNeverWind) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    const std::vector<int32_t> w = wnrtest::Wind(300 * kHop, 48000, 9000, 3);
    Pairs v(2 * w.size());
    for (size_t i = 0; i < w.size(); ++i) v[2 * i] = v[2 * i + 1] = tavro::sat16(w[i]);
    // every hop's statistic is 0 (same counts) or 1.0 (both channels
    // entirely positive, or a level below the floor): the smoothed value
    // never exceeds 1.0
    for (int k = 0; k < 300; ++k) {
        ASSERT_EQ(obj->WD_Exe(AsPairs(v) + k * kHop, kHop), 0) << k;
        ASSERT_LE(obj->wdStatistic, 65536) << k;
    }
}

// Independent strong low-frequency noise in the two microphones is wind.
TEST(SignTest, IndependentLowFrequencyNoiseIsWind) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    const std::vector<int32_t> l = wnrtest::Wind(400 * kHop, 48000, 8000, 21);
    const std::vector<int32_t> r = wnrtest::Wind(400 * kHop, 48000, 8000, 22);
    Pairs v(2 * l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        v[2 * i] = tavro::sat16(l[i]);
        v[2 * i + 1] = tavro::sat16(r[i]);
    }
    int wind = 0;
    for (int k = 0; k < 400; ++k)
        wind += obj->WindDetection_Exe(AsPairs(v) + k * kHop, kHop) < 3 ? 1 : 0;
    EXPECT_GT(wind, 300);
}

// Balance test with one silent microphone: during start-up the flag of the
// ratio towards the silent side clears after a hold of 20 hops, after
// start-up after 200; the ratio reaches 0.2 or below on its second hop, so
// from set-up the flag clears on hop 21.
struct SilentSide {
    int silent;    // channel that is silent
    int ratio;     // ratio that falls: B (right/left) for a silent right
    int result;    // balance result once the flag clears
};

void PrintTo(const SilentSide& p, std::ostream* os) {
    *os << (p.silent ? "right" : "left") << " microphone silent";
}

class BalanceTest : public testing::TestWithParam<SilentSide> {};

Pairs BandNoise(int hops, uint32_t seed, int keepChannel, bool bothActive) {
    Pairs v = wnrtest::WhiteNoise(hops * kHop, 10000, seed);
    if (!bothActive)
        for (int i = 0; i < hops * kHop; ++i) v[2 * i + (1 - keepChannel)] = 0;
    return v;
}

TEST_P(BalanceTest, FlagClearsAfterTheHoldLengthOfThePhase) {
    const SilentSide p = GetParam();
    const int active = 1 - p.silent;
    // during start-up
    {
        auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
        Pairs v = BandNoise(30, 5, active, false);
        for (int k = 1; k <= 30; ++k) {
            const int r = obj->MB_Exe(AsPairs(v) + (k - 1) * kHop, kHop);
            ASSERT_EQ(r, k < 21 ? 0 : p.result) << "hop " << k;
            if (k == 1) {
                ASSERT_GT(obj->mbRatio[p.ratio], 6554);
            }
            if (k == 2) {
                ASSERT_LE(obj->mbRatio[p.ratio], 6554);
            }
        }
        EXPECT_EQ(obj->mbFlag[1 - p.ratio], 1);
    }
    // after start-up: 400 balanced hops, then the silent side
    {
        auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
        Pairs both = BandNoise(400, 6, active, true);
        for (int k = 0; k < 400; ++k) ASSERT_EQ(obj->MB_Exe(AsPairs(both) + k * kHop, kHop), 0);
        EXPECT_EQ(obj->mbStartupCount, 0);
        EXPECT_EQ(obj->mbHoldLength[0], 200);
        EXPECT_EQ(obj->mbHoldLength[1], 200);
        EXPECT_EQ(obj->mbRetention[0], 32670);
        EXPECT_EQ(obj->mbRetention[1], 9830);
        // the band level of the silent side decays by 0.9 per hop, so the
        // ratio needs some hops to reach 0.2; from then on 200 hops
        Pairs v = BandNoise(240, 7, active, false);
        int run = 0, first = 0;
        for (int k = 1; k <= 240; ++k) {
            const int r = obj->MB_Exe(AsPairs(v) + (k - 1) * kHop, kHop);
            run = obj->mbRatio[p.ratio] <= 6554 ? run + 1 : 0;
            if (run == 1) first = k;
            ASSERT_EQ(r, run < 200 ? 0 : p.result) << "hop " << k;
        }
        EXPECT_EQ(run, 241 - first);
        EXPECT_GT(first, 5);
        EXPECT_LT(first, 30);
    }
}

// Setting the flag again: the ratio must stay above 0.7 for the hold length,
// 20 hops during start-up, 200 after (where the ratio also rises slowly).
TEST_P(BalanceTest, FlagSetsAfterTheHoldLengthOfThePhase) {
    const SilentSide p = GetParam();
    const int active = 1 - p.silent;
    for (bool afterStartUp : {false, true}) {
        SCOPED_TRACE(afterStartUp);
        auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
        if (afterStartUp) {
            Pairs both = BandNoise(400, 16, active, true);
            for (int k = 0; k < 400; ++k) obj->MB_Exe(AsPairs(both) + k * kHop, kHop);
        }
        const int silentHops = afterStartUp ? 240 : 30;
        Pairs one = BandNoise(silentHops, 17, active, false);
        for (int k = 0; k < silentHops; ++k) obj->MB_Exe(AsPairs(one) + k * kHop, kHop);
        ASSERT_EQ(obj->mbFlag[p.ratio], 0);
        const int hold = afterStartUp ? 200 : 20;
        Pairs both = BandNoise(1200, 18, active, true);
        int run = 0;
        int k = 0;
        for (; k < 1200; ++k) {
            const int r = obj->MB_Exe(AsPairs(both) + k * kHop, kHop);
            run = obj->mbRatio[p.ratio] > 22938 ? run + 1 : 0;
            if (run < hold) {
                ASSERT_EQ(r, p.result) << k;
            } else {
                ASSERT_EQ(r, 0) << k;
                break;
            }
        }
        ASSERT_LT(k, 1200);
        if (afterStartUp) {
            EXPECT_GT(k, 350);  // slow rise: 0.997 per hop
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, BalanceTest,
                         testing::Values(SilentSide{1, 1, 1}, SilentSide{0, 0, 2}),
                         [](const testing::TestParamInfo<SilentSide>& i) {
                             return i.param.silent ? std::string("RightSilent")
                                                   : std::string("LeftSilent");
                         });

// The band filter passes 3-10 kHz at 48 kHz: a 5 kHz tone reaches the band
// level at nearly its full magnitude, tones at 500 Hz and 20 kHz hardly.
TEST(BalanceBandFilter, PassesTheBandAndStopsTheRest) {
    const struct {
        int rate;
        double pass;
        double stopLow;
        double stopHigh;
    } cases[] = {{48000, 5000, 500, 20000}, {16000, 5000, 500, 7900}, {8000, 3200, 300, 3990}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto level = [&](double f) {
            auto obj = MakeObject(c.rate, VELMIRA_WINDNR_BUFFERED);
            const int hop = obj->fftLength / 2;
            Pairs v(2 * static_cast<size_t>(hop));
            double sum = 0.0;
            int n = 0;
            for (int k = 0; k < 60; ++k) {
                for (int i = 0; i < hop; ++i, ++n) {
                    const short s = static_cast<short>(std::lround(10000.0 * std::sin(6.283185307179586 * f * n / c.rate)));
                    v[2 * i] = v[2 * i + 1] = s;
                }
                obj->MB_Exe(AsPairs(v), hop);
                if (k >= 40) sum += obj->mbBandLevel[0];
            }
            // mean |sin| is 2/pi of the peak
            return sum / 20.0 / (hop * 10000.0 * 2.0 / 3.14159265358979);
        };
        EXPECT_NEAR(level(c.pass), 1.0, 0.12);
        EXPECT_LT(level(c.stopLow), 0.05);
        EXPECT_LT(level(c.stopHigh), 0.2);
    }
}

}  // namespace
