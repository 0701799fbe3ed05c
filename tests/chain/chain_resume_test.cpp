// Stages that delay audio (wind noise reduction, the compressor, the record
// stage's look-ahead) restart from rest when they run again after frames
// without them or after a bypass call: they never hand out audio from
// before the gap. Most cases switch calibration off to look at one stage at
// a time; the last case shows that the calibration filters' memory is
// cleared after a gap too.
#include <gtest/gtest.h>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "chain/chain_state.h"
#include "tavrorec_mbc.h"

using namespace chaintest;

namespace {

// Stereo blocks of exactly one frame (1024 values at 48 kHz).
class Feeder {
public:
    explicit Feeder(Chain c) : chain_(c) {}
    std::vector<int16_t> frame(const std::vector<int16_t> &in, int processOn = 1) {
        std::vector<int16_t> b = in;
        TavroRecConfigAll(0, 1024, b.data(), b.data(), 2);
        entryOf(chain_)(processOn, 0, 0, 0, 0, 0, 0, 0);
        return b;
    }
    void use(Chain c) { chain_ = c; }

private:
    Chain chain_;
};

bool allZero(const std::vector<int16_t> &v) {
    for (int16_t x : v) {
        if (x != 0) return false;
    }
    return true;
}

std::vector<std::vector<int16_t>> loudFrames(size_t n, uint32_t seed) {
    const std::vector<int16_t> s = stereoScene(512 * n, 48000, seed, 0, 512 * n);
    std::vector<std::vector<int16_t>> f;
    for (size_t k = 0; k < n; ++k) f.emplace_back(s.begin() + 1024 * k, s.begin() + 1024 * (k + 1));
    return f;
}

const std::vector<int16_t> kSilence(1024, 0);

}  // namespace

TEST(ChainResume, WindNoiseReductionSwitchedBackOnStartsFromRest) {
    // Loud audio with wind noise reduction on; then the switch goes off and
    // silence flushes the other stages; when it comes back on, its ring and
    // transition must not return the loud audio it held.
    for (bool viaOtherChain : {false, true}) {
        SetupArgs s = fullSetup();
        s.calibSwitch = 0;
        initChain(s);
        Feeder f(Chain::Standard);
        for (const auto &fr : loudFrames(12, 31)) f.frame(fr);
        if (viaOtherChain) {
            f.use(Chain::Interview);
        } else {
            TavroRecWindNoiseReductionConfig(0);
        }
        for (int k = 0; k < 4; ++k) f.frame(kSilence);
        f.use(Chain::Standard);
        TavroRecWindNoiseReductionConfig(1);
        f.frame(kSilence);  // hands out the last frame processed without it
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(allZero(f.frame(kSilence))) << "frame " << k << (viaOtherChain ? " after interview" : "");
        }
    }
}

TEST(ChainResume, CompressorAndRecordStageStartFromRestAfterTheLowVolumeChain) {
    SetupArgs s = fullSetup();
    s.calibSwitch = 0;
    s.windNrSwitch = 0;
    initChain(s);
    Feeder f(Chain::Standard);
    for (const auto &fr : loudFrames(10, 32)) f.frame(fr);
    f.use(Chain::LowVolume);
    f.frame(kSilence);
    f.frame(kSilence);
    f.use(Chain::Standard);
    f.frame(kSilence);  // hands out the low-volume chain's last frame
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(allZero(f.frame(kSilence))) << "frame " << k;
}

TEST(ChainResume, EveryStageStartsFromRestAfterABypassCall) {
    // The front end itself hands out the rest of the frame processed before
    // the bypass; after that, nothing from before the bypass comes out.
    SetupArgs s = fullSetup();
    s.calibSwitch = 0;
    initChain(s);
    Feeder f(Chain::Standard);
    const auto loud = loudFrames(12, 33);
    for (const auto &fr : loud) f.frame(fr);
    EXPECT_EQ(f.frame(loud[0], 0), loud[0]) << "bypass copies";
    EXPECT_FALSE(allZero(f.frame(kSilence))) << "the last processed frame is still handed out";
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(allZero(f.frame(kSilence))) << "frame " << k;
}

TEST(ChainResume, CompressorSkippedByItsLevelStartsFromRest) {
    SetupArgs s = fullSetup();
    s.calibSwitch = 0;
    s.windNrSwitch = 0;
    s.nsLevelWord = 3;
    initChain(s);
    Feeder f(Chain::Standard);
    for (const auto &fr : loudFrames(10, 34)) f.frame(fr);
    // Level 0 for a frame of silence: the compressor is skipped and keeps its
    // buffered audio, then runs again.
    setNSLevel(&mbcParam, 0);
    f.frame(kSilence);
    f.frame(kSilence);
    setNSLevel(&mbcParam, 3);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(allZero(f.frame(kSilence))) << "frame " << k;
    for (int ch = 0; ch < 2; ++ch) {
        for (int16_t v : mbcParam.channel[ch].olaTail) ASSERT_EQ(v, 0);
    }
}

TEST(ChainResume, NothingChangesForAHostThatNeverSwitches) {
    // Resuming only ever clears a stage that was skipped: a recording that
    // runs every frame through the same chain gives the same output with or
    // without silent frames in between being processed alike.
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    const auto loud = loudFrames(16, 35);
    initChain(s);
    Feeder f(Chain::Standard);
    std::vector<std::vector<int16_t>> a;
    for (const auto &fr : loud) a.push_back(f.frame(fr));
    EXPECT_FALSE(tavro::chain::stageRest.windNrIdle);
    EXPECT_FALSE(tavro::chain::stageRest.mbcIdle);
    EXPECT_FALSE(tavro::chain::stageRest.recordIdle);
    // The same recording in blocks of other lengths is the same stream.
    initChain(s);
    std::vector<int16_t> flat;
    for (const auto &fr : loud) flat.insert(flat.end(), fr.begin(), fr.end());
    const std::vector<int16_t> b = process(Chain::Standard, flat, RunArgs{}, Blocks::random(9, 1, 1500));
    std::vector<int16_t> af;
    for (const auto &fr : a) af.insert(af.end(), fr.begin(), fr.end());
    EXPECT_EQ(af, b);
}

TEST(ChainResume, CalibrationFiltersStartFromRestAfterAGap) {
    // With a long calibration FIR the filters' memory holds hundreds of
    // samples of the last frame they filtered. After a bypass call, or frames
    // of the low-volume chain, that memory must not ring into the output.
    for (int gap = 0; gap < 2; ++gap) {
        SetupArgs s = fullSetup();
        s.calibSwitch = 1;
        s.firTaps = 512;
        s.windNrSwitch = 0;
        s.nsLevelWord = 0;
        initChain(s);
        Feeder f(Chain::Standard);
        const auto loud = loudFrames(8, 36);
        for (const auto &fr : loud) f.frame(fr);
        if (gap == 0) {
            f.frame(loud[1], 0);  // bypass
        } else {
            f.use(Chain::LowVolume);
            f.frame(kSilence);
            f.use(Chain::Standard);
        }
        f.frame(kSilence);  // hands out the frame before the gap's end
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(allZero(f.frame(kSilence))) << (gap == 0 ? "after bypass" : "after low volume")
                                                    << ", frame " << k;
        }
    }
}
