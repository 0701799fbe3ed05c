// Bad input: one clear line on standard error, a non-zero exit status, no
// partial output file, the input untouched, and an existing output left as
// it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

using namespace tooltest;

struct BadCase {
    const char *what;
    std::vector<std::string> args;  // IN, OUT, TUNING stand for files of the scratch folder
    int status;
    const char *message;            // part of the one error line
};

// The files every case may use: a good stereo WAV, a text file, a WAV at an
// unsupported rate, a three-channel WAV, and tuning files with faults.
void prepare(const ScratchDir &d) {
    writeAudio(d.file("good.wav"), 48000, 2, testSignal(48000, 2, 0.3, 1u));
    writeAudio(d.file("rate11025.wav"), 11025, 1, testSignal(11025, 1, 0.3, 1u));
    writeAudio(d.file("three.wav"), 48000, 3, std::vector<int16_t>(3 * 4800, 100));
    FILE *f = std::fopen(d.file("notes.wav").c_str(), "w");
    std::fputs("these are notes, not audio\n", f);
    std::fclose(f);
    const struct {
        const char *name, *text;
    } tunings[] = {
        {"broken.json", "{ \"calibration\": { \"left\": } }"},
        {"unknown.json", "{ \"calibration\": { \"left\": { \"fri\": {} } } }"},
        {"taps.json", "{ \"calibration\": { \"right\": { \"fir\": { \"on\": true, \"taps\": 600 } } } }"},
        {"norow.json",
         "{ \"calibration\": { \"right\": { \"fir\": { \"on\": true, \"taps\": 2, \"rows\": { \"16000\": [16384, 0] } } } } }"},
        {"rowlen.json",
         "{ \"calibration\": { \"left\": { \"fir\": { \"on\": true, \"taps\": 3, \"rows\": { \"48000\": [1, 2] } } } } }"},
        {"rate.json", "{ \"calibration\": { \"left\": { \"biquads\": [ { \"on\": true, \"sets\": { \"96000\": [1,2,3,4,5] } } ] } } }"},
        {"level.json", "{ \"tuning\": { \"ns_level\": 9 } }"},
        {"both.json", "{ \"tuning\": { \"low_volume_step\": 2, \"low_volume_gain_db\": 0 } }"},
        {"coef.json", "{ \"calibration\": { \"left\": { \"biquads\": [ { \"on\": true, \"sets\": { \"48000\": [1,2,3,4,\"x\"] } } ] } } }"},
        {"twice.json", "{ \"tuning\": { \"ns_level\": 1, \"ns_level\": 2 } }"},
        {"unstable.json",
         "{ \"calibration\": { \"right\": { \"biquads\": [ { \"on\": true, \"sets\": { \"48000\": "
         "[1073741824, 0, 0, 0, -1073741824] } } ] } } }"},
    };
    for (const auto &t : tunings) {
        FILE *g = std::fopen(d.file(t.name).c_str(), "w");
        std::fputs(t.text, g);
        std::fclose(g);
    }
    mkdir(d.file("folder").c_str(), 0755);
    // The input under other names: a hard link and a symbolic link.
    link(d.file("good.wav").c_str(), d.file("hard.wav").c_str());
    symlink("good.wav", d.file("soft.wav").c_str());
}

