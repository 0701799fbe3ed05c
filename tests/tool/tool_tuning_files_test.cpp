// Tuning files through the tool: a click train keeps both microphones
// aligned through every tuning file the project ships; damaged tuning files
// are refused in one line naming the file, the field and why, quickly and
// without writing anything; a tuning whose FIR can wrap runs with a warning,
// which the report keeps and a batch says once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_harness.h"

namespace {

using namespace tooltest;

std::vector<std::string> shippedTunings() {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(sourceDir() + "/tools/examples"))
        if (e.path().extension() == ".json") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The same click on both microphones every 100 ms, alternately positive and
// negative, from 0.25 s on.
std::vector<int16_t> clickTrain(int rate, double seconds, std::vector<int64_t> &clicks) {
    const int64_t n = static_cast<int64_t>(seconds * rate);
    std::vector<int16_t> x(static_cast<size_t>(2 * n), 0);
    clicks.clear();
    for (int64_t p = rate / 4, k = 0; p < n - rate / 10; p += rate / 10, ++k) {
        clicks.push_back(p);
        x[static_cast<size_t>(2 * p)] = x[static_cast<size_t>(2 * p + 1)] = static_cast<int16_t>(k % 2 ? -12000 : 12000);
    }
    return x;
}

// Each click comes out of each channel where it went in: the largest output
// value near a click is at the click's own position. A microphone delayed
// by its FIR and the other not (or compensated for a delay it does not
// have) puts it elsewhere.
void expectClicksInPlace(const std::vector<int16_t> &out, const std::vector<int64_t> &clicks) {
    const int64_t frames = static_cast<int64_t>(out.size()) / 2;
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch == 0 ? "left" : "right");
        int misplaced = 0;
        int64_t firstAt = 0, firstPeak = 0;
        for (int64_t p : clicks) {
            int64_t peak = p;
            for (int64_t i = std::max<int64_t>(0, p - 64); i <= std::min(frames - 1, p + 64); ++i)
                if (std::abs(out[static_cast<size_t>(2 * i + ch)]) > std::abs(out[static_cast<size_t>(2 * peak + ch)]))
                    peak = i;
            if (peak != p && misplaced++ == 0) {
                firstAt = p;
                firstPeak = peak;
            }
        }
        EXPECT_EQ(misplaced, 0) << "the click at " << firstAt << " peaks at " << firstPeak << " ("
                                << firstPeak - firstAt << " pairs)";
    }
}

