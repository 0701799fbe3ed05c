// Frame processing of the pre-booster: silence straight after set-up, the
// filters by rate code, the wiring of the level chain (checked against the
// filter kernel and the gain stages called directly on copies of the
// state), the one-frame look-ahead of the RMS path, and the count guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../common/digest.h"
#include "tavrorec_record_stage.h"
#include "record/record_test_support.h"

namespace {

using Processor = int32_t (*)(int16_t *, int, int, int, RecPreBoosterParameter *,
                              DynamicRangeControlParameter *, DynamicRangeControlParameter *,
                              DynamicRangeControlParameter *);

using recordtest::Snapshot;

// Runs both frame processors of the pre-booster on generated noise and checks the samples and the
// global state they leave. setUpStage initialises the stage and then configures its rate, in that
// order, since initialisation alone leaves the simplified stages with zero coefficients and a
// muted output. Where exact output matters, a Model copies the globals after set-up, processes a
// second copy of each frame through the kernel and stage functions, and must match sample for
// sample. Other tests compare Snapshots from before and after a call. The globals carry over
// between frames, so the tests set the stage up again for each path.
void setUpStage(int code) {
    initRecPreBooster(1024, code, 0, 0, 0, &recpara, &para1, &para2, &para3);
    initRecPreBoosterSamplingrate(code, &recpara, &para1, &para2, &para3);
}

// Stereo noise whose level changes from frame to frame (quiet to loud).
std::vector<int16_t> noiseFrame(int n, int frameIndex, uint32_t seed) {
    // The generator is seeded from both arguments, so the same call gives the same frame again; a
    // test can rebuild its input instead of keeping it.
    tavrotest::Rng rng(seed + 977u * static_cast<uint32_t>(frameIndex));
    // The amplitude stays within 200 to 30199, which fits int16_t: frame 7 gives 200 + 28777 =
    // 28977, frame 8 wraps to 200 + 2888 = 3088.
    const int amp = 200 + (frameIndex * 4111) % 30000;
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int16_t &v : x) v = static_cast<int16_t>(rng.range(-amp, amp));
    return x;
}

const int32_t *highPassOf(int code) {
    // The position in the array is the rate code, 0 for 48 kHz up to 6 for 8 kHz; the argument
    // must lie in that range.
    const int32_t *t[7] = {fCoeff_48k, fCoeff_44k, fCoeff_32k, fCoeff_24k,
                           fCoeff_22k, fCoeff_16k, fCoeff_8k};
    return t[code];
}
const int32_t *shelfOf(int code) {
    // Codes 5 and 6 (16 and 8 kHz) have no shelf; null tells Model::frame to leave that filter
    // out.
    const int32_t *t[7] = {fCoeff_48k2, fCoeff_44k2, fCoeff_32k2, fCoeff_24k2,
                           fCoeff_22k2, nullptr, nullptr};
    return t[code];
}

// The chain built from its parts on private copies of the state.
struct Model {
    // In both blocks state[1] belongs to the first value of each stereo pair and state[2] to the
    // second.
    BiquadBlock hp{}, shelf{};
    DynamicRangeControlParameter p1{}, p2{}, p3{};
    int code = 0;
    // To be called after set-up and before the first frame: the processors advance the globals in
    // place, and the model has to start from the same state.
    void load() {
        std::memcpy(&hp, &iir32str, sizeof hp);
        std::memcpy(&shelf, &iir32micCal, sizeof shelf);
        p1 = para1;
        p2 = para2;
        p3 = para3;
        code = recpara.samplingRate;
    }
    void frame(bool standard, int16_t *x, int n, int mode) {
        const int half = n / 2;
        // The samples are interleaved, so x and x + 1 start the two channels and the kernel works
        // on n / 2 values of each, 512 for a frame of 1024.
        Mevo_BQ_narrow_sh2sh(x, half, highPassOf(code), hp.state[1]);
        Mevo_BQ_narrow_sh2sh(x + 1, half, highPassOf(code), hp.state[2]);
        if (standard && shelfOf(code) != nullptr) {
            Mevo_BQ_narrow_sh2sh(x, half, shelfOf(code), shelf.state[1]);
            Mevo_BQ_narrow_sh2sh(x + 1, half, shelfOf(code), shelf.state[2]);
        }
        if (mode == 100) {
            if (standard) RMSPowBasedRecPreBoosting(x, n, 32767, &p1);
            else RMSPowBasedRecPreBoostingFixGain(x, n, 32767, &p1);
            SimplifiedPeakValDRC(x, n, 32767, 0, p2.simpleRiseCoef, p2.simpleFallCoef, &p2.gainState);
            SimplifiedPeakValDRC(x, n, 32767, 2, p3.simpleRiseCoef, p3.simpleFallCoef, &p3.gainState);
        } else if (mode == -100) {
            PeakValBasedRecPreBoosting(x, n, 32767, &p1);
            // With mode -100 the rise and fall coefficients are the constants 16384 and 4096
            // whatever the rate, not the ones the rate loaded into the blocks; code 0, for one,
            // loads 2731 and 683.
            SimplifiedPeakValDRC(x, n, 32767, 0, 16384, 4096, &p2.gainState);
            SimplifiedPeakValDRC(x, n, 32767, 2, 16384, 4096, &p3.gainState);
        }
    }
};