const BadCase kBadCases[] = {
    {"missing input", {"process", "@missing.wav", "@out.wav"}, 1, "input file '@missing.wav' does not exist"},
    {"folder as input", {"process", "@folder", "@out.wav"}, 1, "is a directory, not an audio file"},
    {"not audio", {"process", "@notes.wav", "@out.wav"}, 1, "not in an audio format libsndfile can read"},
    {"unsupported rate", {"process", "@rate11025.wav", "@out.wav"}, 1,
     "sampling rate of 11025 Hz; supported rates: 48000, 44100, 32000, 24000, 22050, 16000, 8000 Hz"},
    {"three channels", {"process", "@three.wav", "@out.wav"}, 1, "has 3 channels; supported: 1 (mono) or 2 (stereo)"},
    {"unknown option", {"process", "@good.wav", "@out.wav", "--loudness", "3"}, 2, "--loudness"},
    {"ns level out of range", {"process", "@good.wav", "@out.wav", "--ns-level", "5"}, 2, "--ns-level"},
    {"block of zero", {"process", "@good.wav", "@out.wav", "--block", "0"}, 2, "--block"},
    {"block too long", {"process", "@good.wav", "@out.wav", "--block", "16384"}, 2, "--block"},
    {"not a number", {"process", "@good.wav", "@out.wav", "--ns-level", "two"}, 2,
     "--ns-level: must be an integer from 0 to 4 (got 'two')"},
    {"number out of range", {"process", "@good.wav", "@out.wav", "--ns-level", "7"}, 2,
     "--ns-level: must be from 0 to 4 (got 7)"},
    {"unknown chain", {"process", "@good.wav", "@out.wav", "--chain", "podcast"}, 2, "podcast"},
    {"bad switch", {"process", "@good.wav", "@out.wav", "--wind", "maybe"}, 2, "maybe"},
    {"low-volume gain out of range", {"process", "@good.wav", "@out.wav", "--low-volume-db", "4"}, 2, "--low-volume-db"},
    {"missing output argument", {"process", "@good.wav"}, 2, "process takes IN and OUT"},
    {"unknown stage", {"stage", "reverb", "@good.wav", "@out.wav"}, 2, "reverb"},
    {"no subcommand", {}, 2, "A subcommand is required"},
    {"missing tuning file", {"process", "@good.wav", "@out.wav", "--tuning", "@none.json"}, 1, "does not exist"},
    {"tuning not JSON", {"process", "@good.wav", "@out.wav", "--tuning", "@broken.json"}, 1, "not valid JSON"},
    {"tuning unknown field", {"process", "@good.wav", "@out.wav", "--tuning", "@unknown.json"}, 1,
     "calibration.left.fri: unknown field"},
    {"tuning taps", {"process", "@good.wav", "@out.wav", "--tuning", "@taps.json"}, 1,
     "calibration.right.fir.taps: must be an integer from 1 to 512 (got 600)"},
    {"tuning row missing for the rate", {"process", "@good.wav", "@out.wav", "--tuning", "@norow.json"}, 1,
     "calibration.right.fir.rows: no row for 48000 Hz"},
    {"tuning row length", {"stage", "calibration", "@good.wav", "@out.wav", "--tuning", "@rowlen.json"}, 1,
     "calibration.left.fir.rows.48000: must hold taps = 3 coefficients (got 2)"},
    {"tuning rate key", {"process", "@good.wav", "@out.wav", "--tuning", "@rate.json"}, 1,
     "calibration.left.biquads[0].sets.96000: is not a supported sampling rate"},
    {"tuning level", {"process", "@good.wav", "@out.wav", "--tuning", "@level.json"}, 1,
     "tuning.ns_level: must be an integer from 0 to 4 (got 9)"},
    {"tuning gain given twice", {"process", "@good.wav", "@out.wav", "--tuning", "@both.json"}, 1,
     "tuning.low_volume_step: give either low_volume_step or low_volume_gain_db, not both"},
    {"tuning coefficient type", {"process", "@good.wav", "@out.wav", "--tuning", "@coef.json"}, 1,
     "calibration.left.biquads[0].sets.48000[4]: must be an integer"},
    {"tuning duplicate key", {"process", "@good.wav", "@out.wav", "--tuning", "@twice.json"}, 1,
     "tuning.ns_level: duplicate key"},
    {"tuning unstable biquad", {"stage", "calibration", "@good.wav", "@out.wav", "--tuning", "@unstable.json"}, 1,
     "calibration.right.biquads[0].sets.48000: unstable biquad (right microphone, section 1, rate code 0): pole "
     "radius 1.000000"},
    {"output folder missing", {"process", "@good.wav", "@nofolder/out.wav"}, 1, "cannot write output"},
    {"output is a folder", {"process", "@good.wav", "@folder"}, 1, "is a directory, not a file"},
    {"output is the input", {"process", "@good.wav", "@good.wav"}, 1,
     "output '@good.wav' is the input file itself; the input is left untouched"},
    {"output is a hard link to the input", {"process", "@good.wav", "@hard.wav"}, 1, "is the input file itself"},
    {"output is a symbolic link to the input", {"process", "@good.wav", "@soft.wav", "--ns-level", "2"}, 1,
     "is the input file itself"},
    {"stage output is the input", {"stage", "mbc", "@soft.wav", "@good.wav"}, 1, "is the input file itself"},
    {"unknown output extension", {"process", "@good.wav", "@out.mp3"}, 1,
     "output '@out.mp3': cannot write '.mp3' files; the output format follows the extension: .wav, .flac, .aiff, "
     ".aif, .ogg"},
    {"output without extension", {"process", "@good.wav", "@out"}, 1, "has no extension"},
    {"misspelt command", {"procss", "@good.wav", "@out.wav"}, 2,
     "unknown command 'procss'; the commands are process, stage, demo, calibrate, evaluate (did you mean "
     "'process'?)"},
    {"misspelt calibrate", {"calibrat", "@good.wav"}, 2,
     "unknown command 'calibrat'; the commands are process, stage, demo, calibrate, evaluate (did you mean "
     "'calibrate'?)"},
    {"misspelt evaluate", {"evalute", "@good.wav"}, 2,
     "unknown command 'evalute'; the commands are process, stage, demo, calibrate, evaluate (did you mean "
     "'evaluate'?)"},
    {"misspelt stage", {"stage", "recrod", "@good.wav", "@out.wav"}, 2,
     "unknown stage 'recrod'; the stages are calibration, wind, record, record-interview, mbc, low-volume "
     "(did you mean 'record'?) (see tavrorec stage --help)"},
    {"error points to the command's help", {"process", "@good.wav", "@out.wav", "--loudness", "3"}, 2,
     "(see tavrorec process --help)"},
    {"block is not a number", {"stage", "mbc", "@good.wav", "@out.wav", "--block", "1e3"}, 2,
     "--block: must be an integer from 1 to 16383 (got '1e3')"},
    {"standard input among several", {"process", "-", "@good.wav", "--out-dir", "@many"}, 1,
     "standard input (-) cannot be one of several inputs"},
};

