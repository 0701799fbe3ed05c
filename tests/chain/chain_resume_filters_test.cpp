// The record stage's filters (the 100 Hz high-pass and the high shelf ahead
// of its gain stages) hold the last samples of the audio they filtered. When
// the record stage runs again after frames without it (low-volume chain) or
// after a bypass call, that memory must not ring the audio from before the
// gap into the output: a quiet recording that resumes after a loud one comes
// out quiet, with only the level control's gain carried over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"

using namespace chaintest;

namespace {

// Stereo blocks of exactly one processing frame at 48 kHz (1024 values).
std::vector<int16_t> runBlock(Chain c, std::vector<int16_t> b, int processOn = 1) {
    TavroRecConfigAll(0, 1024, b.data(), b.data(), 2);
    entryOf(c)(processOn, 0, 0, 0, 0, 0, 0, 0);
    return b;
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

int peak(const std::vector<int16_t> &v) {
    int p = 0;
    for (int16_t x : v) p = std::max(p, std::abs(static_cast<int>(x)));
    return p;
}

}  // namespace

TEST(ChainResumeFilters, QuietAudioAfterAGapIsNotRungByTheLoudAudioBeforeIt) {
    struct Case {
        Chain chain;
        bool bypassGap; // else frames of the low-volume chain
        int32_t toneHz;
    };
    const Case cases[] = {
        {Chain::Standard, false, 80},  {Chain::Standard, true, 80},
        {Chain::Standard, false, 1000}, {Chain::Interview, false, 80},
        {Chain::Interview, true, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.chain)) + (c.bypassGap ? ", bypass" : ", low volume") +
                     ", " + std::to_string(c.toneHz) + " Hz");
        SetupArgs s;
        s.gainStepWord = 5;  // low-volume chain at 0 dB
        s.calibSwitch = 0;
        s.windNrSwitch = 0;
        s.nsLevelWord = 0;
        initChain(s);
        uint32_t phase = 0;
        int loudPeak = 0;
        for (int k = 0; k < 40; ++k) loudPeak = peak(runBlock(c.chain, toneFrame(phase, c.toneHz, 20000)));
        ASSERT_GT(loudPeak, 10000) << "the recording before the gap is loud";
        if (c.bypassGap) {
            runBlock(c.chain, toneFrame(phase, c.toneHz, 20000), 0);
        } else {
            for (int k = 0; k < 3; ++k) runBlock(Chain::LowVolume, toneFrame(phase, c.toneHz, 20000));
        }
        tavrotest::Rng rng(7);
        // The first block after the gap hands out the frame processed before it.
        runBlock(c.chain, quietFrame(rng));
        for (int k = 0; k < 6; ++k) {
            // Input within +-2: even at the level control's largest boost the
            // output stays far below this bound.
            EXPECT_LE(peak(runBlock(c.chain, quietFrame(rng))), 256) << "block " << k + 1 << " after the gap";
        }
    }
}
