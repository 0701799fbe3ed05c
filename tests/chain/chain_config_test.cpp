// Set-up, tuning words, setters and close of the recording chain.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "chain/chain_state.h"
#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"

using namespace chaintest;
namespace tc = tavro::chain;

namespace {

SetupArgs withWords(int32_t polarity, int32_t gainStep, int32_t nsLevel) {
    SetupArgs s;
    s.polarityWord = polarity;
    s.gainStepWord = gainStep;
    s.nsLevelWord = nsLevel;
    return s;
}

}  // namespace

TEST(ChainSetup, StartsAFreshRecordingWhateverCameBefore) {
    // A recording in progress: one processed frame waiting in the output
    // frame, a partial frame gathered, wind noise reduction switched off,
    // configured with code 0, 700-value blocks, stereo.
    SetupArgs zeroDb;
    zeroDb.gainStepWord = 5;  // the low-volume chain leaves frames untouched
    initChain(zeroDb);
    TavroRecWindNoiseReductionConfig(0);
    process(Chain::LowVolume, noise(1400, 1), RunArgs{}, Blocks::fixed(350));
    ASSERT_NE(TavroRecstr.frameFill, 0);
    ASSERT_NE(TavroRecstr.frameOutPos, 0);
    ASSERT_NE(TavroRecstr.inPos, 0);
    ASSERT_NE(tc::frameOutBuffer[0], 0);

    initChain(zeroDb);
    // The host names its buffers again; a host that calls recBuffering
    // itself starts at the beginning of its block and of the output frame.
    EXPECT_EQ(TavroRecstr.inBuffer, nullptr);
    EXPECT_EQ(TavroRecstr.outBuffer, nullptr);
    EXPECT_EQ(TavroRecstr.inPos, 0);
    EXPECT_EQ(TavroRecstr.outPos, 0);
    EXPECT_EQ(TavroRecstr.frameOutPos, 0);
    // Calibration is on but idle until the channel mode is configured.
    EXPECT_EQ(micCalibstr.enable, 1);
    EXPECT_EQ(micCalibstr.channelMode, 0);
    // Marks that only a forwarded configuration overwrites: the first one
    // after set-up counts as a change although it repeats the one before.
    micCalibstr.channelMode = 7;
    micCalibstr.frameLength = 77;
    micCalibstr.samplingRate = 3;
    const std::vector<int16_t> in = noise(1024 * 4, 2);
    const std::vector<int16_t> out = process(Chain::LowVolume, in, RunArgs{}, Blocks::fixed(350));
    EXPECT_EQ(micCalibstr.channelMode, 2);
    EXPECT_EQ(micCalibstr.frameLength, 1024);
    EXPECT_EQ(micCalibstr.samplingRate, 0);
    // Nothing gathered or processed before set-up comes out: exactly one
    // frame of silence, then the new recording.
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], i < 1024 ? 0 : in[i - 1024]) << i;
    }
    // N is 512 and wind noise reduction is on again: 2 x (512 + 256).
    EXPECT_EQ(TavroRecSamplingRateConfig(0), 1536);
}

TEST(ChainSetup, LowVolumeGainFromTuningWord) {
    struct Case {
        int32_t word;
        int32_t gain;
    };
    const Case cases[] = {
        {-10, 2914}, {-9, 3269}, {-1, 8211}, {0, 9213}, {4, 14602}, {5, 16384},
        {6, 18383}, {7, 20626}, {8, 23143}, {9, 9213}, {-11, 9213}, {100, 9213},
        {INT32_MAX, 9213}, {INT32_MIN, 9213}, {INT32_MAX - 9, 9213}, {-2147483638, 9213},
    };
    for (const Case &k : cases) {
        initChain(withWords(0, k.word, 0));
        EXPECT_EQ(tc::lowVolumeGain, k.gain) << "word 38 = " << k.word;
    }
}

TEST(ChainSetup, LowVolumeGainTableIsOneDecibelSteps) {
    EXPECT_EQ(lowVolumeGainTable[0], 2914);
    EXPECT_EQ(lowVolumeGainTable[15], 16384);
    EXPECT_EQ(lowVolumeGainTable[18], 23143);
    for (int i = 1; i < TAVROREC_LOW_VOLUME_STEPS; ++i) {
        // Each step is 10^(1/20) = 1.122 within rounding.
        const double r = static_cast<double>(lowVolumeGainTable[i]) / lowVolumeGainTable[i - 1];
        EXPECT_NEAR(r, 1.12202, 0.0003) << i;
    }
}

