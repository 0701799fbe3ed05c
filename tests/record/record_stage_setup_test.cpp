// Set-up and setters of the record stage: the set-up pre-booster, forwarding
// to the pre-booster only on a change, and the setters that change no output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../common/digest.h"
#include "tavrorec_record_stage.h"

namespace {

// The pre-booster's records, compared as a whole.
struct PreBooster {
    RecPreBoosterParameter rp;
    DynamicRangeControlParameter p1, p2, p3;
    static PreBooster take() { return PreBooster{recpara, para1, para2, para3}; }
    bool operator==(const PreBooster &o) const {
        return std::memcmp(&rp, &o.rp, sizeof rp) == 0 && std::memcmp(&p1, &o.p1, sizeof p1) == 0 &&
               std::memcmp(&p2, &o.p2, sizeof p2) == 0 && std::memcmp(&p3, &o.p3, sizeof p3) == 0;
    }
};

TEST(RecordStageSetup, InitSetsUpThePreBoosterAndForgetsTheBuffers) {
    TavroRecordState &s = TavroRecordstr;
    initRecPreBooster(1024, 1, 0, 0, 0, &recpara, &para1, &para2, &para3);
    const PreBooster atSetUp = PreBooster::take();
    // A stage in use: configured for another rate and length, buffers named,
    // the last input frame not silent.
    int16_t dummy[8];
    TavroRecordConfigAll(&s, dummy, dummy, 5, 8, 3, 200, 6, 0);
    s.spare = 5;
    s.prevSilent = 0;
    EXPECT_EQ(TavroRecordInit(&s), 0);
    // The pre-booster is set up for 1024 values at 44.1 kHz (code 1).
    EXPECT_TRUE(PreBooster::take() == atSetUp);
    EXPECT_EQ(s.inBuffer, nullptr);
    EXPECT_EQ(s.outBuffer, nullptr);
    EXPECT_EQ(s.spare, -1);
    EXPECT_EQ(s.gain, -1);
    // The look-ahead delay line starts out holding silence.
    EXPECT_EQ(s.prevSilent, 1);
    // Until the layout is configured again no frame is processed.
    std::vector<int16_t> in(8, 1000), out(8, 0x5A5A);
    TavroRecordInOutConfig(&s, in.data(), out.data());
    TavroRecordFrameLengthConfig(&s, 8);
    TavroRecordExe(&s, 1);
    for (int16_t v : out) EXPECT_EQ(v, 0x5A5A);
}

TEST(RecordStageSetup, SettersForwardOnlyChanges) {
    struct Case {
        const char *what;
        int32_t (*set)(TavroRecordState *, int16_t);
        int16_t TavroRecordState::*field;
        int16_t value, other;
        // Writes a mark into the pre-booster that only a forwarded call
        // overwrites, and reads it back (none: the value is only stored).
        void (*mark)();
        int32_t (*read)();
    };
    const Case cases[] = {
        {"frame length", TavroRecordFrameLengthConfig, &TavroRecordState::frameLength, 1024, 512,
         [] { recpara.frameLength = 7; }, [] { return int32_t{recpara.frameLength}; }},
        {"sampling rate", TavroRecordSamplingRateConfig, &TavroRecordState::samplingRate, 1, 0,
         [] { recpara.samplingRate = 99; }, [] { return recpara.samplingRate; }},
        {"mode", TavroRecordModeConfig, &TavroRecordState::mode, 3, 2, nullptr, nullptr},
        {"gain", TavroRecordGainConfig, &TavroRecordState::gain, 6, 7, nullptr, nullptr},
    };
    TavroRecordState &s = TavroRecordstr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first configuration after set-up counts as a change, even when
        // it names what the stage held before and the pre-booster has.
        TavroRecordInit(&s);
        c.set(&s, c.value);
        TavroRecordInit(&s);
        if (c.mark) c.mark();
        EXPECT_EQ(c.set(&s, c.value), 0);
        EXPECT_EQ(s.*c.field, c.value);
        if (c.read) {
            EXPECT_EQ(c.read(), c.value) << "the first value is forwarded";
        }
        // A repeated value is not forwarded; a new one is.
        if (c.mark) c.mark();
        c.set(&s, c.value);
        if (c.read) {
            EXPECT_NE(c.read(), c.value) << "a repeated value is not forwarded";
        }
        c.set(&s, c.other);
        EXPECT_EQ(s.*c.field, c.other);
        if (c.read) {
            EXPECT_EQ(c.read(), c.other);
        }
    }
    int16_t a[2], b[2];
    TavroRecordInOutConfig(&s, a, b);
    EXPECT_EQ(s.inBuffer, a);
    EXPECT_EQ(s.outBuffer, b);
}

TEST(RecordStageSetup, ConfigAllIsTheSetters) {
    TavroRecordState &s = TavroRecordstr;
    int16_t a[8], b[8];
    TavroRecordInit(&s);
    TavroRecordInOutConfig(&s, a, b);
    TavroRecordFrameLengthConfig(&s, 8);
    TavroRecordModeConfig(&s, 3);
    TavroRecordSamplingRateConfig(&s, 5);
    TavroRecordGainConfig(&s, 6);
    const TavroRecordState viaSetters = s;
    const PreBooster preViaSetters = PreBooster::take();

    TavroRecordInit(&s);
    EXPECT_EQ(TavroRecordConfigAll(&s, a, b, 5, 8, 3, 200, 6, 0), 0);
    EXPECT_EQ(std::memcmp(&s, &viaSetters, sizeof s), 0);
    EXPECT_TRUE(PreBooster::take() == preViaSetters);
    EXPECT_EQ(para1.rmsWindowLength, 12);
}

// Output of a run of frames with the given gain, low-cut and clarity values
// (changed every frame when vary is set).
std::vector<int16_t> runWithSettings(bool vary) {
    TavroRecordState &s = TavroRecordstr;
    TavroRecordInit(&s);
    tavrotest::Rng rng(77u);
    std::vector<int16_t> out;
    static int16_t frame[1024];
    for (int f = 0; f < 10; ++f) {
        const int amp = 300 + 2900 * f;
        for (int16_t &v : frame) v = static_cast<int16_t>(rng.range(-amp, amp));
        const int16_t gain = vary ? static_cast<int16_t>(f * 7 - 30) : 6;
        const int16_t lowCut = vary ? static_cast<int16_t>(f * 50) : 200;
        const int16_t clarity = vary ? static_cast<int16_t>(f % 3) : 0;
        TavroRecordConfigAll(&s, frame, frame, 0, 1024, 2, lowCut, gain, clarity);
        TavroRecordExe(&s, 1);
        out.insert(out.end(), frame, frame + 1024);
    }
    return out;
}

TEST(RecordStageSetup, GainLowCutAndClarityChangeNoOutput) {
    const std::vector<int16_t> fixed = runWithSettings(false);
    const std::vector<int16_t> varied = runWithSettings(true);
    EXPECT_EQ(fixed, varied);
    int nonZero = 0;
    for (int16_t v : fixed) nonZero += v != 0;
    EXPECT_GT(nonZero, 8000);
}

}  // namespace
