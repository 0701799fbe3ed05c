// Determinism after set-up: whatever an earlier recording left behind,
// TavroRecInit brings the chain to one state, so one program run after it
// gives the same output through every exported entry point, the per-block
// entry points and the per-frame routines a host may call directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"

using namespace chaintest;

namespace {

using FrameRoutine = int32_t (*)(int, int, int, int, int16_t, int16_t, int, int);

FrameRoutine frameRoutineOf(Chain c) {
    switch (c) {
        case Chain::Standard: return TavroRecExeLoop;
        case Chain::Interview: return TavroRecExeForInterviewLoop;
        case Chain::LowVolume: return TavroRecExeLowVolumeLoop;
    }
    return TavroRecExeLoop;
}

constexpr int32_t kStereoFrame = 1024;  // N = 512 pairs at 48 kHz

std::vector<int16_t> lastFrame() {
    return std::vector<int16_t>(TavroRecstr.frameOut, TavroRecstr.frameOut + kStereoFrame);
}

// An earlier recording drawn at random: set-up words and switches, rate
// code, channel mode, chain, block lengths and loud noise through the
// per-block entry point; then per-frame calls on noise written straight into
// the gathered frame, a bypass call, and sometimes close.
void earlierSession(uint32_t seed) {
    tavrotest::Rng r(seed);
    SetupArgs s;
    s.firOnL = static_cast<int16_t>(r.range(0, 1));
    s.firOnR = static_cast<int16_t>(r.range(0, 1));
    s.firTaps = static_cast<int16_t>(r.range(1, 96));
    s.iirOn = static_cast<int16_t>(r.range(0, 1));
    s.polarityWord = r.range(0, 1) ? -1 : 0;
    s.gainStepWord = r.range(-11, 9);
    s.nsLevelWord = r.range(0, 5);
    s.calibSwitch = r.range(0, 1);
    s.windNrSwitch = r.range(0, 1);
    initChain(s);

    RunArgs run;
    run.code = static_cast<int16_t>(r.range(0, 6));
    run.mode = static_cast<int16_t>(r.range(1, 2));
    run.inPlace = r.range(0, 1) == 1;
    const Chain chain = static_cast<Chain>(r.range(0, 2));
    const size_t values = static_cast<size_t>(frameValues(run.code, run.mode)) *
                          static_cast<size_t>(r.range(3, 8)) + static_cast<size_t>(r.range(0, 300)) * run.mode;
    const std::vector<int16_t> in = noise(values, seed * 3u + 1u);
    process(chain, in, run, Blocks::random(seed, 1, 900));

    const std::vector<int16_t> loud = noise(TAVROREC_CHAIN_FRAME_BUFFER, seed * 5u + 2u);
    for (int k = 0; k < 2; ++k) {
        std::copy(loud.begin(), loud.end(), TavroRecstr.frameIn);
        frameRoutineOf(static_cast<Chain>(r.range(0, 2)))(1, 0, 0, 0, 0, 0, 0, 0);
    }
    std::vector<int16_t> block = noise(200, seed * 7u + 3u), out(200);
    TavroRecConfigAll(run.code, 200, block.data(), out.data(), 2);
    TavroRecExe(0, 0, 0, 0, 0, 0, 0, 0);
    if (r.range(0, 1) == 1) TavroRecClose();
}

// The fixed program: set-up and configuration, three per-frame calls on the
// frame as set-up leaves it, one per-frame call on a frame of voice written
// into the gathered frame, then a recording with wind through the per-block
// entry point. Returns every frame handed out and the recording's output.
struct Trace {
    std::vector<std::vector<int16_t>> frames;
    std::vector<int16_t> recording;
};

Trace fixedProgram(Chain c) {
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    initChain(s);
    std::vector<int16_t> in(kStereoFrame), out(kStereoFrame);
    TavroRecConfigAll(0, kStereoFrame, in.data(), out.data(), 2);
    Trace t;
    for (int k = 0; k < 3; ++k) {
        frameRoutineOf(c)(1, 0, 0, 0, 0, 0, 0, 0);
        t.frames.push_back(lastFrame());
    }
    const std::vector<int16_t> v = stereoScene(kStereoFrame / 2, 48000, 21);
    std::copy(v.begin(), v.end(), TavroRecstr.frameIn);
    frameRoutineOf(c)(1, 0, 0, 0, 0, 0, 0, 0);
    t.frames.push_back(lastFrame());
    static const std::vector<int16_t> scene = stereoScene(14400, 48000, 23, 2000, 12000);
    t.recording = process(c, scene, RunArgs{}, Blocks::random(77, 1, 1300));
    return t;
}

}  // namespace

TEST(ChainInitDeterminism, OneProgramAfterSetUpGivesOneOutputWhateverRanBefore) {
    for (Chain c : {Chain::Standard, Chain::Interview, Chain::LowVolume}) {
        earlierSession(1000u + static_cast<uint32_t>(c));
        const Trace reference = fixedProgram(c);
        for (uint32_t seed : {11u, 12u, 13u, 14u}) {
            earlierSession(seed * 31u + static_cast<uint32_t>(c));
            const Trace t = fixedProgram(c);
            for (size_t k = 0; k < t.frames.size(); ++k) {
                ASSERT_EQ(t.frames[k], reference.frames[k])
                    << nameOf(c) << " chain, per-frame call " << k << ", earlier session " << seed;
            }
            ASSERT_EQ(t.recording, reference.recording)
                << nameOf(c) << " chain, per-block calls, earlier session " << seed;
        }
    }
}

TEST(ChainInitDeterminism, PerFrameRoutinesRightAfterSetUpWorkOnSilence) {
    // After loud noise, set-up leaves the gathered frame and the work frame at
    // rest: the low-volume chain (a plain gain, 0 dB here) hands out silence
    // in mono and in stereo, not the earlier recording.
    for (int16_t mode : {1, 2}) {
        earlierSession(5u + static_cast<uint32_t>(mode));
        SetupArgs s;
        s.gainStepWord = 5;
        initChain(s);
        std::vector<int16_t> in(kStereoFrame), out(kStereoFrame);
        TavroRecConfigAll(0, kStereoFrame, in.data(), out.data(), mode);
        TavroRecExeLowVolumeLoop(1, 0, 0, 0, 0, 0, 0, 0);
        const std::vector<int16_t> f = lastFrame();
        for (int32_t k = 0; k < 512 * mode; ++k) ASSERT_EQ(f[static_cast<size_t>(k)], 0) << "mode " << mode;
    }
}