struct Path {
    const char *name;
    Processor run;
    bool standard;
};
const Path kPaths[] = {{"standard", exeRecPreBooster, true},
                       {"interview", exeRecPreBoosterFixGain, false}};

TEST(PreBoosterFrame, SilentRightAfterSetUpUntilTheRateIsConfigured) {
    for (const Path &path : kPaths) {
        SCOPED_TRACE(path.name);
        initRecPreBooster(1024, 44100, 0, 0, 0, &recpara, &para1, &para2, &para3);
        // Three frames, because the RMS path's one-frame delay could by itself explain a silent
        // first frame but not the later ones. The gain state starts at 32767, whose upper 16 bits
        // are 0, and zero coefficients keep it there.
        for (int f = 0; f < 3; ++f) {
            std::vector<int16_t> x = noiseFrame(1024, f + 20, 3u);
            path.run(x.data(), 1024, 0, 100, &recpara, &para1, &para2, &para3);
            for (int16_t v : x) ASSERT_EQ(v, 0) << "frame " << f;
        }
    }
}

TEST(PreBoosterFrame, OtherModesOnlyFilter) {
    for (const Path &path : kPaths) {
        for (int code = 0; code < 7; ++code) {
            SCOPED_TRACE(testing::Message() << path.name << " code " << code);
            setUpStage(code);
            Model model;
            model.load();
            const Snapshot before = Snapshot::take();
            for (int f = 0; f < 4; ++f) {
                std::vector<int16_t> x = noiseFrame(1024, f, 40u + static_cast<uint32_t>(code));
                std::vector<int16_t> y = x;
                // Neither 0 nor 7 selects a level chain, so the model is run with mode 0 for both.
                path.run(x.data(), 1024, 0, f % 2 == 0 ? 0 : 7, &recpara, &para1, &para2, &para3);
                model.frame(path.standard, y.data(), 1024, 0);
                ASSERT_EQ(x, y) << "frame " << f;
            }
            // Only the filter states moved.
            Snapshot after = Snapshot::take();
            // Putting the old filter states back into the later snapshot lets one comparison cover
            // the rest of the state.
            std::memcpy(&after.hp, &before.hp, sizeof after.hp);
            std::memcpy(&after.shelf, &before.shelf, sizeof after.shelf);
            EXPECT_TRUE(after.sameAs(before));
            // The shelf block stays unchanged exactly where no shelf runs: on the interview path,
            // and for codes 5 and 6.
            EXPECT_EQ(std::memcmp(&iir32micCal, &before.shelf, sizeof iir32micCal) == 0,
                      !path.standard || code >= 5);
        }
    }
}

