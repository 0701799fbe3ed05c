// The standard and interview chains: which stages run when, widening,
// polarity, the 8 kHz frame, close, and switching chains between blocks.
#include <gtest/gtest.h>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "chain/chain_state.h"
#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"
#include "tavrorec_windnr.h"

using namespace chaintest;
namespace tc = tavro::chain;

namespace {

constexpr size_t kPairs = 512 * 80;  // 0.85 s at 48 kHz

// Voice throughout, wind from 85 ms to 750 ms: long enough for wind noise
// reduction to detect it and switch its processing on.
const std::vector<int16_t> &windScene() {
    static const std::vector<int16_t> s = stereoScene(kPairs, 48000, 11, 4096, 36000);
    return s;
}

bool windProcessingActive() {
    auto *object = static_cast<Velmira_WindNR *>(
        *static_cast<Velmira_WindNR_Interface **>(tc::windNrHandle));
    return object->stActive == 1;
}

std::vector<int16_t> runWith(SetupArgs s, Chain chain, const std::vector<int16_t> &in, RunArgs run,
                             Blocks blocks = Blocks::fixed(480)) {
    initChain(s);
    return process(chain, in, run, blocks);
}

bool allZero(const std::vector<int16_t> &v) {
    for (int16_t x : v) {
        if (x != 0) return false;
    }
    return true;
}

}  // namespace

