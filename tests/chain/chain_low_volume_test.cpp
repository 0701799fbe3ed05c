// The low-volume chain: widening, one fixed Q14 gain with saturation,
// polarity of the right microphone, narrowing.
#include <gtest/gtest.h>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "chain/chain_state.h"

using namespace chaintest;
namespace tc = tavro::chain;

namespace {

// One stereo frame of pairs through the low-volume chain; returns the
// processed frame (handed out with the next frame).
std::vector<int16_t> oneStereoFrame(const std::vector<int16_t> &pairs) {
    std::vector<int16_t> frame(1024, 0);
    std::copy(pairs.begin(), pairs.end(), frame.begin());
    std::vector<int16_t> out(1024), next(1024, 0);
    TavroRecConfigAll(0, 1024, frame.data(), out.data(), 2);
    TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
    TavroRecInOutConfig(next.data(), out.data());
    TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
    return out;
}

}  // namespace

TEST(ChainLowVolume, GainValues) {
    struct Case {
        int32_t word;  // tuning word 38
        int16_t in, out;
    };
    const Case cases[] = {
        // -5 dB (the default): truncation toward minus infinity.
        {0, 16384, 9213}, {0, -16384, -9213}, {0, 1, 0}, {0, -1, -1},
        {0, 32767, 18425}, {0, -32768, -18426}, {0, 12345, 6941},
        {-10, 32767, 5827}, {-10, -32768, -5828},
        // +3 dB: products beyond the 16-bit range saturate instead of
        // wrapping to the opposite sign.
        {8, 20000, 28250}, {8, 23197, 32766}, {8, 23198, 32767}, {8, 32767, 32767},
        {8, -23198, -32768}, {8, -23199, -32768}, {8, -32768, -32768}, {8, -1, -2},
        {6, 32767, 32767}, {6, -32768, -32768}, {6, 20000, 22440},
        // 0 dB leaves the frame as it is.
        {5, 32767, 32767}, {5, -32768, -32768}, {5, -1, -1},
    };
    for (const Case &k : cases) {
        SetupArgs s;
        s.gainStepWord = k.word;
        initChain(s);
        const std::vector<int16_t> out = oneStereoFrame({k.in, k.in, 0, 0, k.in, k.in});
        EXPECT_EQ(out[0], k.out) << "word " << k.word << " in " << k.in;
        EXPECT_EQ(out[1], k.out) << "word " << k.word << " in " << k.in;
        EXPECT_EQ(out[4], k.out);
        EXPECT_EQ(out[2], 0);
    }
}

TEST(ChainLowVolume, MonoFeedsBothChannelsAndReturnsTheRightOne) {
    // Mono at -5 dB equals the stereo chain on (x, x), either channel.
    SetupArgs s;
    initChain(s);
    const std::vector<int16_t> x = voice(512 * 6, 48000, 41);
    RunArgs mono;
    mono.mode = 1;
    const std::vector<int16_t> m = process(Chain::LowVolume, x, mono, Blocks::random(2, 1, 400));
    initChain(s);
    const std::vector<int16_t> st = process(Chain::LowVolume, interleave(x, x), RunArgs{},
                                            Blocks::random(3, 1, 400));
    EXPECT_EQ(m, channel(st, 1));
    EXPECT_EQ(m, channel(st, 0));
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(m[i], 0);
    for (size_t i = 512; i < m.size(); ++i) {
        ASSERT_EQ(m[i], static_cast<int16_t>((x[i - 512] * 9213) >> 14)) << i;
    }
}

TEST(ChainLowVolume, RightChannelPolarity) {
    struct Case {
        int32_t word37;
        int32_t calib;  // TavroRecMicCalibrationConfig argument (kKeep: not called)
        bool inverted;
    };
    const Case cases[] = {
        // Active only once calibration is configured on.
        {-1, 1, true}, {-1, 0, false}, {-1, SetupArgs::kKeep, false}, {-1, -1, true},
        {0, 1, false}, {1, 1, false}, {-1, 65536, false}, {-1, 3, true},
    };
    const std::vector<int16_t> in = {1000, 2000, -3000, -32768, 32767, 32767, 0, -1, 5, 1};
    for (const Case &k : cases) {
        SetupArgs s;
        s.gainStepWord = 5;  // 0 dB
        s.polarityWord = k.word37;
        s.calibSwitch = k.calib;
        initChain(s);
        const std::vector<int16_t> out = oneStereoFrame(in);
        for (size_t i = 0; i < in.size(); i += 2) {
            EXPECT_EQ(out[i], in[i]) << "left untouched";
            // Inverted -32768 saturates to 32767 rather than staying negative.
            const int32_t r = k.inverted ? -static_cast<int32_t>(in[i + 1]) : in[i + 1];
            EXPECT_EQ(out[i + 1], r > 32767 ? 32767 : r)
                << "word " << k.word37 << " calib " << k.calib << " at " << i;
        }
    }
}

TEST(ChainLowVolume, InvertedAndScaled) {
    SetupArgs s;
    s.polarityWord = -1;
    s.calibSwitch = 1;
    s.gainStepWord = 8;  // +3 dB
    initChain(s);
    const std::vector<int16_t> out = oneStereoFrame({100, 16384, 100, -32768, 100, 23198});
    EXPECT_EQ(out[1], -23143);
    EXPECT_EQ(out[3], 32767);  // -(-32768) saturates to 32767, then clips at +3 dB
    EXPECT_EQ(out[5], -32768);
    EXPECT_EQ(out[0], 141);
}

TEST(ChainLowVolume, ReinitialisedChainDoesNotInheritPolarity) {
    SetupArgs inv;
    inv.gainStepWord = 5;
    inv.polarityWord = -1;
    inv.calibSwitch = 1;
    initChain(inv);
    ASSERT_EQ(oneStereoFrame({0, 1234})[1], -1234);
    SetupArgs normal = inv;
    normal.polarityWord = 0;
    initChain(normal);
    EXPECT_EQ(oneStereoFrame({0, 1234})[1], 1234);
}

TEST(ChainLowVolume, OtherStagesHaveNoEffect) {
    // Calibration, wind noise reduction and the compressor level do not
    // touch the low-volume chain, at any rate.
    const std::vector<int16_t> in = stereoScene(512 * 5, 48000, 5, 512, 2048);
    for (int16_t code : {0, 1, 6}) {
        SetupArgs plain;
        plain.gainStepWord = 3;
        initChain(plain);
        RunArgs run;
        run.code = code;
        const std::vector<int16_t> a = process(Chain::LowVolume, in, run, Blocks::fixed(300));
        SetupArgs all = fullSetup();
        all.gainStepWord = 3;
        all.calibSwitch = 1;
        all.windNrSwitch = 1;
        initChain(all);
        const std::vector<int16_t> b = process(Chain::LowVolume, in, run, Blocks::fixed(300));
        EXPECT_EQ(a, b) << "code " << code;
    }
}