TEST(PreBoosterFrame, LowRatesFilterAlikeOnBothPaths) {
    for (int code : {5, 6}) {
        std::vector<int16_t> out[2];
        for (int p = 0; p < 2; ++p) {
            setUpStage(code);
            std::memset(&iir32micCal, 0, sizeof iir32micCal);
            for (int f = 0; f < 3; ++f) {
                std::vector<int16_t> x = noiseFrame(512, f, 8u);
                kPaths[p].run(x.data(), 512, 0, 0, &recpara, &para1, &para2, &para3);
                out[p].insert(out[p].end(), x.begin(), x.end());
            }
        }
        EXPECT_EQ(out[0], out[1]) << "code " << code;
    }
}

TEST(PreBoosterFrame, UnknownRateCodeSkipsTheFiltersButRunsTheLevelChain) {
    for (const Path &path : kPaths) {
        SCOPED_TRACE(path.name);
        setUpStage(1);
        // Written directly, since the set-up calls would turn an unknown rate into code 1.
        recpara.samplingRate = 9;
        const Snapshot before = Snapshot::take();
        std::vector<int16_t> x = noiseFrame(1024, 3, 70u);
        const std::vector<int16_t> in = x;
        path.run(x.data(), 1024, 0, 0, &recpara, &para1, &para2, &para3);
        EXPECT_EQ(x, in);
        EXPECT_TRUE(Snapshot::take().sameAs(before));
        path.run(x.data(), 1024, 0, 100, &recpara, &para1, &para2, &para3);
        EXPECT_NE(std::memcmp(para1.delayLine, before.p[0].delayLine, sizeof para1.delayLine), 0);
        EXPECT_EQ(std::memcmp(&iir32str, &before.hp, sizeof iir32str), 0);
    }
}

TEST(PreBoosterFrame, LevelChainMatchesItsStagesCalledInOrder) {
    for (const Path &path : kPaths) {
        for (int mode : {100, -100}) {
            for (int code = 0; code < 7; ++code) {
                SCOPED_TRACE(testing::Message() << path.name << " mode " << mode << " code " << code);
                setUpStage(code);
                Model model;
                model.load();
                const int n = code == 6 ? 512 : 1024;
                for (int f = 0; f < 12; ++f) {
                    std::vector<int16_t> x = noiseFrame(n, f, 100u + static_cast<uint32_t>(code));
                    if (f == 5) std::fill(x.begin(), x.end(), 0);  // a silent frame in between
                    std::vector<int16_t> y = x;
                    path.run(x.data(), n, 0, mode, &recpara, &para1, &para2, &para3);
                    model.frame(path.standard, y.data(), n, mode);
                    ASSERT_EQ(x, y) << "frame " << f;
                }
                // The stages apply only the upper bits of the gain state, so a difference in the
                // low bits could go unseen in the samples and show up here alone.
                EXPECT_EQ(para1.gainState, model.p1.gainState);
                EXPECT_EQ(para2.gainState, model.p2.gainState);
                EXPECT_EQ(para3.gainState, model.p3.gainState);
                EXPECT_EQ(para1.longTermLevel, model.p1.longTermLevel);
            }
        }
    }
}