TEST(ChainStandard, ProducesProcessedAudio) {
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    const std::vector<int16_t> out = runWith(s, Chain::Standard, windScene(), RunArgs{});
    ASSERT_FALSE(allZero(out));
    // The front end's frame, wind noise reduction's ring and the record
    // stage's look-ahead: the first frames are silent.
    for (size_t i = 0; i < 2 * 1024; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(TavroRecordstr.frameLength, 1024) << "record stage runs on 2 x N";
    EXPECT_EQ(TavroRecordstr.mode, 2);
}

TEST(ChainStandard, WindNoiseReductionRunsOnlyAtCode0WithSwitchExactly1) {
    struct Case {
        int16_t code;
        int32_t sw;
        bool differsFromOff;
    };
    const Case cases[] = {{0, 1, true}, {0, 2, false}, {0, -1, false}, {1, 1, false},
                          {5, 1, false}, {6, 1, false}};
    for (const Case &k : cases) {
        RunArgs run;
        run.code = k.code;
        SetupArgs off = fullSetup();
        off.windNrSwitch = 0;
        SetupArgs on = fullSetup();
        on.windNrSwitch = k.sw;
        const std::vector<int16_t> a = runWith(off, Chain::Standard, windScene(), run);
        const std::vector<int16_t> b = runWith(on, Chain::Standard, windScene(), run);
        EXPECT_EQ(a != b, k.differsFromOff) << "code " << k.code << " switch " << k.sw;
        // When it runs, the scene's wind has switched its processing on.
        EXPECT_EQ(windProcessingActive(), k.differsFromOff) << "code " << k.code << " switch " << k.sw;
    }
}

TEST(ChainStandard, CompressorRunsOnlyAtLevels1To4) {
    SetupArgs base = fullSetup();
    base.nsLevelWord = 0;
    base.windNrSwitch = 0;
    const std::vector<int16_t> ref = runWith(base, Chain::Standard, windScene(), RunArgs{});
    for (int32_t level : {5, -1, 100}) {
        SetupArgs s = base;
        s.nsLevelWord = level;
        EXPECT_EQ(runWith(s, Chain::Standard, windScene(), RunArgs{}), ref) << "level " << level;
    }
    for (int32_t level : {1, 2, 3, 4}) {
        SetupArgs s = base;
        s.nsLevelWord = level;
        EXPECT_NE(runWith(s, Chain::Standard, windScene(), RunArgs{}), ref) << "level " << level;
    }
}

TEST(ChainStandard, MonoIsTheRightChannelOfTheDuplicatedSignal) {
    // Mono input feeds both channels of the work frame; the output is the
    // processed right channel. Calibration differs per microphone, so the
    // left channel of the stereo run is not the same.
    const std::vector<int16_t> x = channel(windScene(), 0);
    for (Chain chain : {Chain::Standard, Chain::Interview}) {
        for (int16_t code : {0, 5}) {
            SetupArgs s = fullSetup();
            s.calibSwitch = 1;
            RunArgs mono;
            mono.code = code;
            mono.mode = 1;
            RunArgs stereo;
            stereo.code = code;
            const std::vector<int16_t> m = runWith(s, chain, x, mono, Blocks::random(4, 1, 900));
            const std::vector<int16_t> st = runWith(s, chain, interleave(x, x), stereo);
            EXPECT_EQ(m, channel(st, 1)) << nameOf(chain) << " code " << code;
            EXPECT_NE(m, channel(st, 0)) << nameOf(chain) << " code " << code;
        }
    }
}

TEST(ChainStandard, InvertedRightMicrophoneEqualsNegatedInput) {
    // With the polarity word -1 and calibration on, the right channel is
    // negated before any stage: the same as feeding the negated channel.
    // -32768 is negated to 32767 (saturated), not left at -32768.
    std::vector<int16_t> in = windScene();
    for (size_t i = 1; i < in.size(); i += 997) in[i] = -32768;
    std::vector<int16_t> negated = in;
    for (size_t i = 1; i < negated.size(); i += 2) {
        negated[i] = negated[i] == -32768 ? 32767 : static_cast<int16_t>(-negated[i]);
    }
    for (Chain chain : {Chain::Standard, Chain::Interview, Chain::LowVolume}) {
        SetupArgs inv = fullSetup();
        inv.polarityWord = -1;
        inv.calibSwitch = 1;
        SetupArgs plain = fullSetup();
        plain.calibSwitch = 1;
        const std::vector<int16_t> a = runWith(inv, chain, in, RunArgs{});
        const std::vector<int16_t> b = runWith(plain, chain, negated, RunArgs{});
        EXPECT_EQ(a, b) << nameOf(chain);
        EXPECT_NE(a, runWith(plain, chain, in, RunArgs{})) << nameOf(chain);
    }
}

TEST(ChainStandard, Code6SkipsCalibrationAndWindAndHalvesTheFrame) {
    const std::vector<int16_t> in = stereoScene(256 * 30, 8000, 12, 1000, 5000);
    RunArgs run;
    run.code = 6;
    for (Chain chain : {Chain::Standard, Chain::Interview}) {
        SetupArgs on = fullSetup();
        on.calibSwitch = 1;
        on.windNrSwitch = 1;
        SetupArgs off = fullSetup();
        off.firOnL = off.firOnR = 0;
        off.iirOn = 0;
        off.windNrSwitch = 0;
        const std::vector<int16_t> a = runWith(on, chain, in, run);
        // Calibration never ran: its filter memories are still at rest.
        for (int ch = 0; ch < 2; ++ch) {
            for (int16_t h : micCalibstr.fir[ch].history) ASSERT_EQ(h, 0);
            for (int32_t w : micCalibstr.iir[0][ch].state[0]) ASSERT_EQ(w, 0);
        }
        EXPECT_EQ(tc::procFrameSize, 256);
        EXPECT_EQ(TavroRecordstr.frameLength, 512);
        const std::vector<int16_t> b = runWith(off, chain, in, run);
        EXPECT_EQ(a, b) << nameOf(chain);
        // The record stage still runs: the output is not the delayed input.
        ASSERT_FALSE(allZero(a));
        std::vector<int16_t> delayed(in.size(), 0);
        std::copy(in.begin(), in.end() - 512, delayed.begin() + 512);
        EXPECT_NE(a, delayed);
    }
}

TEST(ChainStandard, CalibrationFiltersExactlyTheNewFrameAfterCode6) {
    // Frame length configured first, then code 6 (N = 256), then code 1: the
    // calibration stage must filter the 256 new pairs only. Its FIR history
    // (the last K - 1 inputs, oldest first) then ends with this frame's last
    // left samples, not with stale work-frame samples beyond the frame.
    for (Chain chain : {Chain::Standard, Chain::Interview}) {
        SetupArgs s;
        s.firOnL = 1;
        s.firTaps = 4;
        initChain(s);
        TavroRecFrameLengthConfig(512);
        TavroRecSamplingRateConfig(6);
        const std::vector<int16_t> in = noise(512 * 8, 77);
        std::vector<int16_t> block(512), out(512);
        for (int k = 0; k < 8; ++k) {
            std::copy(in.begin() + 512 * k, in.begin() + 512 * (k + 1), block.begin());
            TavroRecConfigAll(1, 512, block.data(), out.data(), 2);
            entryOf(chain)(1, 0, 0, 0, 0, 0, 0, 0);
            ASSERT_EQ(micCalibstr.frameLength, 512);
            for (int j = 0; j < 3; ++j) {
                ASSERT_EQ(micCalibstr.fir[0].history[j], block[2 * (253 + j)])
                    << nameOf(chain) << " frame " << k << " tap " << j;
            }
        }
    }
}

TEST(ChainStandard, AfterCloseTheChainRunsWithoutWindNoiseReduction) {
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    initChain(s);
    TavroRecClose();
    ASSERT_EQ(tc::windNrEnabled, 1);
    const std::vector<int16_t> closed = process(Chain::Standard, windScene(), RunArgs{}, Blocks::fixed(480));
    SetupArgs off = s;
    off.windNrSwitch = 0;
    const std::vector<int16_t> ref = runWith(off, Chain::Standard, windScene(), RunArgs{});
    EXPECT_EQ(closed, ref);
    EXPECT_FALSE(allZero(closed));
}

TEST(ChainInterview, NeitherWindNoiseReductionNorCompressorRuns) {
    SetupArgs base = fullSetup();
    base.calibSwitch = 1;
    base.windNrSwitch = 0;
    base.nsLevelWord = 0;
    const std::vector<int16_t> ref = runWith(base, Chain::Interview, windScene(), RunArgs{});
    SetupArgs all = base;
    all.windNrSwitch = 1;
    all.nsLevelWord = 2;
    EXPECT_EQ(runWith(all, Chain::Interview, windScene(), RunArgs{}), ref);
    // It is not the standard chain, nor a plain delay.
    EXPECT_NE(runWith(all, Chain::Standard, windScene(), RunArgs{}), ref);
    EXPECT_FALSE(allZero(ref));
}

TEST(ChainSwitching, TheCallThatCompletesAFrameChoosesItsChain) {
    // Blocks of half a frame: the first half of each frame through one entry
    // point, the second through another. The frame is processed by the chain
    // of the second call; pending output is handed out unchanged.
    const std::vector<int16_t> &in = windScene();
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    s.gainStepWord = 3;  // -2 dB
    const std::vector<int16_t> std_ = runWith(s, Chain::Standard, in, RunArgs{}, Blocks::fixed(256));
    std::vector<int16_t> mixed(in.size());
    std::vector<int16_t> lvSecond(in.size());
    for (int pass = 0; pass < 2; ++pass) {
        initChain(s);
        std::vector<int16_t> &out = pass == 0 ? mixed : lvSecond;
        for (size_t b = 0; b * 512 < in.size(); ++b) {
            std::vector<int16_t> blk(in.begin() + 512 * b, in.begin() + 512 * (b + 1));
            TavroRecConfigAll(0, 512, blk.data(), blk.data(), 2);
            const bool second = (b % 2) == 1;
            Entry e = pass == 0 ? (second ? TavroRecExe : TavroRecExeLowVolume)
                                : (second ? TavroRecExeLowVolume : TavroRecExe);
            e(1, 0, 0, 0, 0, 0, 0, 0);
            std::copy(blk.begin(), blk.end(), out.begin() + 512 * b);
        }
    }
    EXPECT_EQ(mixed, std_);
    for (size_t i = 1024; i < in.size(); ++i) {
        const int32_t v = (static_cast<int32_t>(in[i - 1024]) * 13014) >> 14;
        ASSERT_EQ(lvSecond[i], v) << i;
    }
}

TEST(ChainSwitching, FrameByFrameBetweenChains) {
    // Whole frames alternate between the low-volume and the interview chain:
    // every low-volume frame comes out exactly scaled, one frame later. The
    // record stage restarts from rest after every low-volume frame, so its
    // one-frame look-ahead never hands out audio across the gap: the
    // interview frames come out silent.
    const std::vector<int16_t> &in = windScene();
    SetupArgs s = fullSetup();
    s.gainStepWord = 0;
    initChain(s);
    std::vector<int16_t> out(in.size());
    for (size_t b = 0; b * 1024 < in.size(); ++b) {
        std::vector<int16_t> blk(in.begin() + 1024 * b, in.begin() + 1024 * (b + 1));
        TavroRecConfigAll(0, 1024, blk.data(), blk.data(), 2);
        (b % 2 == 0 ? TavroRecExeLowVolume : TavroRecExeForInterview)(1, 0, 0, 0, 0, 0, 0, 0);
        std::copy(blk.begin(), blk.end(), out.begin() + 1024 * b);
    }
    for (size_t b = 1; b * 1024 < in.size(); b += 2) {
        for (size_t i = 0; i < 1024; ++i) {
            const int32_t v = (static_cast<int32_t>(in[1024 * (b - 1) + i]) * 9213) >> 14;
            ASSERT_EQ(out[1024 * b + i], v) << b << ":" << i;
        }
    }
    for (size_t b = 2; b * 1024 < in.size(); b += 2) {
        EXPECT_TRUE(allZero(std::vector<int16_t>(out.begin() + 1024 * b, out.begin() + 1024 * (b + 1))))
            << "block " << b;
    }
}
