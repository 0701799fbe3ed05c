// Tuning files through the tool: damaged tuning files are refused in one
// line naming the file, the field and why, quickly and without writing
// anything; a tuning whose FIR can wrap runs with a warning.
#include <cstdio>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

using namespace tooltest;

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
    const RunResult r =
        runTool({"stage", "calibration", d.file("in.wav"), d.file("out.wav"), "--tuning", d.file("loud.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tavrorec: warning: tuning file '" + d.file("loud.json") +
                         "': calibration.right.fir.rows.48000: the FIR's 32-bit accumulator can wrap (the magnitudes "
                         "of the taps sum to 98301, 6.00 in Q14): an input peak of 21847 (-3.5 dBFS) or more can come "
                         "out with the wrong sign; loaded as it is (safe for every input below a sum of 65536, 4.0 in "
                         "Q14)\n");
    EXPECT_TRUE(fileExists(d.file("out.wav")));
}

}  // namespace
