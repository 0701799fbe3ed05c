// Smooth transition: the cross-fade, the level and strength, and the state
// sequences of wind episodes checked hop by hop against the dry delayed
// input and the spectral path's output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tavrorec_windnr.h"
#include "windnr/windnr_signals.h"

namespace {

using wnrtest::AsPairs;
using wnrtest::MakeObject;
using wnrtest::Pairs;

TEST(CrossFade, RampWeighsTheSecondBlockAndFallsOnePerPairToZero) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_FRAME);
    const int n = 8;
    Pairs a(2 * n), b(2 * n), dst(2 * n);
    for (int i = 0; i < n; ++i) {
        a[2 * i] = 1000;
        b[2 * i] = -1000;
        a[2 * i + 1] = -32768;
        b[2 * i + 1] = 32767;
    }
    // ramp 2048 gives b, ramp 0 gives a
    obj->SmoothTransition_CrossFade(AsPairs(dst), AsPairs(a), AsPairs(b), 1, 2048);
    EXPECT_EQ(dst[0], -1000);
    EXPECT_EQ(dst[1], 32767);
    obj->SmoothTransition_CrossFade(AsPairs(dst), AsPairs(a), AsPairs(b), 1, 0);
    EXPECT_EQ(dst[0], 1000);
    EXPECT_EQ(dst[1], -32768);
    // ramp 3 over 8 pairs: 3, 2, 1, then 0 for the rest; the product is
    // shifted arithmetically, so 3 * -2000 / 2048 floors to -3, and
    // 3 * 65535 / 2048 to 95
    obj->SmoothTransition_CrossFade(AsPairs(dst), AsPairs(a), AsPairs(b), n, 3);
    const short left[n] = {997, 998, 999, 1000, 1000, 1000, 1000, 1000};
    const short right[n] = {-32673, -32705, -32737, -32768, -32768, -32768, -32768, -32768};
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(dst[2 * i], left[i]) << i;
        EXPECT_EQ(dst[2 * i + 1], right[i]) << i;
    }
    // 1024 is the mid-point, in place on a
    Pairs a2 = a;
    obj->SmoothTransition_CrossFade(AsPairs(a2), AsPairs(a2), AsPairs(b), 1, 1024);
    EXPECT_EQ(a2[0], 0);
    EXPECT_EQ(a2[1], -1);  // -32768 + (1024 * 65535 >> 11) = -32768 + 32767
}

TEST(LevelControl, LevelRampsOneUnitPerPairAndSetsTheStrength) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_FRAME);
    // rising with hops of 256: index level / 2400 + 1, at most 10
    for (int k = 1; k <= 100; ++k) {
        obj->SmoothTransition_SetPar(WIND_BALANCED);
        obj->SmoothTransition_Level_Control(256);
        const int level = k * 256 < 24000 ? k * 256 : 24000;
        ASSERT_EQ(obj->stLevel, level) << k;
        ASSERT_EQ(obj->stLevelTarget, 24000);
        ASSERT_EQ(obj->strengthIndex, level / 2400 + 1 > 10 ? 10 : level / 2400 + 1) << k;
        ASSERT_EQ(obj->stActive, 1);
        if (k == 85) {
            ASSERT_EQ(obj->strengthIndex, 10);
        }
        if (k == 84) {
            ASSERT_EQ(obj->strengthIndex, 9);
        }
        if (k == 94) {
            ASSERT_EQ(obj->stLevel, 24000);
        }
    }
    // every other detection value has target 0
    const WindPresent_T others[] = {WIND_RIGHT_WEAK, WIND_LEFT_WEAK, NO_WIND_BALANCED,
                                    NO_WIND_RIGHT_WEAK, NO_WIND_LEFT_WEAK};
    for (int k = 1; k <= 94; ++k) {
        obj->SmoothTransition_SetPar(others[k % 5]);
        obj->SmoothTransition_Level_Control(256);
        ASSERT_EQ(obj->stLevelTarget, 0);
        const int level = 24000 - 256 * k > 0 ? 24000 - 256 * k : 0;
        ASSERT_EQ(obj->stLevel, level) << k;
        ASSERT_EQ(obj->stActive, level > 0 ? 1 : 0) << k;
        if (level > 0) {
            ASSERT_EQ(obj->strengthIndex, level / 2400 + 1) << k;
        }
    }
    // at 0 the index keeps its last value
    EXPECT_EQ(obj->strengthIndex, 1);
    EXPECT_EQ(obj->stState, 4);
    EXPECT_EQ(obj->stCounter, 256);
}

