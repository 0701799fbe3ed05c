// The two diagnostic lines of the pre-booster, captured from standard output
// by pointing file descriptor 1 at a temporary file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tavrorec_record_stage.h"

namespace {

// Checks the text that the pre-booster prints when it is given a rate it does not know. The
// constructor flushes buffered output before it redirects descriptor 1, so older text stays out of
// the capture; finish flushes again, restores the descriptor and then reads the file, so it has to
// run once per object, before the text is compared. The tests share the global stage state, and
// the code printed by a rate configuration is the one the previous call left.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    std::string finish() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::string text;
        // The duplicated descriptor shares its file position with file_, which therefore stands
        // after the captured text until it is rewound.
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(file_);
        return text;
    }

private:
    std::FILE *file_;
    int saved_;
};

std::string initOutput(int rate) {
    StdoutCapture cap;
    initRecPreBooster(1024, rate, 0, 0, 0, &recpara, &para1, &para2, &para3);
    return cap.finish();
}

std::string rateConfigOutput(int rate) {
    StdoutCapture cap;
    initRecPreBoosterSamplingrate(rate, &recpara, &para1, &para2, &para3);
    return cap.finish();
}

TEST(PreBoosterDiagnostics, InvalidRateAtInitPrintsOneLineAndTakes44k) {
    // puts adds its own newline after the text's.
    EXPECT_EQ(initOutput(11025), "invalid sampling rate(init)\n\n");
    EXPECT_EQ(recpara.samplingRate, 1);
    EXPECT_EQ(initOutput(-3), "invalid sampling rate(init)\n\n");
    EXPECT_EQ(initOutput(7), "invalid sampling rate(init)\n\n");
    for (int rate : {0, 6, 48000, 8000}) EXPECT_EQ(initOutput(rate), "") << rate;
}

TEST(PreBoosterDiagnostics, InvalidRateAtConfigurationNamesThePreviousCode) {
    EXPECT_EQ(initOutput(44100), "");
    EXPECT_EQ(rateConfigOutput(11025), "invalid sampling rate(samplingrate config)(1)\n");
    EXPECT_EQ(recpara.samplingRate, 1);
    EXPECT_EQ(para1.drcRiseCoef, 12);

    EXPECT_EQ(rateConfigOutput(16000), "");
    // 16000 left code 5, so that is the code printed; the fallback to 1 shows only afterwards.
    EXPECT_EQ(rateConfigOutput(96000), "invalid sampling rate(samplingrate config)(5)\n");
    EXPECT_EQ(recpara.samplingRate, 1);

    EXPECT_EQ(rateConfigOutput(0), "");
    EXPECT_EQ(rateConfigOutput(-1), "invalid sampling rate(samplingrate config)(0)\n");

    // A code written from outside is reported as it stands.
    recpara.samplingRate = 42;
    EXPECT_EQ(rateConfigOutput(12), "invalid sampling rate(samplingrate config)(42)\n");
    EXPECT_EQ(recpara.samplingRate, 1);
}

TEST(PreBoosterDiagnostics, RecordStageForwardsAnInvalidCode) {
    TavroRecordInit(&TavroRecordstr);
    StdoutCapture cap;
    TavroRecordSamplingRateConfig(&TavroRecordstr, 3);
    TavroRecordSamplingRateConfig(&TavroRecordstr, 9);
    TavroRecordSamplingRateConfig(&TavroRecordstr, 9);  // unchanged: not forwarded
    EXPECT_EQ(cap.finish(), "invalid sampling rate(samplingrate config)(3)\n");
    // The outer record keeps the requested 9 while recpara falls back to 1, so the repeat counts
    // as unchanged; forwarding it would have printed a second line ending in (1).
    EXPECT_EQ(TavroRecordstr.samplingRate, 9);
    EXPECT_EQ(recpara.samplingRate, 1);
}

}  // namespace
