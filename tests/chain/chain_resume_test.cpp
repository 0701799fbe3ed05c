// Stages that delay or filter audio (wind noise reduction, the compressor,
// the record stage's look-ahead and its filters, the calibration filters)
// restart from rest when they run again after a gap: frames without them or
// a bypass call. They never hand out, or ring, audio from before the gap.
// One table of {set-up, recording before the gap, gap, what comes after}.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "chain/chain_state.h"
#include "tavrorec_mbc.h"

using namespace chaintest;

namespace {

// Stereo blocks of exactly one processing frame at 48 kHz (1024 values).
std::vector<int16_t> runBlock(Chain c, std::vector<int16_t> b, int processOn = 1) {
    TavroRecConfigAll(0, 1024, b.data(), b.data(), 2);
    entryOf(c)(processOn, 0, 0, 0, 0, 0, 0, 0);
    return b;
}

bool allZero(const std::vector<int16_t> &v) {
    for (int16_t x : v) {
        if (x != 0) return false;
    }
    return true;
}

int peak(const std::vector<int16_t> &v) {
    int p = 0;
    for (int16_t x : v) p = std::max(p, std::abs(static_cast<int>(x)));
    return p;
}

// The wind scene in frames.
std::vector<std::vector<int16_t>> loudFrames(size_t n, uint32_t seed) {
    const std::vector<int16_t> s = stereoScene(512 * n, 48000, seed, 0, 512 * n);
    std::vector<std::vector<int16_t>> f;
    for (size_t k = 0; k < n; ++k) f.emplace_back(s.begin() + 1024 * k, s.begin() + 1024 * (k + 1));
    return f;
}

// One frame of a loud low tone, continuing its phase.
std::vector<int16_t> toneFrame(uint32_t &phase, int32_t hz, int32_t amplitude) {
    std::vector<int16_t> f(1024);
    for (int k = 0; k < 512; ++k) {
        const int16_t v = sat16((static_cast<int64_t>(isin(phase)) * amplitude) >> 15);
        f[2 * k] = v;
        f[2 * k + 1] = v;
        phase += phaseStep(hz, 48000);
    }
    return f;
}

// A quiet room: samples in -2..2, never a frame of digital silence.
std::vector<int16_t> quietFrame(tavrotest::Rng &rng) {
    std::vector<int16_t> f(1024);
    for (auto &v : f) v = static_cast<int16_t>(static_cast<int32_t>(rng.next() % 5u) - 2);
    return f;
}

const std::vector<int16_t> kSilence(1024, 0);

// Set-ups: most cases switch calibration off to look at one stage at a time.
SetupArgs allButCalibration() {
    SetupArgs s = fullSetup();
    s.calibSwitch = 0;
    return s;
}
SetupArgs compressorAndRecord() {
    SetupArgs s = allButCalibration();
    s.windNrSwitch = 0;
    return s;
}
SetupArgs compressorAtLevel3() {
    SetupArgs s = compressorAndRecord();
    s.nsLevelWord = 3;
    return s;
}
// A long calibration FIR: its memory holds hundreds of samples of the last
// frame it filtered.
SetupArgs longCalibrationFir() {
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    s.firTaps = 512;
    s.windNrSwitch = 0;
    s.nsLevelWord = 0;
    return s;
}
// The record stage alone (its high-pass and high shelf ahead of the gain
// stages), low-volume chain at 0 dB.
SetupArgs recordOnly() {
    SetupArgs s;
    s.gainStepWord = 5;
    s.calibSwitch = 0;
    s.windNrSwitch = 0;
    s.nsLevelWord = 0;
    return s;
}

enum class Gap {
    Bypass,           // one call with processing off
    LowVolume,        // frames of the low-volume chain
    Interview,        // frames of the interview chain (no wind noise reduction)
    WindNrOff,        // frames with wind noise reduction switched off, then on
    CompressorLevel0  // frames with the compressor skipped by its level 0, then 3
};

enum class After {
    Silent,  // silence in, exact silence out
    Quiet    // a quiet room in (+-2), far below the loud audio out
};

struct ResumeCase {
    const char *what;
    SetupArgs (*setup)();
    Chain chain;
    int loudFrames;
    uint32_t seed;   // of the wind scene
    int32_t toneHz;  // 0: the wind scene, else a loud tone at 20000
    Gap gap;
    int gapFrames;   // a bypass gap is one call
    int handedOut;   // frames after the gap that the front end still hands out from before it
    After after;
    int checked;
};

const ResumeCase kCases[] = {
    {"wind NR switched off and on", allButCalibration, Chain::Standard, 12, 31, 0,
     Gap::WindNrOff, 4, 1, After::Silent, 4},
    {"wind NR after the interview chain", allButCalibration, Chain::Standard, 12, 31, 0,
     Gap::Interview, 4, 1, After::Silent, 4},
    {"compressor and record stage after low volume", compressorAndRecord, Chain::Standard, 10,
     32, 0, Gap::LowVolume, 2, 1, After::Silent, 3},
    {"every stage after a bypass call", allButCalibration, Chain::Standard, 12, 33, 0,
     Gap::Bypass, 1, 1, After::Silent, 4},
    {"compressor skipped by its level", compressorAtLevel3, Chain::Standard, 10, 34, 0,
     Gap::CompressorLevel0, 2, 0, After::Silent, 3},
    {"calibration filters after a bypass call", longCalibrationFir, Chain::Standard, 8, 36, 0,
     Gap::Bypass, 1, 1, After::Silent, 3},
    {"calibration filters after low volume", longCalibrationFir, Chain::Standard, 8, 36, 0,
     Gap::LowVolume, 1, 1, After::Silent, 3},
    {"record filters after low volume, 80 Hz", recordOnly, Chain::Standard, 40, 0, 80,
     Gap::LowVolume, 3, 1, After::Quiet, 6},
    {"record filters after a bypass call, 80 Hz", recordOnly, Chain::Standard, 40, 0, 80,
     Gap::Bypass, 1, 1, After::Quiet, 6},
    {"record filters after low volume, 1 kHz", recordOnly, Chain::Standard, 40, 0, 1000,
     Gap::LowVolume, 3, 1, After::Quiet, 6},
    {"interview record filters after low volume", recordOnly, Chain::Interview, 40, 0, 80,
     Gap::LowVolume, 3, 1, After::Quiet, 6},
    {"interview record filters after a bypass call", recordOnly, Chain::Interview, 40, 0, 80,
     Gap::Bypass, 1, 1, After::Quiet, 6},
};

}  // namespace