TEST(ChainSetup, PolarityIsDecidedAfreshAtEverySetUp) {
    struct Step {
        int32_t word;
        int16_t polarity;
    };
    // -1 inverts; any other word (not only 1) restores the normal sign, so a
    // new recording never inherits the previous one's polarity.
    const Step steps[] = {{-1, -1}, {0, 1}, {-1, -1}, {-1, -1}, {1, 1}, {-2, 1}, {INT32_MIN, 1}};
    for (const Step &s : steps) {
        initChain(withWords(s.word, 0, 0));
        EXPECT_EQ(tc::micPolarity, s.polarity) << "word 37 = " << s.word;
        EXPECT_EQ(tc::micPolarityActive, 1) << "inactive until calibration is configured";
    }
}

TEST(ChainSetup, NoiseSuppressionLevelFromTuningWord) {
    for (int32_t level : {0, 1, 4, 5, -3, INT32_MAX}) {
        initChain(withWords(0, 0, level));
        EXPECT_EQ(mbcParam.nsLevel, level);
        EXPECT_EQ(mbcParam.samplingRate, 48000);
        EXPECT_EQ(mbcParam.numChannels, 2);
    }
}

TEST(ChainSetup, CalibFirPresentFollowsEitherFirSwitch) {
    struct Case {
        int16_t l, r, present;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {2, 0, 1}, {0, -1, 1}, {1, 1, 1}};
    for (const Case &k : cases) {
        SetupArgs s;
        s.firOnL = k.l;
        s.firOnR = k.r;
        initChain(s);
        EXPECT_EQ(tc::calibFirPresent, k.present) << k.l << "," << k.r;
    }
}

TEST(ChainSetup, RepeatedSetUpReplacesTheWindObject) {
    initChain(SetupArgs{});
    ASSERT_NE(tc::windNrHandle, nullptr);
    for (int i = 0; i < 5; ++i) {
        initChain(SetupArgs{});
        ASSERT_NE(tc::windNrHandle, nullptr);
    }
    // The sanitizer build's leak check proves the old objects were released.
}

TEST(ChainMicCalibrationConfig, PolarityActiveOnlyWhileCalibrationIsOn) {
    struct Case {
        int32_t word37;
        int32_t on;
        int16_t active;
        int16_t enable;
    };
    const Case cases[] = {
        {-1, 1, -1, 1},  {-1, 0, 1, 0},  {-1, 2, -1, 2}, {-1, -5, -1, -5}, {0, 1, 1, 1},
        // One 16-bit value decides both: 65536 is 0 as a 16-bit switch, so
        // calibration goes off and the right channel is not inverted.
        {-1, 65536, 1, 0}, {-1, 65537, -1, 1}, {-1, -65536, 1, 0},
    };
    for (const Case &k : cases) {
        initChain(withWords(k.word37, 0, 0));
        TavroRecMicCalibrationConfig(k.on);
        EXPECT_EQ(tc::micPolarityActive, k.active) << "on = " << k.on;
        EXPECT_EQ(micCalibstr.enable, k.enable) << "on = " << k.on;
    }
}

TEST(ChainMicCalibrationConfig, SwitchingRestartsTheCalibrationFilters) {
    SetupArgs s = fullSetup();
    initChain(s);
    TavroRecMicCalibrationConfig(1);
    std::vector<int16_t> in = noise(4096, 5);
    process(Chain::Interview, in, RunArgs{}, Blocks::fixed(512));
    ASSERT_NE(micCalibstr.iir[0][0].state[0][0] | micCalibstr.iir[0][0].state[0][2], 0);
    TavroRecMicCalibrationConfig(1);
    for (int ch = 0; ch < 2; ++ch) {
        for (int u = 0; u < 3; ++u) {
            for (int32_t w : micCalibstr.iir[u][ch].state[0]) EXPECT_EQ(w, 0);
        }
        for (int k = 0; k < 64; ++k) EXPECT_EQ(micCalibstr.fir[ch].history[k], 0);
    }
}

