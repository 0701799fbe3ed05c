// The two diagnostic lines of the pre-booster: on standard error by
// default (captured by pointing file descriptor 2 at a temporary file),
// never on standard output (captured the same way), or to the host's log
// function once it has set one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tavrorec_log.h"
#include "tavrorec_record_stage.h"

namespace {

// Points a file descriptor at a temporary file from construction until finish(), which puts the
// original target back and returns the text written meanwhile. There is no destructor to do this,
// so each Capture needs exactly one finish() call.
class Capture {
public:
    Capture(int fd, std::FILE *stream) : fd_(fd), stream_(stream) {
        // Text buffered earlier must leave for the old target first, or it would show up in the
        // captured text.
        std::fflush(stream_);
        file_ = std::tmpfile();
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    std::string finish() {
        // Flush while the descriptor still points at the file; after the dup2 below, buffered text
        // would go to the real stream.
        std::fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        // The duplicated descriptor shares its offset with file_, so reading would otherwise start
        // at the end of what was written.
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(file_);
        return text;
    }

private:
    int fd_;
    std::FILE *stream_;
    std::FILE *file_;
    int saved_;
};

// Standard error of fn; standard output must stay empty.
template <class F>
std::string errorOutput(F fn) {
    Capture out(1, stdout);
    Capture err(2, stderr);
    fn();
    const std::string e = err.finish();
    // finish() runs before the comparison, so a failure message reaches the real standard output.
    EXPECT_EQ(out.finish(), "") << "the library wrote to standard output";
    return e;
}

std::string initOutput(int rate) {
    return errorOutput([&] { initRecPreBooster(1024, rate, 0, 0, 0, &recpara, &para1, &para2, &para3); });
}

// Does not initialise first, so the code left in recpara by the preceding call is the one a
// rejected rate reports.
std::string rateConfigOutput(int rate) {
    return errorOutput([&] { initRecPreBoosterSamplingrate(rate, &recpara, &para1, &para2, &para3); });
}

TEST(PreBoosterDiagnostics, InvalidRateAtInitWritesOneLineAndTakes44k) {
    EXPECT_EQ(initOutput(11025), "invalid sampling rate(init)\n");
    EXPECT_EQ(recpara.samplingRate, 1);
    EXPECT_EQ(initOutput(-3), "invalid sampling rate(init)\n");
    EXPECT_EQ(initOutput(7), "invalid sampling rate(init)\n");
    // Small codes such as 0 and 6 are accepted as well as rates in Hz.
    for (int rate : {0, 6, 48000, 8000}) EXPECT_EQ(initOutput(rate), "") << rate;
}

TEST(PreBoosterDiagnostics, InvalidRateAtConfigurationNamesThePreviousCode) {
    EXPECT_EQ(initOutput(44100), "");
    // The 1 is the code that 44100 left behind, not the rejected rate.
    EXPECT_EQ(rateConfigOutput(11025), "invalid sampling rate(samplingrate config)(1)\n");
    EXPECT_EQ(recpara.samplingRate, 1);
    EXPECT_EQ(para1.drcRiseCoef, 12);

    EXPECT_EQ(rateConfigOutput(16000), "");
    // 16000 was stored as code 5, which this line reports before the fallback to 1.
    EXPECT_EQ(rateConfigOutput(96000), "invalid sampling rate(samplingrate config)(5)\n");
    EXPECT_EQ(recpara.samplingRate, 1);

    EXPECT_EQ(rateConfigOutput(0), "");
    EXPECT_EQ(rateConfigOutput(-1), "invalid sampling rate(samplingrate config)(0)\n");

    // A code written from outside is reported as it stands.
    recpara.samplingRate = -2147483647 - 1;
    EXPECT_EQ(rateConfigOutput(12), "invalid sampling rate(samplingrate config)(-2147483648)\n");
    EXPECT_EQ(recpara.samplingRate, 1);
}

TEST(PreBoosterDiagnostics, RecordStageForwardsAnInvalidCode) {
    TavroRecordInit(&TavroRecordstr);
    const std::string e = errorOutput([] {
        TavroRecordSamplingRateConfig(&TavroRecordstr, 3);
        TavroRecordSamplingRateConfig(&TavroRecordstr, 9);
        TavroRecordSamplingRateConfig(&TavroRecordstr, 9);  // unchanged: not forwarded
    });
    // Only the first 9 is reported, naming the 3 stored before it; the stage keeps 9 while the
    // pre-booster falls back to 1.
    EXPECT_EQ(e, "invalid sampling rate(samplingrate config)(3)\n");
    EXPECT_EQ(TavroRecordstr.samplingRate, 9);
    EXPECT_EQ(recpara.samplingRate, 1);
}

struct Log {
    std::vector<std::string> lines;
    static void take(void *context, const char *line) { static_cast<Log *>(context)->lines.push_back(line); }
};

TEST(PreBoosterDiagnostics, AHostLogFunctionReceivesTheLinesInsteadOfStandardError) {
    Log log;
    TavroRecSetLogFunction(&Log::take, &log);
    EXPECT_EQ(initOutput(11025), "");
    EXPECT_EQ(rateConfigOutput(96000), "");
    EXPECT_EQ(initOutput(48000), "");
    // Also needed before log goes out of scope, since the library was given its address.
    TavroRecSetLogFunction(nullptr, &log);  // standard error again
    EXPECT_EQ(initOutput(7), "invalid sampling rate(init)\n");
    // The host gets each line without the newline, and the rate 7 is absent because it came after
    // the reset.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"invalid sampling rate(init)",
                                                   "invalid sampling rate(samplingrate config)(1)"}));
}

}  // namespace