// Expected work of one hop: the state whose work the hop does (after the
// level control) and, in the fades, the ramp at the hop's first pair.
struct HopPlan {
    WindPresent_T detection;
    int state;
};

// Runs the transition hop by hop on a scene and checks every output hop:
// states 0 and 1 output the input of the previous dry-line update, state 3
// and 4 the spectral path's output, states 2 and 5 the cross-fade of the two
// with a ramp that runs continuously from 2048 down across the fade. The
// spectral path's output comes from a twin object that runs the path on the
// same hops with the same strengths.
void RunPlan(int rate, const std::vector<HopPlan>& plan, std::vector<int>* postStates) {
    auto obj = MakeObject(rate, VELMIRA_WINDNR_FRAME);
    auto twin = MakeObject(rate, VELMIRA_WINDNR_FRAME);
    const int n = obj->fftLength / 2;
    const int hops = static_cast<int>(plan.size());
    Pairs in = wnrtest::Scene(hops * n, rate, n * 3, hops * n - n * 20, 31);
    Pairs out(2 * static_cast<size_t>(n)), wet(2 * static_cast<size_t>(n)),
        dry(2 * static_cast<size_t>(n), 0), want(2 * static_cast<size_t>(n));
    int ramp = 0;
    int prevState = -1;
    for (int k = 0; k < hops; ++k) {
        SCOPED_TRACE(testing::Message() << "hop " << k << " state " << plan[k].state);
        short (*hopIn)[2] = AsPairs(in) + k * n;
        obj->SmoothTransition_Exe(AsPairs(out), hopIn, n, plan[k].detection);
        postStates->push_back(obj->stState);
        const int s = plan[k].state;
        if (s != 0) {
            twin->Internal_SetPar(obj->strengthIndex);
            twin->Convert2Spectrum_Exe(AsPairs(wet), hopIn);
        }
        if ((s == 2 || s == 5) && prevState != s) ramp = 2048;
        // the dry output: the delay line's contents, refreshed with this hop
        Pairs dryOut = dry;
        if (s != 3) std::memcpy(dry.data(), hopIn, sizeof(short) * 2 * n);
        for (int i = 0; i < 2 * n; ++i) {
            const int r = ramp - i / 2 > 0 ? ramp - i / 2 : 0;
            switch (s) {
                case 0:
                case 1: want[i] = dryOut[i]; break;
                case 3:
                case 4: want[i] = wet[i]; break;
                case 2: want[i] = static_cast<short>(wet[i] + ((r * (dryOut[i] - wet[i])) >> 11)); break;
                case 5: want[i] = static_cast<short>(dryOut[i] + ((r * (wet[i] - dryOut[i])) >> 11)); break;
            }
        }
        ASSERT_EQ(out, want);
        if (s == 2 || s == 5) ramp = ramp - n > 0 ? ramp - n : 0;
        prevState = s;
    }
}

void Append(std::vector<HopPlan>* plan, int count, WindPresent_T d, int state) {
    for (int i = 0; i < count; ++i) plan->push_back({d, state});
}

class TransitionPlan : public testing::TestWithParam<int> {};

