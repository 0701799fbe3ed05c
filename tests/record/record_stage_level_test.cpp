// Static gain of the whole record stage on a steady quiet tone: the main
// DRC's curve gain times its fixed factor 0.717, then the make-up stage's
// +6 dB (the limiter stays at unity well below -3 dBFS).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavrorec_record_stage.h"
#include "record/record_test_support.h"

namespace {

using recordtest::portableSin;

// Gain in dB of the stage's output over its input for the last second of a
// 2.3 s, 1 kHz tone at -40 dBFS RMS (peak 463, -37 dBFS) in both channels.
double steadyToneGainDb(int32_t (*exe)(TavroRecordState *, int), int code, double fs) {
    const int n = code == 6 ? 512 : 1024;
    const int frames = static_cast<int>(2.3 * fs) / (n / 2);
    const int measured = static_cast<int>(1.0 * fs) / (n / 2);
    TavroRecordInit(&TavroRecordstr);
    std::vector<int16_t> frame(static_cast<size_t>(n));
    double inPower = 0.0, outPower = 0.0;
    long t = 0;
    for (int f = 0; f < frames; ++f) {
        for (int k = 0; k < n / 2; ++k, ++t) {
            const int16_t v = static_cast<int16_t>(std::lround(463.0 * portableSin(2.0 * 3.14159265358979323846 * 1000.0 * t / fs)));
            frame[2 * k] = frame[2 * k + 1] = v;
            if (f >= frames - measured - 1 && f < frames - 1) inPower += 2.0 * v * v;
        }
        TavroRecordConfigAll(&TavroRecordstr, frame.data(), frame.data(), static_cast<int16_t>(code),
                             static_cast<int16_t>(n), 2, 200, 6, 0);
        exe(&TavroRecordstr, 1);
        // Output frame f holds input frame f - 1.
        if (f >= frames - measured)
            for (int16_t v : frame) outPower += static_cast<double>(v) * v;
    }
    return 10.0 * std::log10(outPower / inPower);
}

TEST(RecordStageLevel, QuietToneGetsTheCurveBoostPlusMakeUp) {
    struct Case { int code; double fs; };
    for (const Case c : {Case{0, 48000.0}, Case{1, 44100.0}, Case{5, 16000.0}}) {
        SCOPED_TRACE(c.code);
        // Standard: class 11 curve, +19 dB (upper half 18252, a = 13086),
        // 20 log10(13086 / 2048) = 16.11 dB, then +6.0 dB: 22.1 dB.
        EXPECT_NEAR(steadyToneGainDb(TavroRecordExe, c.code, c.fs), 22.1, 0.1);
        // Interview: +6 dB curve (upper half 4085, a = 2928), 3.11 dB, then
        // +6.0 dB: 9.1 dB.
        EXPECT_NEAR(steadyToneGainDb(TavroRecordExeForInterview, c.code, c.fs), 9.1, 0.1);
    }
}

}  // namespace
