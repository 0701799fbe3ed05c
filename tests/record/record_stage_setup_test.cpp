// Set-up and setters of the record stage: initial values, forwarding to the
// pre-booster only on a change, and the setters that change no output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../common/digest.h"
#include "tavrorec_record_stage.h"

namespace {

TEST(RecordStageSetup, InitMarksEveryFieldUnconfigured) {
    TavroRecordState &s = TavroRecordstr;
    int16_t dummy[4];
    s.inBuffer = s.outBuffer = dummy;
    s.frameLength = s.samplingRate = s.mode = s.gain = s.spare = 5;
    s.prevSilent = 0;
    recpara.samplingRate = 4;
    EXPECT_EQ(TavroRecordInit(&s), 0);
    EXPECT_EQ(s.inBuffer, nullptr);
    EXPECT_EQ(s.outBuffer, nullptr);
    EXPECT_EQ(s.frameLength, -1);
    EXPECT_EQ(s.samplingRate, -1);
    EXPECT_EQ(s.mode, -1);
    EXPECT_EQ(s.gain, -1);
    EXPECT_EQ(s.spare, -1);
    EXPECT_EQ(s.prevSilent, 1);
    // The pre-booster is set up for 1024 values at 44.1 kHz.
    EXPECT_EQ(recpara.samplingRate, 1);
    EXPECT_EQ(recpara.frameLength, 1024);
    EXPECT_EQ(para1.gainState, 32767);
    EXPECT_EQ(para2.simpleRiseCoef, 0);
}

TEST(RecordStageSetup, SettersForwardOnlyChanges) {
    TavroRecordState &s = TavroRecordstr;
    TavroRecordInit(&s);
    // The first configuration of each field counts as a change, even when it
    // names what the pre-booster already has.
    EXPECT_EQ(TavroRecordSamplingRateConfig(&s, 1), 0);
    EXPECT_EQ(para1.drcRiseCoef, 12);
    EXPECT_EQ(para2.simpleRiseCoef, 2972);
    EXPECT_EQ(TavroRecordFrameLengthConfig(&s, 1024), 0);

    // Marks that only a forwarded call would overwrite.
    para1.drcRiseCoef = 99;
    recpara.frameLength = 7;
    para2.frameLength = 7;
    TavroRecordSamplingRateConfig(&s, 1);
    TavroRecordFrameLengthConfig(&s, 1024);
    EXPECT_EQ(para1.drcRiseCoef, 99);
    EXPECT_EQ(recpara.frameLength, 7);
    EXPECT_EQ(para2.frameLength, 7);

    TavroRecordSamplingRateConfig(&s, 0);
    EXPECT_EQ(s.samplingRate, 0);
    EXPECT_EQ(recpara.samplingRate, 0);
    EXPECT_EQ(para1.drcRiseCoef, 11);
    TavroRecordFrameLengthConfig(&s, 512);
    EXPECT_EQ(s.frameLength, 512);
    EXPECT_EQ(recpara.frameLength, 512);
    EXPECT_EQ(para2.frameLength, 512);

    int16_t a[2], b[2];
    TavroRecordInOutConfig(&s, a, b);
    EXPECT_EQ(s.inBuffer, a);
    EXPECT_EQ(s.outBuffer, b);
    TavroRecordModeConfig(&s, 3);
    EXPECT_EQ(s.mode, 3);
    TavroRecordGainConfig(&s, 6);
    EXPECT_EQ(s.gain, 6);
}

TEST(RecordStageSetup, ConfigAllSetsEveryField) {
    TavroRecordState &s = TavroRecordstr;
    TavroRecordInit(&s);
    int16_t a[8], b[8];
    EXPECT_EQ(TavroRecordConfigAll(&s, a, b, 5, 8, 3, 200, 6, 0), 0);
    EXPECT_EQ(s.inBuffer, a);
    EXPECT_EQ(s.outBuffer, b);
    EXPECT_EQ(s.samplingRate, 5);
    EXPECT_EQ(s.frameLength, 8);
    EXPECT_EQ(s.mode, 3);
    EXPECT_EQ(s.gain, 6);
    EXPECT_EQ(s.spare, -1);
    EXPECT_EQ(recpara.samplingRate, 5);
    EXPECT_EQ(recpara.frameLength, 8);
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