TEST(ToolTuningFiles, ClickTrainStaysAlignedThroughEveryShippedTuning) {
    const std::vector<std::string> files = shippedTunings();
    ASSERT_FALSE(files.empty()) << "no tuning file under tools/examples";
    struct Run {
        std::vector<std::string> command;
        int rate;
    };
    std::vector<Run> runs;
    for (int rate : {48000, 44100, 32000, 24000, 22050, 16000, 8000}) runs.push_back({{"stage", "calibration"}, rate});
    for (int rate : {48000, 22050, 16000}) runs.push_back({{"process", "--chain", "interview"}, rate});
    runs.push_back({{"process", "--chain", "standard"}, 48000});
    for (const std::string &tuning : files) {
        for (const Run &run : runs) {
            SCOPED_TRACE(tuning + ": " + run.command[0] + " " + run.command.back() + " at " + std::to_string(run.rate));
            ScratchDir dir;
            std::vector<int64_t> clicks;
            writeAudio(dir.file("in.wav"), run.rate, 2, clickTrain(run.rate, 1.5, clicks));
            std::vector<std::string> args{run.command[0]};
            if (run.command[0] == "stage") args.push_back(run.command[1]);
            args.insert(args.end(), {dir.file("in.wav"), dir.file("out.wav"), "--tuning", tuning});
            if (run.command[0] == "process") args.insert(args.end(), run.command.begin() + 1, run.command.end());
            const RunResult r = runTool(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");  // the shipped tunings load without warnings
            expectClicksInPlace(readAudio(dir.file("out.wav")).samples, clicks);
        }
    }
}

void writeText(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Damaged tuning files: one error line naming the file, the field path and
// the reason, exit status 1, nothing written. The bracket bomb and /dev/zero
// used to take many seconds and gigabytes, the deep array overflowed the
// stack.
TEST(ToolTuningFiles, DamagedFilesGetOneLineWithFileFieldAndReason) {
    ScratchDir d;
    writeAudio(d.file("in.wav"), 48000, 2, testSignal(48000, 2, 0.3, 1u));
    const struct {
        const char *name;
        std::string text;
        std::string message;  // after "tavrorec: error: tuning file 'PATH': "
    } cases[] = {
        {"huge.json", "{ \"tuning\": { \"ns_level\": 1e400 } }",
         "tuning.ns_level: number out of range (1e400): no field of a tuning takes a number beyond the range of a "
         "double"},
        {"tiny.json", "{ \"tuning\": { \"low_volume_gain_db\": -1e400 } }",
         "tuning.low_volume_gain_db: number out of range (-1e400)"},
        {"bomb.json", std::string(100000, '['), "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"},
        {"deep.json", "{ \"tuning\": { \"ns_level\": " + std::string(20000, '[') + std::string(20000, ']') + " } }",
         "tuning.ns_level[0][0][0]"},
        {"/dev/zero", "", "is larger than 4 MiB, far above any tuning (a few tens of kilobytes); is this the right file?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.name[0] == '/' ? std::string(c.name) : d.file(c.name);
        if (c.name[0] != '/') writeText(path, c.text);
        const std::vector<std::string> before = d.entries();
        const RunResult r = runTool({"process", d.file("in.wav"), d.file("out.wav"), "--tuning", path});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind("tavrorec: error: tuning file '" + path + "': " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        if (c.name == std::string("bomb.json") || c.name == std::string("deep.json")) {
            EXPECT_NE(r.err.find("nested deeper than 32 levels"), std::string::npos) << r.err;
        }
        EXPECT_EQ(d.entries(), before);
    }
}

// A tuning whose FIR can wrap its accumulator runs as it is, after one
// warning line that names the input level from which it wraps.
TEST(ToolTuningFiles, WrappingFirRunsWithAWarning) {
    ScratchDir d;
    writeAudio(d.file("in.wav"), 48000, 2, testSignal(48000, 2, 0.3, 1u));
    writeText(d.file("loud.json"),
              "{ \"calibration\": { \"right\": { \"fir\": { \"on\": true, \"taps\": 3, \"rows\": { \"48000\": "
              "[32767, 32767, 32767] } } } } }");
    const std::string warning =
        "tuning file '" + d.file("loud.json") +
        "': calibration.right.fir.rows.48000: the FIR's 32-bit accumulator can wrap (the magnitudes "
        "of the taps sum to 98301, 6.00 in Q14): an input peak of 21847 (-3.5 dBFS) or more can come "
        "out with the wrong sign; loaded as it is (taps whose magnitudes sum below 65536, 4.0 in Q14, "
        "are safe for every input)";
    const RunResult r = runTool({"stage", "calibration", d.file("in.wav"), d.file("out.wav"), "--tuning",
                                 d.file("loud.json"), "--report", d.file("rep")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tavrorec: warning: " + warning + "\n");
    EXPECT_TRUE(fileExists(d.file("out.wav")));
    // The report keeps it among the run's warnings, as a chain's run does.
    EXPECT_EQ(nlohmann::json::parse(readFile(d.file("rep/summary.json")))["warnings"],
              nlohmann::json::array({warning}));
    // A batch loads the tuning in every file's process: the warning is given
    // once, and each file's report keeps it.
    writeAudio(d.file("in2.wav"), 48000, 2, testSignal(48000, 2, 0.3, 2u));
    const RunResult many = runTool({"process", d.file("in.wav"), d.file("in2.wav"), "--out-dir", d.file("many"),
                                    "--tuning", d.file("loud.json"), "--report", d.file("many-rep"), "--jobs", "2"});
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.err, "tavrorec: warning: " + warning + "\n");
    for (const char *stem : {"in", "in2"})
        EXPECT_EQ(nlohmann::json::parse(readFile(d.file("many-rep/") + stem + "/summary.json"))["warnings"],
                  nlohmann::json::array({warning}))
            << stem;
}

}  // namespace