std::string substitute(const std::string &s, const ScratchDir &d) {
    std::string r = s;
    for (size_t p; (p = r.find('@')) != std::string::npos;) r.replace(p, 1, d.path() + "/");
    return r;
}

TEST(ToolErrors, EachBadInputGetsOneClearLineAndLeavesNoFile) {
    for (const BadCase &c : kBadCases) {
        SCOPED_TRACE(c.what);
        ScratchDir d;
        prepare(d);
        const std::vector<std::string> before = d.entries();
        const std::string input = readFile(d.file("good.wav"));
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(substitute(a, d));
        const RunResult r = runTool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(substitute(c.message, d)), std::string::npos) << r.err;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        EXPECT_EQ(r.err.rfind("tavrorec: error: ", 0), 0u) << r.err;
        EXPECT_EQ(d.entries(), before);  // no output, no temporary file
        EXPECT_EQ(readFile(d.file("good.wav")), input);
    }
}

// An existing output is left untouched when the run fails.
TEST(ToolErrors, AnExistingOutputSurvivesAFailedRun) {
    ScratchDir d;
    prepare(d);
    const std::vector<int16_t> old(2 * 1000, 1234);
    writeAudio(d.file("out.wav"), 8000, 2, old);
    const std::string before = readFile(d.file("out.wav"));
    for (const char *bad : {"@taps.json", "@broken.json"}) {
        const RunResult r = runTool({"process", d.file("good.wav"), d.file("out.wav"), "--tuning", substitute(bad, d)});
        EXPECT_EQ(r.status, 1);
    }
    const RunResult r = runTool({"process", d.file("rate11025.wav"), d.file("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(d.file("out.wav")), before);
}

// A file that cannot be read (permissions do not hold for root).
TEST(ToolErrors, UnreadableInput) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reading";
    ScratchDir d;
    prepare(d);
    chmod(d.file("good.wav").c_str(), 0);
    const RunResult r = runTool({"process", d.file("good.wav"), d.file("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(d.file("out.wav")));
}

// An interrupted run removes its temporary file.
TEST(ToolErrors, InterruptedRunLeavesNoTemporaryFile) {
    ScratchDir d;
    // Long enough (60 s) to be interrupted while it runs.
    writeAudio(d.file("long.wav"), 48000, 2, std::vector<int16_t>(2 * 48000 * 60, 300));
    const std::string cmd = "'" + toolPath() + "' process '" + d.file("long.wav") + "' '" + d.file("out.wav") +
                            "' --ns-level 4 >/dev/null 2>&1 & pid=$!; "
                            "i=0; while ! ls -a '" + d.path() + "' | grep -q tmp && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
                            "kill -INT $pid; wait $pid; echo $? > '" + d.file("status") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string status = readFile(d.file("status"));
    EXPECT_NE(status, "0\n");
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"long.wav", "status"}));
}

}  // namespace
