// Where recordings come from and go to: the output format from OUT's
// extension, standard input and output in a pipeline, damaged input
// processed with a warning, options without effect said, and many files at
// once, each in its own process.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

using namespace tooltest;

const std::vector<std::string> kLowVolume0{"--chain", "low-volume", "--low-volume-db", "0"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each extension gives its format; the samples come back through libsndfile
// (exactly for PCM, closely for Vorbis). The low-volume chain at 0 dB is the
// identity, so the output is the input.
TEST(ToolFormats, OutputFormatFollowsTheExtension) {
    const struct {
        const char *name;
        int format;
    } cases[] = {{"o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  {"o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                 {"o.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"O.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                 {"o.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    ScratchDir dir;
    const std::vector<int16_t> signal = testSignal(32000, 2, 0.5, 3u);
    writeAudio(dir.file("in.wav"), 32000, 2, signal);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runTool(with({"process", dir.file("in.wav"), dir.file(c.name)}, kLowVolume0));
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.file(c.name));
        EXPECT_EQ(out.format, c.format);
        EXPECT_EQ(out.rate, 32000);
        expectSamplesOf(c.format, out.samples, signal);
    }
}

// `-` in and out: the tool in a pipeline gives the same samples as the file
// run, and keeps its lines off the audio (on standard error).
TEST(ToolFormats, PipeInAndOutEqualsTheFileRun) {
    ScratchDir dir;
    writeAudio(dir.file("in.wav"), 48000, 2, testSignal(48000, 2, 1.5, 4u));
    const RunResult file = runTool({"process", dir.file("in.wav"), dir.file("file.wav"), "--ns-level", "2"});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string tool = "'" + toolPath() + "'";
    for (const char *how : {"stdin", "file"}) {
        SCOPED_TRACE(how);
        // cat on both sides: standard input and output are pipes, not files.
        const std::string in = std::string(how) == "stdin" ? "cat '" + dir.file("in.wav") + "' | " + tool +
                                                                 " process - -"
                                                           : tool + " process '" + dir.file("in.wav") + "' -";
        const std::string cmd = in + " --ns-level 2 2> '" + dir.file("err.txt") + "' | cat > '" +
                                dir.file("pipe.wav") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(dir.file("err.txt"));
        EXPECT_EQ(readAudio(dir.file("pipe.wav")).samples, readAudio(dir.file("file.wav")).samples);
        const std::string err = readFile(dir.file("err.txt"));
        EXPECT_NE(err.find("tavrorec: latency 1920 pairs"), std::string::npos) << err;
        EXPECT_NE(err.find("; processed in "), std::string::npos) << err;
        // A stream of unknown length (stated as 0xFFFFFFFF) read back as a
        // file is not taken for a damaged one.
        const RunResult again = runTool(with({"process", dir.file("pipe.wav"), dir.file("again.wav")}, kLowVolume0));
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, "");
    }
    // Audio is not written onto a terminal: script(1) runs the tool on one.
    const std::string tty = "script -qefc \"" + tool + " process '" + dir.file("in.wav") + "' -\" /dev/null > '" +
                            dir.file("tty.txt") + "' 2>&1";
    EXPECT_NE(std::system(tty.c_str()), 0);
    EXPECT_NE(readFile(dir.file("tty.txt")).find("tavrorec: error: standard output is a terminal"),
              std::string::npos)
        << readFile(dir.file("tty.txt"));
    // Two tools in a row, the second reading the first's stream.
    const std::string cmd = "cat '" + dir.file("in.wav") + "' | " + tool + " process - - --chain low-volume " +
                            "--low-volume-db 0 2>/dev/null | " + tool + " process - '" + dir.file("twice.wav") +
                            "' --chain low-volume --low-volume-db 0 > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(readAudio(dir.file("twice.wav")).samples, readAudio(dir.file("in.wav")).samples);
}

// Damaged input is processed as far as it goes, with one warning line.
TEST(ToolFormats, DamagedInputIsProcessedWithAWarning) {
    ScratchDir dir;
    const std::vector<int16_t> signal = testSignal(48000, 2, 1.0, 5u);
    writeAudio(dir.file("full.wav"), 48000, 2, signal);
    const std::string bytes = readFile(dir.file("full.wav"));
    const size_t header = bytes.size() - signal.size() * 2;
    auto cut = [&](const std::string &name, size_t keep) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes.substr(0, keep);
    };
    cut("cut.wav", header + 4 * 20000);
    cut("header.wav", header);
    // AIFF: half of the sound chunk, and a COMM chunk promising far more
    // frames than the intact sound chunk holds.
    writeAudio(dir.file("full.aiff"), 48000, 2, signal, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const std::string aiff = readFile(dir.file("full.aiff"));
    std::ofstream(dir.file("cut.aiff"), std::ios::binary) << aiff.substr(0, aiff.size() - 4 * 24000);
    std::string comm = aiff;
    const size_t at = comm.find("COMM") + 10;  // its frame count, big-endian
    for (int k = 0; k < 4; ++k) comm[at + k] = static_cast<char>((100000000u >> (24 - 8 * k)) & 0xFF);
    std::ofstream(dir.file("comm.aiff"), std::ios::binary) << comm;
    // A stream's own marker of an unknown length (as sox writes on a pipe)
    // saved as a file promises nothing.
    std::string marker = aiff;
    const size_t ssnd = marker.find("SSND") + 4;
    const unsigned char ssndMarker[4] = {0x7F, 0x00, 0x00, 0x08}, commMarker[4] = {0x1F, 0xC0, 0x00, 0x00};
    for (int k = 0; k < 4; ++k) {
        marker[ssnd + k] = static_cast<char>(ssndMarker[k]);
        marker[at + k] = static_cast<char>(commMarker[k]);
    }
    std::ofstream(dir.file("marker.aiff"), std::ios::binary) << marker;
    std::vector<float> x(1600, 0.5f);
    for (size_t i = 0; i < x.size(); i += 8) x[i] = (i % 16) ? 1.5f : -1.25f;
    writeFloatWav(dir.file("loud.wav"), 16000, 1, x);
    std::vector<float> y(1600, 0.25f);
    for (size_t i = 3; i < y.size(); i += 16) y[i] = std::nanf("");
    writeFloatWav(dir.file("nan.wav"), 16000, 1, y);
    const struct {
        const char *file;
        bool pipe;  // given on standard input through a pipe
        int64_t frames;
        const char *warning;  // "" for none
    } cases[] = {
        {"cut.wav", false, 20000, "ends early: its header promises 48000 frames, 20000 were read (processed what is there)"},
        {"header.wav", false, 0, "ends early: its header promises 48000 frames, 0 were read"},
        {"cut.aiff", false, 24000, "ends early: its header promises 48000 frames, 24000 were read"},
        {"comm.aiff", false, 48000, "ends early: its header promises 100000000 frames, 48000 were read"},
        {"cut.wav", true, 20000, "ends early: its header promises 48000 frames, 20000 were read"},
        {"cut.aiff", true, 24000, "ends early: its header promises 48000 frames, 24000 were read"},
        {"loud.wav", false, 1600, "': 200 samples beyond full scale were clipped"},
        {"nan.wav", false, 1600, "': 100 NaN samples were read as 0"},
        {"marker.aiff", false, 48000, ""},
        {"full.aiff", true, 48000, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.pipe ? " on a pipe" : ""));
        RunResult r;
        if (c.pipe) {
            const std::string cmd = "cat '" + dir.file(c.file) + "' | '" + toolPath() + "' process - '" +
                                    dir.file("out.wav") + "' --chain low-volume --low-volume-db 0 > /dev/null 2> '" +
                                    dir.file("err.txt") + "'";
            r.status = std::system(cmd.c_str()) == 0 ? 0 : 1;
            r.err = readFile(dir.file("err.txt"));
        } else {
            r = runTool(with({"process", dir.file(c.file), dir.file("out.wav")}, kLowVolume0));
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.file("out.wav"));
        EXPECT_EQ(out.frames(), c.frames);
        if (!*c.warning) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        const std::string name = c.pipe ? std::string("standard input") : "input '" + dir.file(c.file);
        EXPECT_EQ(r.err.rfind("tavrorec: warning: " + name, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    }
    const RunResult whole = runTool(with({"process", dir.file("full.wav"), dir.file("out.wav")}, kLowVolume0));
    EXPECT_EQ(whole.err, "");  // an intact file gives no warning
}

// FLAC through a pipe, which libsndfile cannot decode: one line saying so
// and what to do; the same file on standard input as a file works.
TEST(ToolFormats, FlacOnAPipeSaysWhatToDo) {
    ScratchDir dir;
    writeAudio(dir.file("in.flac"), 48000, 2, testSignal(48000, 2, 0.5, 6u), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string tool = "'" + toolPath() + "' process - '" + dir.file("out.wav") + "' " +
                             "--chain low-volume --low-volume-db 0 > /dev/null 2> '" + dir.file("err.txt") + "'";
    EXPECT_NE(std::system(("cat '" + dir.file("in.flac") + "' | " + tool).c_str()), 0);
    EXPECT_EQ(readFile(dir.file("err.txt")),
              "tavrorec: error: standard input is FLAC on a pipe, which libsndfile cannot read (it decodes FLAC from "
              "files only): give the file itself, or send WAV through the pipe (flac -dc x.flac | tavrorec process - "
              "...)\n");
    EXPECT_FALSE(fileExists(dir.file("out.wav")));
    EXPECT_EQ(std::system((tool + " < '" + dir.file("in.flac") + "'").c_str()), 0) << readFile(dir.file("err.txt"));
    EXPECT_EQ(readAudio(dir.file("out.wav")).samples, readAudio(dir.file("in.flac")).samples);
}

// Options that change nothing say so, once each, and the summary names what
// actually ran.
TEST(ToolWarnings, OptionsWithoutEffectAreSaid) {
    ScratchDir dir;
    writeAudio(dir.file("s44.wav"), 44100, 2, testSignal(44100, 2, 0.3, 7u));
    writeAudio(dir.file("s48.wav"), 48000, 2, testSignal(48000, 2, 0.3, 7u));
    writeAudio(dir.file("m48.wav"), 48000, 1, testSignal(48000, 1, 0.3, 7u));
    writeAudio(dir.file("s8.wav"), 8000, 2, testSignal(8000, 2, 0.3, 7u));
    const std::string example = sourceDir() + "/tools/examples/tuning-example.json";
    const struct {
        std::vector<std::string> args;
        const char *warning;  // null: no warning
        const char *summary;
    } cases[] = {
        {{"process", "@s44.wav", "@o.wav", "--wind", "on"},
         "--wind on has no effect: wind noise reduction runs at 48 kHz only (the input is 44100 Hz)",
         "wind off (runs at 48 kHz only)"},
        {{"process", "@s44.wav", "@o.wav"}, nullptr, "wind off (runs at 48 kHz only)"},
        {{"process", "@s48.wav", "@o.wav", "--wind", "on"}, nullptr, "wind on, ns-level 0 (no noise suppression)"},
        {{"process", "@s48.wav", "@o.wav", "--chain", "interview", "--wind", "off"},
         "--wind has no effect: wind noise reduction runs in the standard chain only", "chain interview"},
        {{"process", "@s48.wav", "@o.wav", "--low-volume-db", "2"},
         "--low-volume-db has no effect outside the low-volume chain", "chain standard"},
        {{"process", "@s48.wav", "@o.wav", "--chain", "low-volume", "--ns-level", "3"},
         "--ns-level has no effect: the multiband compressor runs in the standard chain only",
         "low-volume gain -5 dB"},
        {{"stage", "record", "@s48.wav", "@o.wav", "--ns-level", "2"},
         "--ns-level has no effect: stage record has no noise-suppression level", "stage record"},
        {{"stage", "mbc", "@s48.wav", "@o.wav", "--low-volume-db", "1"},
         "--low-volume-db has no effect: stage mbc has no gain", "stage mbc"},
        {{"stage", "record-interview", "@s48.wav", "@o.wav", "--block", "100"},
         "--block has no effect: stage record-interview runs on frames of the chain's size", "frame 512 pairs"},
        {{"stage", "mbc", "@s48.wav", "@o.wav", "--block", "100"}, nullptr, "block 100 pairs"},
        // The chain does not calibrate at 8 kHz: neither a tuning's filters
        // nor --calibration on change anything there.
        {{"process", "@s8.wav", "@o.wav", "--tuning", example},
         "calibration is skipped at 8 kHz: the chain does not calibrate at this rate (the tuning file's "
         "calibration filters are not used)",
         "calibration skipped at 8 kHz, block 80 pairs"},
        {{"process", "@s8.wav", "@o.wav", "--calibration", "on"},
         "--calibration on has no effect: calibration is skipped at 8 kHz", "calibration skipped at 8 kHz"},
        {{"process", "@s8.wav", "@o.wav", "--calibration", "off"}, nullptr, "calibration off"},
        // One channel gives the two-microphone detector nothing to compare.
        {{"process", "@m48.wav", "@o.wav"},
         "wind noise reduction cannot detect wind in a mono input: its detector compares the two microphones",
         "wind on, detects nothing (mono input: the detector compares two microphones)"},
        {{"process", "@m48.wav", "@o.wav", "--wind", "off"}, nullptr, "wind off, ns-level 0"},
        // Counts in the summary: a mono file runs the right microphone's
        // filters only (the example tuning: an FIR on each microphone, a
        // left biquad).
        {{"stage", "calibration", "@m48.wav", "@o.wav", "--tuning", example, "--block", "1"}, nullptr,
         "stage calibration (1 filter on), block 1 pair;"},
        {{"stage", "calibration", "@s48.wav", "@o.wav", "--tuning", example}, nullptr,
         "stage calibration (3 filters on), block 512 pairs;"},
        {{"process", "@s48.wav", "@o.wav", "--block", "1"}, nullptr, "calibration on, block 1 pair;"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) args.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
        SCOPED_TRACE(args[0] + " " + args[1] + " " + (args.size() > 4 ? args[4] : ""));
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.warning) {
            EXPECT_EQ(r.err.rfind("tavrorec: warning: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    }
}

// --version names the tool's and the library's versions; every command's
// help names its placeholders (FILE, DIR, PAIRS, ...), never CLI11's TEXT.
TEST(ToolWarnings, VersionAndHelp) {
    const RunResult r = runTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tavrorec 1.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("TavroRec library 1."), std::string::npos) << r.out;
    // The top-level help lists every command, calibrate with the others.
    const RunResult top = runTool({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char *command : {"process", "stage", "demo", "calibrate"})
        EXPECT_NE(top.out.find(std::string("\n  ") + command + " "), std::string::npos) << command << top.out;
    for (const char *command : {"process", "stage", "demo"}) {
        SCOPED_TRACE(command);
        const RunResult h = runTool({command, "--help"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out.find("TEXT"), std::string::npos) << h.out;
        EXPECT_NE(h.out.find(std::string(command) == "demo" ? "--out DIR" : "--report DIR"), std::string::npos)
            << h.out;
    }
}

// --quiet silences the latency, summary and report lines (warnings and
// errors stay), --verbose adds the formats and the tuning; neither changes
// the output or the report.
TEST(ToolWarnings, QuietAndVerbose) {
    ScratchDir dir;
    writeAudio(dir.file("s48.wav"), 48000, 2, testSignal(48000, 2, 0.3, 9u));
    writeAudio(dir.file("m48.wav"), 48000, 1, testSignal(48000, 1, 0.3, 9u));
    std::ofstream(dir.file("bad.wav")) << "not audio\n";
    const std::string example = sourceDir() + "/tools/examples/tuning-example.json";
    ASSERT_EQ(runTool({"process", dir.file("s48.wav"), dir.file("plain.wav"), "--tuning", example}).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;  // each on standard output; empty: nothing there at all
        const char *err;               // on standard error; null: nothing there
    } cases[] = {
        {{"process", "@s48.wav", "@o.wav", "--tuning", example, "-q"}, 0, {}, nullptr},
        {{"process", "@s48.wav", "@o.wav", "--tuning", example, "--quiet", "--report", "@rep"}, 0, {}, nullptr},
        {{"process", "@m48.wav", "@o.wav", "--quiet"}, 0, {}, "tavrorec: warning: wind noise reduction cannot detect"},
        {{"stage", "mbc", "@s48.wav", "@o.wav", "-q"}, 0, {}, nullptr},
        {{"demo", "--out", "@demo", "-q"}, 0, {}, nullptr},
        {{"process", "@s48.wav", "@o.wav", "--tuning", example, "-v"},
         0,
         {"tavrorec: input: @s48.wav: WAV (Microsoft), Signed 16 bit PCM, 48000 Hz stereo, 14400 frames\n",
          "tavrorec: tuning '" + example + "': right polarity 1, low-volume gain -5 dB, ns-level 2; filters on: "
          "left FIR 17 taps + 1 biquad, right FIR 33 taps\n",
          "tavrorec: latency ", "tavrorec: output: @o.wav: WAV (Microsoft), Signed 16 bit PCM, 14400 frames\n",
          "; processed in "},
         nullptr},
        {{"stage", "mbc", "@m48.wav", "@o.wav", "--verbose"},
         0,
         {"tavrorec: input: @m48.wav: ", "filters on: left none, right none", "tavrorec: output: @o.wav"},
         nullptr},
        // Batch: a failing file is still reported, nothing else.
        {{"process", "@s48.wav", "@bad.wav", "--out-dir", "@many", "-q"}, 1, {"/2] @bad.wav: failed: "}, nullptr},
        {{"process", "@s48.wav", "@o.wav", "-q", "-v"}, 2, {}, "--quiet and --verbose cannot be given together"},
    };
    auto sub = [&](std::string a) {
        for (size_t p; (p = a.find('@')) != std::string::npos;) a.replace(p, 1, dir.path() + "/");
        return a;
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(sub(a));
        SCOPED_TRACE(args[0] + " ... " + args.back());
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, c.status) << r.out << r.err;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        }
        for (const std::string &o : c.out) EXPECT_NE(r.out.find(sub(o)), std::string::npos) << r.out;
        if (c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
    // The same output either way, the report written in quiet.
    for (const char *flag : {"-q", "-v"}) {
        ASSERT_EQ(runTool({"process", dir.file("s48.wav"), dir.file("o.wav"), "--tuning", example, flag}).status, 0);
        EXPECT_EQ(readAudio(dir.file("o.wav")).samples, readAudio(dir.file("plain.wav")).samples) << flag;
    }
    EXPECT_TRUE(fileExists(dir.file("rep/summary.json")));
    EXPECT_TRUE(fileExists(dir.file("demo/enhanced.wav")));
    // A quiet batch lists its failed file and nothing else.
    const RunResult batch = runTool({"process", dir.file("s48.wav"), dir.file("bad.wav"), "--out-dir",
                                     dir.file("many2"), "--quiet"});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.out.find('\n'), batch.out.size() - 1) << batch.out;
    EXPECT_NE(batch.out.find("bad.wav: failed: "), std::string::npos) << batch.out;
    EXPECT_TRUE(fileExists(dir.file("many2/s48.wav")));
    // Quiet on a pipe: standard output holds the WAV alone.
    const RunResult pipe = runTool({"process", dir.file("s48.wav"), "-", "-q"});
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(pipe.out.rfind("RIFF", 0), 0u);
    EXPECT_EQ(pipe.out.size(), 44u + 4u * 14400u);
    EXPECT_EQ(pipe.err, "");
}

// Many files: each output equals the file run alone; a failing file is
// reported and the others still run; the status says whether all succeeded.
TEST(ToolMany, EachFileInItsOwnProcess) {
    ScratchDir dir;
    writeAudio(dir.file("a.wav"), 48000, 2, testSignal(48000, 2, 1.0, 11u));
    writeAudio(dir.file("b.flac"), 16000, 1, testSignal(16000, 1, 1.0, 12u), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeAudio(dir.file("c.au"), 8000, 2, testSignal(8000, 2, 1.0, 13u), SF_FORMAT_AU | SF_FORMAT_PCM_16);
    std::ofstream(dir.file("notes.wav")) << "not audio\n";
    const RunResult r = runTool({"process", dir.file("a.wav"), dir.file("notes.wav"), dir.file("b.flac"),
                                 dir.file("c.au"), "--out-dir", dir.file("out"), "--jobs", "2", "--ns-level", "2"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(dir.file("notes.wav") + ": failed: input file '" + dir.file("notes.wav") +
                         "' is not in an audio format"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("tavrorec: 4 files: 3 processed, 1 failed"), std::string::npos) << r.out;
    EXPECT_EQ(listDir(dir.file("out")), (std::vector<std::string>{"a.wav", "b.flac", "c.wav"}));
    const struct {
        const char *in, *out;
    } pairs[] = {{"a.wav", "a.wav"}, {"b.flac", "b.flac"}, {"c.au", "c.wav"}};
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.in);
        EXPECT_NE(r.out.find(dir.file(p.in) + " -> " + dir.file("out") + "/" + p.out + ": "), std::string::npos)
            << r.out;
        const RunResult alone = runTool({"process", dir.file(p.in), dir.file("alone.wav"), "--ns-level", "2"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(readAudio(dir.file("out") + "/" + p.out).samples, readAudio(dir.file("alone.wav")).samples);
    }
    // All good: status 0, and a report folder per input.
    const RunResult ok = runTool({"process", dir.file("a.wav"), dir.file("b.flac"), "--out-dir", dir.file("out2"),
                                  "--report", dir.file("rep")});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("tavrorec: 2 files: 2 processed, 0 failed"), std::string::npos) << ok.out;
    EXPECT_EQ(listDir(dir.file("rep")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(fileExists(dir.file("rep/b/summary.json")));
    // Inputs that would share an output or a report folder: the whole run is
    // refused before anything runs, one line per clash (the table of bad
    // inputs holds more cases).
    writeAudio(dir.file("a.flac"), 16000, 1, testSignal(16000, 1, 0.2, 14u), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const RunResult clash = runTool({"process", dir.file("a.wav"), dir.file("a.flac"), dir.file("out/a.wav"),
                                     "--out-dir", dir.file("out3"), "--report", dir.file("rep3"), "--jobs", "1"});
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.out, "");
    EXPECT_EQ(clash.err, "tavrorec: error: output '" + dir.file("out3") + "/a.wav' would be written for '" +
                             dir.file("a.wav") + "' and '" + dir.file("out/a.wav") +
                             "'; nothing was written (inputs of one name need separate runs)\n"
                             "tavrorec: error: report folder '" + dir.file("rep3") + "/a' would be written for '" +
                             dir.file("a.wav") + "', '" + dir.file("a.flac") + "' and '" + dir.file("out/a.wav") +
                             "'; nothing was written (inputs of one name need separate runs)\n");
    EXPECT_FALSE(fileExists(dir.file("out3")));
    EXPECT_FALSE(fileExists(dir.file("rep3")));
}

// Started with SIGCHLD ignored (as some parents hand it down; bash passes an
// ignored trap on through exec, dash does not), a batch still
// waits for every file's process: each file is processed and counted, and no
// temporary is left.
TEST(ToolMany, ChildSignalIgnoredByTheParent) {
    ScratchDir dir;
    std::vector<std::string> command{"/bin/bash", "-c", "trap '' CHLD; exec \"$0\" \"$@\"", toolPath(),
                                     "process"};
    for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        writeAudio(dir.file(name), 48000, 2, testSignal(48000, 2, 0.5, 21u));
        command.push_back(dir.file(name));
    }
    const std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    command.insert(command.end(), {"--out-dir", dir.file("out"), "--jobs", "2"});
    const RunResult r = runCommand(command, {"TMPDIR=" + tmp});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("tavrorec: 4 files: 4 processed, 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(listDir(dir.file("out")), (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.wav"}));
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

// File names that start with '-' (given after "--") stay names in each
// file's process: the input, the tuning file and the report folder.
TEST(ToolMany, NamesStartingWithADashStayNames) {
    ScratchDir dir;
    writeAudio(dir.file("-a.wav"), 48000, 2, testSignal(48000, 2, 0.5, 15u));
    writeAudio(dir.file("-b.wav"), 16000, 1, testSignal(16000, 1, 0.5, 16u));
    std::ofstream(dir.file("-t.json")) << readFile(sourceDir() + "/tools/examples/tuning-example.json");
    const std::string cmd = "cd '" + dir.path() + "' && '" + toolPath() +
                            "' process --out-dir out --tuning=-t.json --report=-rep --quiet -- -a.wav -b.wav"
                            " > log.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(dir.file("log.txt"));
    EXPECT_EQ(listDir(dir.file("out")), (std::vector<std::string>{"-a.wav", "-b.wav"}));
    EXPECT_EQ(listDir(dir.file("-rep")), (std::vector<std::string>{"-a", "-b"}));
    const RunResult alone =
        runTool({"process", dir.file("-a.wav"), dir.file("alone.wav"), "--tuning", dir.file("-t.json")});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(readAudio(dir.file("out/-a.wav")).samples, readAudio(dir.file("alone.wav")).samples);
}

}  // namespace