// A wind episode: 0 (dry), 1 (warm-up, 256 pairs), 2 (fade in, 2048 pairs),
// 3 while wind is reported and until the level has fallen back to 0, then
// 4 (one hop), 5 (fade out, 2048 pairs) and 0.
TEST_P(TransitionPlan, WindEpisodeRunsDryWarmUpFadeInProcessedRefillFadeOutDry) {
    const int rate = GetParam();
    auto probe = MakeObject(rate, VELMIRA_WINDNR_FRAME);
    const int n = probe->fftLength / 2;
    const int warm = 256 / n;     // hops of warm-up
    const int fade = 2048 / n;    // hops of each fade
    const int rise = (24000 + n - 1) / n;  // hops from level 0 to 24000
    const int windHops = rise + 20;
    std::vector<HopPlan> plan;
    Append(&plan, 5, NO_WIND_BALANCED, 0);
    Append(&plan, warm, WIND_BALANCED, 1);
    Append(&plan, fade, WIND_BALANCED, 2);
    Append(&plan, windHops - warm - fade, WIND_BALANCED, 3);
    // the level falls n per hop from 24000; processing stays on until it is 0
    Append(&plan, rise - 1, NO_WIND_RIGHT_WEAK, 3);
    Append(&plan, 256 / n, NO_WIND_BALANCED, 4);
    Append(&plan, fade, NO_WIND_BALANCED, 5);
    Append(&plan, 6, WIND_LEFT_WEAK, 0);
    std::vector<int> post;
    RunPlan(rate, plan, &post);
    // state after each hop: the timed states advance when their pairs run out
    size_t k = 5 + static_cast<size_t>(warm);
    EXPECT_EQ(post[k - 1], 2);
    if (warm > 1) {
        EXPECT_EQ(post[k - 2], 1);
    }
    EXPECT_EQ(post[k - 1 + static_cast<size_t>(fade)], 3);
    EXPECT_EQ(post[k - 2 + static_cast<size_t>(fade)], 2);
    EXPECT_EQ(post.back(), 0);
}

// One hop reported as wind between others: 1 (dry output), then 4
// (processed output) and the fade out back to 0.
TEST_P(TransitionPlan, SingleHopBlipGoesThroughWarmUpRefillAndFadeOut) {
    const int rate = GetParam();
    auto probe = MakeObject(rate, VELMIRA_WINDNR_FRAME);
    const int n = probe->fftLength / 2;
    const int fade = 2048 / n;
    const int refill = 256 / n;
    std::vector<HopPlan> plan;
    Append(&plan, 4, NO_WIND_BALANCED, 0);
    Append(&plan, 1, WIND_BALANCED, 1);
    Append(&plan, refill, NO_WIND_BALANCED, 4);
    Append(&plan, fade, NO_WIND_BALANCED, 5);
    Append(&plan, 4, NO_WIND_BALANCED, 0);
    std::vector<int> post;
    RunPlan(rate, plan, &post);
    EXPECT_EQ(post[3], 0);
    EXPECT_EQ(post.back(), 0);
}

// Wind returning during the fade out switches on at once: warm-up with dry
// output, then a full fade in.
TEST_P(TransitionPlan, WindReturningDuringFadeOutRestartsFromWarmUp) {
    const int rate = GetParam();
    auto probe = MakeObject(rate, VELMIRA_WINDNR_FRAME);
    const int n = probe->fftLength / 2;
    const int warm = 256 / n;
    const int fade = 2048 / n;
    std::vector<HopPlan> plan;
    Append(&plan, 2, NO_WIND_BALANCED, 0);
    Append(&plan, warm, WIND_BALANCED, 1);
    Append(&plan, fade, WIND_BALANCED, 2);
    Append(&plan, 3, WIND_BALANCED, 3);
    // level is now (warm + fade + 3) n; it falls back to 0 in as many hops
    Append(&plan, warm + fade + 3 - 1, NO_WIND_BALANCED, 3);
    Append(&plan, 256 / n, NO_WIND_BALANCED, 4);
    Append(&plan, fade / 2, NO_WIND_BALANCED, 5);
    Append(&plan, warm, WIND_BALANCED, 1);
    Append(&plan, fade, WIND_BALANCED, 2);
    Append(&plan, 4, WIND_BALANCED, 3);
    std::vector<int> post;
    RunPlan(rate, plan, &post);
    EXPECT_EQ(post.back(), 3);
}

INSTANTIATE_TEST_SUITE_P(HopLengths, TransitionPlan, testing::Values(48000, 16000, 8000),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::to_string(i.param);
                         });

}  // namespace