TEST(ChainSamplingRateConfig, DelayFigures) {
    // 2 x (N + 16 x FIR present + 256 x wind switch), in the frame-length unit;
    // the wind switch is stored as given, whatever its value.
    initChain(SetupArgs{});
    EXPECT_EQ(TavroRecSamplingRateConfig(0), 1536);
    TavroRecWindNoiseReductionConfig(0);
    EXPECT_EQ(TavroRecSamplingRateConfig(0), 1024);
    EXPECT_EQ(TavroRecSamplingRateConfig(6), 512);
    EXPECT_EQ(tc::procFrameSize, 256);
    EXPECT_EQ(TavroRecSamplingRateConfig(0), 512) << "N stays 256 until the next set-up";
    EXPECT_EQ(TavroRecSamplingRateConfig(1), 512);

    SetupArgs fir;
    fir.firOnR = 1;
    initChain(fir);
    EXPECT_EQ(TavroRecSamplingRateConfig(1), 1568);
    TavroRecWindNoiseReductionConfig(2);
    EXPECT_EQ(TavroRecSamplingRateConfig(1), 2 * (512 + 16 + 512));
    TavroRecWindNoiseReductionConfig(-1);
    EXPECT_EQ(TavroRecSamplingRateConfig(1), 2 * (512 + 16 - 256));
    // Any switch value: the figure is formed with 32-bit wrapping arithmetic.
    TavroRecWindNoiseReductionConfig(INT32_MAX);
    EXPECT_EQ(TavroRecSamplingRateConfig(1),
              static_cast<int32_t>(2u * (528u + 256u * static_cast<uint32_t>(INT32_MAX))));
    TavroRecWindNoiseReductionConfig(INT32_MIN);
    EXPECT_EQ(TavroRecSamplingRateConfig(1), 2 * 528);
    TavroRecWindNoiseReductionConfig(8388608);  // 256 x 2^23 = 2^31
    EXPECT_EQ(TavroRecSamplingRateConfig(1), static_cast<int32_t>(2u * (528u + 2147483648u)));
}

TEST(ChainSetters, ForwardChangesToCalibrationAndEveryCallToTheRecordStage) {
    // The calibration stage hears only changes (the work frame is always
    // stereo, and 2 x N values long); the record stage hears every call (it
    // makes its own comparison). Codes outside 0..6 are stored and forwarded
    // unchanged.
    using Field = int16_t *(*)();
    struct Case {
        const char *what;
        int32_t (*set)(int16_t);
        int16_t value, other;
        Field context, calib;
        int16_t (*calibFor)(int16_t);
        Field record;  // none: the record stage is not told
    };
    const Case cases[] = {
        {"sampling rate", TavroRecSamplingRateConfig, 1, 5, [] { return &TavroRecstr.samplingRate; },
         [] { return &micCalibstr.samplingRate; }, [](int16_t v) { return v; },
         [] { return &TavroRecordstr.samplingRate; }},
        {"sampling rate outside 0..6", TavroRecSamplingRateConfig, 1, 9,
         [] { return &TavroRecstr.samplingRate; }, [] { return &micCalibstr.samplingRate; },
         [](int16_t v) { return v; }, [] { return &TavroRecordstr.samplingRate; }},
        {"mode", TavroRecModeConfig, 2, 1, [] { return &TavroRecstr.mode; },
         [] { return &micCalibstr.channelMode; }, [](int16_t) { return int16_t{2}; }, nullptr},
        {"frame length", TavroRecFrameLengthConfig, 300, 302, [] { return &TavroRecstr.frameLength; },
         [] { return &micCalibstr.frameLength; }, [](int16_t) { return int16_t{1024}; },
         [] { return &TavroRecordstr.frameLength; }},
    };
    constexpr int16_t kMark = 77;  // only a forwarded call overwrites it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        initChain(SetupArgs{});
        c.set(c.value);
        EXPECT_EQ(*c.context(), c.value);
        EXPECT_EQ(*c.calib(), c.calibFor(c.value));
        if (c.record) {
            EXPECT_EQ(*c.record(), c.value);
        }
        *c.calib() = kMark;
        if (c.record) *c.record() = kMark;
        c.set(c.value);
        EXPECT_EQ(*c.calib(), kMark) << "a repeated value is not forwarded to calibration";
        if (c.record) {
            EXPECT_EQ(*c.record(), c.value) << "the record stage hears every call";
        }
        c.set(c.other);
        EXPECT_EQ(*c.context(), c.other);
        EXPECT_EQ(*c.calib(), c.calibFor(c.other));
        if (c.record) {
            EXPECT_EQ(*c.record(), c.other);
        }
    }
}