TEST(PreBoosterFrame, RmsPathDelaysTheAudioByOneFramePeakPathDoesNot) {
    struct Case { int mode; bool delayed; };
    for (const Path &path : kPaths) {
        for (const Case c : {Case{100, true}, Case{-100, false}}) {
            SCOPED_TRACE(testing::Message() << path.name << " mode " << c.mode);
            // Silence, then audio: the audio is not in the second output.
            setUpStage(1);
            std::vector<int16_t> silence(1024, 0);
            path.run(silence.data(), 1024, 0, c.mode, &recpara, &para1, &para2, &para3);
            std::vector<int16_t> audio = noiseFrame(1024, 2, 5u);
            path.run(audio.data(), 1024, 0, c.mode, &recpara, &para1, &para2, &para3);
            int nonZero = 0;
            for (int16_t v : audio) nonZero += v != 0;
            if (c.delayed) EXPECT_EQ(nonZero, 0);
            else EXPECT_GT(nonZero, 900);
            // After some audio, one more audio frame and then silence: with
            // the delay the last audio comes out with the silent frame,
            // without it only the filters' decaying tail.
            setUpStage(1);
            for (int f = 0; f < 6; ++f) {
                // The frame index stays 2, so the amplitude is 8422 throughout and only the seed
                // changes; the level is steady and the last two frames can be compared.
                audio = noiseFrame(1024, 2, 50u + static_cast<uint32_t>(f));
                path.run(audio.data(), 1024, 0, c.mode, &recpara, &para1, &para2, &para3);
            }
            audio = noiseFrame(1024, 2, 5u);
            path.run(audio.data(), 1024, 0, c.mode, &recpara, &para1, &para2, &para3);
            silence.assign(1024, 0);
            path.run(silence.data(), 1024, 0, c.mode, &recpara, &para1, &para2, &para3);
            int audioPeak = 0, silencePeak = 0;
            for (int16_t v : audio) audioPeak = std::max(audioPeak, std::abs(static_cast<int>(v)));
            // The filters' tail dies away within a quarter of the frame.
            for (size_t i = 768; i < silence.size(); ++i)
                silencePeak = std::max(silencePeak, std::abs(static_cast<int>(silence[i])));
            // With an audio peak of 4000, the late part of the silent frame must exceed 2000 with
            // the delay and stay below 200 without it.
            if (c.delayed) EXPECT_GT(2 * silencePeak, audioPeak);
            else EXPECT_LT(20 * silencePeak, audioPeak);
            EXPECT_GT(audioPeak, 1000);
        }
    }
}

TEST(PreBoosterFrame, CountsOutsideTheDelayLineTouchNothing) {
    // 8193 lies just past the delay line and has to be refused as given, not trimmed to 8192 as a
    // smaller odd count would be. From 1 downwards there is no complete pair to process.
    const int counts[] = {8193, 8194, 20000, INT_MAX, 1, 0, -1, -2, INT_MIN};
    for (const Path &path : kPaths) {
        for (int mode : {100, -100, 0}) {
            setUpStage(0);
            // Non-trivial state first.
            for (int f = 0; f < 3; ++f) {
                std::vector<int16_t> x = noiseFrame(2048, f, 1u);
                path.run(x.data(), 2048, 0, mode, &recpara, &para1, &para2, &para3);
            }
            for (int count : counts) {
                SCOPED_TRACE(testing::Message() << path.name << " mode " << mode << " count " << count);
                const Snapshot before = Snapshot::take();
                std::vector<int16_t> x = noiseFrame(20000, 9, 2u);
                const std::vector<int16_t> in = x;
                path.run(x.data(), count, 0, mode, &recpara, &para1, &para2, &para3);
                EXPECT_EQ(x, in);
                EXPECT_TRUE(Snapshot::take().sameAs(before));
            }
        }
    }
}

TEST(PreBoosterFrame, OddCountLeavesTheLastValueAlone) {
    for (const Path &path : kPaths) {
        for (int mode : {100, -100, 0}) {
            for (int count : {3, 1025, 8191}) {
                SCOPED_TRACE(testing::Message() << path.name << " mode " << mode << " count " << count);
                std::vector<int16_t> even[2], odd[2];
                Snapshot evenState{}, oddState{};
                for (int run = 0; run < 2; ++run) {
                    // The reference run passes the next lower even count, such as 1024 for 1025,
                    // on a buffer of the full odd length, so both outputs include the last value.
                    const int use = run == 0 ? count - 1 : count;
                    setUpStage(0);
                    std::vector<int16_t> *out = run == 0 ? even : odd;
                    for (int f = 0; f < 2; ++f) {
                        std::vector<int16_t> x = noiseFrame(count, f, 33u);
                        path.run(x.data(), use, 0, mode, &recpara, &para1, &para2, &para3);
                        out[f] = x;
                    }
                    (run == 0 ? evenState : oddState) = Snapshot::take();
                }
                for (int f = 0; f < 2; ++f) {
                    EXPECT_EQ(odd[f], even[f]);
                    // noiseFrame repeats the input, which shows that the last value was left as it
                    // came in rather than changed alike in both runs.
                    EXPECT_EQ(odd[f].back(), noiseFrame(count, f, 33u).back());
                }
                EXPECT_TRUE(oddState.sameAs(evenState));
            }
        }
    }
}

}  // namespace