TEST(ChainResume, StagesStartFromRestAfterAGap) {
    for (const ResumeCase &c : kCases) {
        SCOPED_TRACE(std::string(c.what) + " (" + nameOf(c.chain) + ")");
        initChain(c.setup());

        // The loud recording before the gap; a tone goes on through the gap.
        uint32_t phase = 0;
        const std::vector<std::vector<int16_t>> scene =
            c.toneHz == 0 ? loudFrames(static_cast<size_t>(c.loudFrames), c.seed)
                          : std::vector<std::vector<int16_t>>{};
        auto loud = [&](int k) {
            return c.toneHz == 0 ? scene[static_cast<size_t>(k)] : toneFrame(phase, c.toneHz, 20000);
        };
        int loudPeak = 0;
        for (int k = 0; k < c.loudFrames; ++k) loudPeak = peak(runBlock(c.chain, loud(k)));
        if (c.toneHz != 0) {
            ASSERT_GT(loudPeak, 10000) << "the recording before the gap is loud";
        }

        switch (c.gap) {
            case Gap::Bypass: {
                const std::vector<int16_t> in = loud(0);
                EXPECT_EQ(runBlock(c.chain, in, 0), in) << "bypass copies";
                break;
            }
            case Gap::LowVolume:
            case Gap::Interview: {
                const Chain other = c.gap == Gap::LowVolume ? Chain::LowVolume : Chain::Interview;
                for (int k = 0; k < c.gapFrames; ++k)
                    runBlock(other, c.toneHz == 0 ? kSilence : loud(k));
                break;
            }
            case Gap::WindNrOff:
                TavroRecWindNoiseReductionConfig(0);
                for (int k = 0; k < c.gapFrames; ++k) runBlock(c.chain, kSilence);
                TavroRecWindNoiseReductionConfig(1);
                break;
            case Gap::CompressorLevel0:
                // The compressor is skipped and keeps its buffered audio, then runs again.
                setNSLevel(&mbcParam, 0);
                for (int k = 0; k < c.gapFrames; ++k) runBlock(c.chain, kSilence);
                setNSLevel(&mbcParam, 3);
                break;
        }

        tavrotest::Rng rng(7);
        auto afterIn = [&]() { return c.after == After::Silent ? kSilence : quietFrame(rng); };
        for (int k = 0; k < c.handedOut; ++k) {
            const std::vector<int16_t> out = runBlock(c.chain, afterIn());
            // After a bypass the front end hands out the rest of the frame it
            // processed before it.
            if (c.gap == Gap::Bypass) {
                EXPECT_FALSE(allZero(out)) << "the last processed frame is still handed out";
            }
        }
        for (int k = 0; k < c.checked; ++k) {
            const std::vector<int16_t> out = runBlock(c.chain, afterIn());
            if (c.after == After::Silent) {
                EXPECT_TRUE(allZero(out)) << "frame " << k << " after the gap";
            } else {
                // Input within +-2: even at the level control's largest boost
                // the output stays far below this bound.
                EXPECT_LE(peak(out), 256) << "frame " << k << " after the gap";
            }
        }
        if (c.gap == Gap::CompressorLevel0) {
            for (int ch = 0; ch < 2; ++ch) {
                for (int16_t v : mbcParam.channel[ch].olaTail) ASSERT_EQ(v, 0);
            }
        }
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
    std::vector<std::vector<int16_t>> a;
    for (const auto &fr : loud) a.push_back(runBlock(Chain::Standard, fr));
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