TEST(ChainFrameLengthConfig, CalibrationFollowsNAtOnce) {
    // The calibration stage must filter exactly one processing frame: when
    // code 6 halves N after the frame length was configured, it follows at
    // once, and stays at 2 x N while N stays 256.
    initChain(SetupArgs{});
    TavroRecFrameLengthConfig(1024);
    ASSERT_EQ(micCalibstr.frameLength, 1024);
    TavroRecSamplingRateConfig(6);
    EXPECT_EQ(micCalibstr.frameLength, 512);
    TavroRecSamplingRateConfig(1);
    EXPECT_EQ(micCalibstr.frameLength, 512);
    TavroRecFrameLengthConfig(2048);
    EXPECT_EQ(micCalibstr.frameLength, 512);
    TavroRecSamplingRateConfig(6);
    EXPECT_EQ(micCalibstr.frameLength, 512);
    // Set-up brings N back to 512, and the calibration stage with it.
    initChain(SetupArgs{});
    EXPECT_EQ(micCalibstr.frameLength, 1024);
}

TEST(ChainInOutConfig, StoresBuffersAndPointsCalibrationAtTheWorkFrame) {
    initChain(SetupArgs{});
    int16_t a[4], b[4];
    TavroRecInOutConfig(a, b);
    EXPECT_EQ(TavroRecstr.inBuffer, a);
    EXPECT_EQ(TavroRecstr.outBuffer, b);
    EXPECT_EQ(micCalibstr.io, tc::workFrame);
}

TEST(ChainConfigAll, IsTheFourSettersAndTheCompressorRate) {
    struct Case {
        int16_t code;
        int32_t hz;
    };
    const Case cases[] = {{0, 48000}, {1, 44100}, {2, 32000}, {3, 24000}, {4, 22050},
                          {5, 16000}, {6, 8000},  {7, 48000}, {-1, 48000}, {100, 48000},
                          {-32768, 48000}};
    for (const Case &k : cases) {
        int16_t a[8], b[8];
        initChain(SetupArgs{});
        TavroRecSamplingRateConfig(k.code);
        TavroRecInOutConfig(a, b);
        TavroRecFrameLengthConfig(640);
        TavroRecModeConfig(1);
        const TavroRecContext context = TavroRecstr;
        const MicCalibState calib = micCalibstr;
        const TavroRecordState record = TavroRecordstr;
        const int32_t n = tc::procFrameSize;

        initChain(SetupArgs{});
        EXPECT_EQ(TavroRecConfigAll(k.code, 640, a, b, 1), 0) << "not the delay figure";
        EXPECT_EQ(std::memcmp(&TavroRecstr, &context, sizeof context), 0) << "code " << k.code;
        EXPECT_EQ(std::memcmp(&micCalibstr, &calib, sizeof calib), 0) << "code " << k.code;
        EXPECT_EQ(std::memcmp(&TavroRecordstr, &record, sizeof record), 0) << "code " << k.code;
        EXPECT_EQ(tc::procFrameSize, n);
        EXPECT_EQ(tc::procFrameSize, k.code == 6 ? 256 : 512);
        EXPECT_EQ(mbcParam.samplingRate, k.hz) << "code " << k.code;
        EXPECT_EQ(mbcParam.numChannels, 2);
    }
}

TEST(ChainClose, ReleasesOnceAndIsSafeToRepeat) {
    initChain(SetupArgs{});
    ASSERT_NE(tc::windNrHandle, nullptr);
    EXPECT_EQ(TavroRecClose(), 0);
    EXPECT_EQ(tc::windNrHandle, nullptr);
    EXPECT_EQ(TavroRecClose(), 0);  // a second close finds no object
    EXPECT_EQ(tc::windNrHandle, nullptr);
    EXPECT_EQ(tc::windNrEnabled, 1) << "the switch keeps its value";
    initChain(SetupArgs{});
    EXPECT_NE(tc::windNrHandle, nullptr) << "set-up makes the chain usable again";
}
