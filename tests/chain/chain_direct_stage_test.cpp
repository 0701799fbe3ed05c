// Every stage is exported, so a host may call a stage's own setters between
// chain calls. The chain still runs calibration on its own work frame and
// never past its end: a buffer or a frame length set directly on the stage
// changes neither the host's other buffer nor the chain's output.
#include <gtest/gtest.h>

#include <vector>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "tavrorec_miccal.h"

using namespace chaintest;

TEST(ChainDirectStageCalls, CalibrationSettersDoNotRedirectTheChain) {
    const std::vector<int16_t> scene = stereoScene(512 * 8, 48000, 41, 0, 512 * 8);
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;

    initChain(s);
    const std::vector<int16_t> want = process(Chain::Standard, scene, RunArgs{}, Blocks::fixed(512));

    initChain(s);
    std::vector<int16_t> elsewhere(64, 123);
    std::vector<int16_t> in(1024), out;
    for (size_t f = 0; f + 1024 <= scene.size(); f += 1024) {
        // A host meddling with the stage: another buffer, the longest frame.
        MicCalibrationInOutConfig(&micCalibstr, elsewhere.data());
        MicCalibrationFrameLengthConfig(&micCalibstr, 32766);
        std::copy(scene.begin() + static_cast<long>(f), scene.begin() + static_cast<long>(f) + 1024, in.begin());
        TavroRecConfigAll(0, 1024, in.data(), in.data(), 2);
        TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0);
        out.insert(out.end(), in.begin(), in.end());
    }
    EXPECT_EQ(out, want);
    for (int16_t v : elsewhere) ASSERT_EQ(v, 123);
}
