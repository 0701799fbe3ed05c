// `tavrorec process`: the output equals the chain driven directly, the
// length, rate and channel count are preserved, and the latency
// compensation puts output sample i at input sample i.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

using namespace tooltest;

struct ProcessCase {
    int rate, channels;
    const char *chain;
    Chain kind;
    int ns;
    bool wind;
    int block;     // 0: the tool's default of 10 ms
    int latency;   // pairs the tool must trim
};

// Latency per chain: re-framing N, wind noise reduction 512 (48 kHz standard
// chain only), record stage N (standard and interview), multiband compressor
// 384 (standard, level 1..4); N = 512, or 256 at 8 kHz.
const ProcessCase kProcessCases[] = {
    {48000, 2, "standard", Chain::Standard, 2, true, 0, 512 + 512 + 512 + 384},
    {48000, 1, "standard", Chain::Standard, 4, true, 333, 512 + 512 + 512 + 384},
    {48000, 2, "standard", Chain::Standard, 0, false, 1024, 512 + 512},
    {44100, 2, "standard", Chain::Standard, 1, true, 0, 512 + 512 + 384},
    {32000, 1, "interview", Chain::Interview, 2, true, 0, 512 + 512},
    {22050, 2, "standard", Chain::Standard, 3, false, 100, 512 + 512 + 384},
    {16000, 1, "standard", Chain::Standard, 2, true, 0, 512 + 512 + 384},
    {8000, 2, "standard", Chain::Standard, 2, true, 0, 256 + 256 + 384},
    {8000, 1, "interview", Chain::Interview, 0, false, 77, 256 + 256},
    {24000, 2, "low-volume", Chain::LowVolume, 0, true, 0, 512},
};

std::string caseName(const ProcessCase &c) {
    return std::string(c.chain) + " " + std::to_string(c.rate) + " Hz " + (c.channels == 1 ? "mono" : "stereo") +
           " ns " + std::to_string(c.ns) + " wind " + (c.wind ? "on" : "off") + " block " + std::to_string(c.block);
}

std::vector<std::string> processArgs(const ProcessCase &c, const std::string &in, const std::string &out) {
    std::vector<std::string> a{"process", in, out, "--chain", c.chain, "--ns-level", std::to_string(c.ns),
                               "--wind", c.wind ? "on" : "off"};
    if (c.block) {
        a.push_back("--block");
        a.push_back(std::to_string(c.block));
    }
    return a;
}

// Output equals the chain driven directly with the same settings, has the
// input's length, rate and channel count, and the latency is the one printed.
TEST(ToolProcess, OutputEqualsTheChainDrivenDirectly) {
    for (const ProcessCase &c : kProcessCases) {
        SCOPED_TRACE(caseName(c));
        ScratchDir dir;
        const std::vector<int16_t> signal = testSignal(c.rate, c.channels, 1.3, 7u + c.rate + c.channels);
        writeAudio(dir.file("in.wav"), c.rate, c.channels, signal);
        const RunResult r = runTool(processArgs(c, dir.file("in.wav"), dir.file("out.wav")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("latency " + std::to_string(c.latency) + " pairs"), std::string::npos) << r.out;
        // The real-time factor is audio time over processing time, so it
        // is the figure of "x faster than real time".
        const size_t at = r.out.find("real-time factor ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string figure = r.out.substr(at + 17, r.out.find(' ', at + 17) - at - 17);
        EXPECT_NE(r.out.find("real-time factor " + figure + " (" + figure + "x faster than real time)"),
                  std::string::npos) << r.out;
        EXPECT_GT(std::stod(figure), 0.0) << r.out;
        const Audio out = readAudio(dir.file("out.wav"));
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        ASSERT_EQ(out.samples.size(), signal.size());
        const int block = c.block ? c.block : c.rate / 100;
        const std::vector<int16_t> direct =
            driveChain(signal, c.rate, c.channels, c.kind, c.ns, c.wind, block, 0, c.latency);
        EXPECT_EQ(out.samples, direct);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
}

// --raw-latency writes the chain's stream from its first pair; the aligned
// output is that stream advanced by the latency.
TEST(ToolProcess, RawLatencyIsTheAlignedOutputDelayed) {
    const ProcessCase cases[] = {kProcessCases[0], kProcessCases[4], kProcessCases[7]};
    for (const ProcessCase &c : cases) {
        SCOPED_TRACE(caseName(c));
        ScratchDir dir;
        const std::vector<int16_t> signal = testSignal(c.rate, c.channels, 1.0, 99u);
        writeAudio(dir.file("in.wav"), c.rate, c.channels, signal);
        std::vector<std::string> a = processArgs(c, dir.file("in.wav"), dir.file("aligned.wav"));
        ASSERT_EQ(runTool(a).status, 0);
        a[2] = dir.file("raw.wav");
        a.push_back("--raw-latency");
        const RunResult r = runTool(a);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("--raw-latency"), std::string::npos);
        const Audio aligned = readAudio(dir.file("aligned.wav")), raw = readAudio(dir.file("raw.wav"));
        ASSERT_EQ(raw.samples.size(), signal.size());
        ASSERT_EQ(aligned.samples.size(), signal.size());
        const size_t shift = static_cast<size_t>(c.latency * c.channels);
        EXPECT_TRUE(std::equal(raw.samples.begin() + shift, raw.samples.end(), aligned.samples.begin()));
        // The chain starts from silence: its first frame out is all zeros.
        const size_t n0 = static_cast<size_t>((c.rate == 8000 ? 256 : 512) * c.channels);
        EXPECT_TRUE(std::all_of(raw.samples.begin(), raw.samples.begin() + n0, [](int16_t v) { return v == 0; }));
    }
}

// The low-volume chain at 0 dB passes the signal unchanged, so with latency
// compensation the output must equal the input sample for sample, whatever
// the rate, channel count and host block.
TEST(ToolProcess, LowVolumeAtZeroDbIsAlignedSampleForSample) {
    struct C {
        int rate, channels, block;
    };
    const C cases[] = {{48000, 2, 0}, {44100, 1, 0}, {32000, 2, 1000}, {24000, 1, 7},
                       {22050, 2, 0}, {16000, 2, 160}, {8000, 1, 0}, {8000, 2, 300}};
    for (const C &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, block " +
                     std::to_string(c.block));
        ScratchDir dir;
        const std::vector<int16_t> signal = testSignal(c.rate, c.channels, 0.9, 3u);
        writeAudio(dir.file("in.wav"), c.rate, c.channels, signal);
        std::vector<std::string> a{"process", dir.file("in.wav"), dir.file("out.wav"), "--chain", "low-volume",
                                   "--low-volume-db", "0"};
        if (c.block) {
            a.push_back("--block");
            a.push_back(std::to_string(c.block));
        }
        const RunResult r = runTool(a);
        ASSERT_EQ(r.status, 0) << r.err;
        const int n = c.rate == 8000 ? 256 : 512;
        EXPECT_NE(r.out.find("latency " + std::to_string(n) + " pairs"), std::string::npos) << r.out;
        EXPECT_EQ(readAudio(dir.file("out.wav")).samples, signal);
    }
}

// The low-volume gain is applied as set: -5 dB by default (9213 / 16384).
TEST(ToolProcess, LowVolumeDefaultGainIsMinusFiveDb) {
    ScratchDir dir;
    const std::vector<int16_t> signal = testSignal(48000, 2, 0.5, 5u);
    writeAudio(dir.file("in.wav"), 48000, 2, signal);
    ASSERT_EQ(runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--chain", "low-volume"}).status, 0);
    const Audio out = readAudio(dir.file("out.wav"));
    ASSERT_EQ(out.samples.size(), signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ(out.samples[i], static_cast<int16_t>((signal[i] * 9213) >> 14)) << "at " << i;
}

// The standard and interview chains have no fixed gain, but they do not move
// the signal in time: after compensation the cross-correlation of input and
// output peaks at lag 0. The signal is broadband (noise bursts, the same at
// both microphones), so that filter phase does not pull the peak.
// With the example tuning the right microphone has a 33-tap linear-phase FIR
// (delay 16 pairs), which the compensation includes.
TEST(ToolProcess, CompensatedChainsCorrelateAtLagZero) {
    const std::string example = sourceDir() + "/tools/examples/tuning-example.json";
    struct C {
        ProcessCase p;
        bool tuning;
    };
    const C cases[] = {{kProcessCases[0], false}, {kProcessCases[3], false}, {kProcessCases[4], false},
                       {kProcessCases[7], false}, {kProcessCases[0], true},  {kProcessCases[6], true}};
    for (const C &cc : cases) {
        const ProcessCase &c = cc.p;
        SCOPED_TRACE(caseName(c) + (cc.tuning ? " with the example tuning" : ""));
        ScratchDir dir;
        const int ch = c.channels;
        const int64_t n = 2 * c.rate;
        std::vector<int16_t> signal(static_cast<size_t>(n * ch));
        uint32_t r = 12345;
        for (int64_t i = 0; i < n; ++i) {
            r = r * 1664525u + 1013904223u;
            // 40 ms bursts every 100 ms, alternately loud and quiet.
            const int64_t ms = i * 1000 / c.rate;
            const int amp = (ms % 100) < 40 ? ((ms / 100) % 2 ? 6000 : 1500) : 0;
            const int v = static_cast<int>((static_cast<int64_t>(r >> 16) - 32768) * amp / 32768);
            for (int k = 0; k < ch; ++k) signal[static_cast<size_t>(i * ch + k)] = static_cast<int16_t>(v);
        }
        writeAudio(dir.file("in.wav"), c.rate, ch, signal);
        std::vector<std::string> args = processArgs(c, dir.file("in.wav"), dir.file("out.wav"));
        if (cc.tuning) {
            args.push_back("--tuning");
            args.push_back(example);
        }
        const RunResult run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (cc.tuning) {
            EXPECT_NE(run.out.find("calibration FIR 16"), std::string::npos) << run.out;
        }
        const Audio out = readAudio(dir.file("out.wav"));
        ASSERT_EQ(out.samples.size(), signal.size());
        // The last channel: the right microphone, which carries the FIR.
        const int k = ch - 1;
        int bestLag = 99999;
        double best = -1;
        for (int lag = -2500; lag <= 2500; ++lag) {
            double s = 0;
            for (int64_t i = n / 4; i < n - 2600; ++i)
                s += static_cast<double>(signal[static_cast<size_t>(i * ch + k)]) *
                     out.samples[static_cast<size_t>((i + lag) * ch + k)];
            if (s > best) {
                best = s;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, 0);
    }
}

// Real recordings come in many formats: FLAC, 24-bit and float WAV are read
// and converted to 16 bits (exactly, for values on the 16-bit grid).
TEST(ToolProcess, ReadsOtherFormatsAndConvertsTo16Bit) {
    const int formats[] = {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                           SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                           SF_FORMAT_OGG | SF_FORMAT_VORBIS};
    for (int fmt : formats) {
        SCOPED_TRACE(fmt);
        ScratchDir dir;
        const std::vector<int16_t> signal = testSignal(44100, 2, 0.6, 21u);
        writeAudio(dir.file("in.snd"), 44100, 2, signal, fmt);
        const RunResult r = runTool({"process", dir.file("in.snd"), dir.file("out.wav"), "--chain", "low-volume",
                                     "--low-volume-db", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = readAudio(dir.file("out.wav"));
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        expectSamplesOf(fmt, out.samples, signal);
    }
}

// A float file beyond full scale is clipped, not wrapped, and NaN is read as
// 0; each said once with its count.
TEST(ToolProcess, FloatInputBeyondFullScaleIsClipped) {
    ScratchDir dir;
    const float pattern[6] = {1.7f, -2.0f, 0.5f, -0.25f, std::nanf(""), -INFINITY};
    std::vector<float> x(4800);
    for (size_t i = 0; i < x.size(); ++i) x[i] = pattern[i % 6];
    writeFloatWav(dir.file("in.wav"), 48000, 1, x);
    const RunResult r = runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--chain", "low-volume",
                                 "--low-volume-db", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tavrorec: warning: input '" + dir.file("in.wav") + "': 800 NaN samples were read as 0\n"
                     "tavrorec: warning: input '" + dir.file("in.wav") + "': 2400 samples beyond full scale were "
                     "clipped\n");
    const Audio out = readAudio(dir.file("out.wav"));
    ASSERT_EQ(out.samples.size(), x.size());
    const int16_t expect[6] = {32767, -32768, 16384, -8192, 0, -32768};
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(out.samples[i], expect[i % 6]) << "at " << i;
}

// A real recording of a human voice (Debian's alsa-utils ships it): the
// standard chain keeps its length and equals the chain driven directly.
TEST(ToolProcess, RealSpeechRecording) {
    const std::string voice = "/usr/share/sounds/alsa/Front_Center.wav";
    ASSERT_TRUE(fileExists(voice)) << voice << " is missing: install alsa-utils (bash cmake/install-deps.sh)";
    ScratchDir dir;
    const Audio in = readAudio(voice);
    ASSERT_EQ(in.rate, 48000);
    const RunResult r = runTool({"process", voice, dir.file("out.wav"), "--ns-level", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio out = readAudio(dir.file("out.wav"));
    EXPECT_EQ(out.channels, in.channels);
    ASSERT_EQ(out.samples.size(), in.samples.size());
    const int latency = 512 + 512 + 512 + 384;
    EXPECT_EQ(out.samples, driveChain(in.samples, 48000, in.channels, Chain::Standard, 3, true, 480, 0, latency));
}

// An output that is a symbolic link is written through to its target (as
// cp does): the link stays a link, also when it dangles.
TEST(ToolProcess, SymbolicLinkOutputIsWrittenThrough) {
    ScratchDir dir;
    const std::vector<int16_t> signal = testSignal(16000, 1, 0.3, 6u);
    writeAudio(dir.file("in.wav"), 16000, 1, signal);
    writeAudio(dir.file("target.wav"), 8000, 1, std::vector<int16_t>(100, 7));
    ASSERT_EQ(symlink("target.wav", dir.file("link.wav").c_str()), 0);
    ASSERT_EQ(symlink("later.wav", dir.file("dangling.wav").c_str()), 0);
    for (const char *out : {"link.wav", "dangling.wav"}) {
        SCOPED_TRACE(out);
        const RunResult r = runTool({"process", dir.file("in.wav"), dir.file(out), "--chain", "low-volume",
                                     "--low-volume-db", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(dir.file(out).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(readAudio(dir.file(out)).samples, signal);
    }
    EXPECT_EQ(readAudio(dir.file("target.wav")).samples, signal);
    EXPECT_EQ(readAudio(dir.file("later.wav")).samples, signal);
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"dangling.wav", "in.wav", "later.wav", "link.wav", "target.wav"}));
}

// Inputs longer than a few seconds show a progress bar when standard error
// is a terminal, and only then.
TEST(ToolProcess, ProgressBarOnlyOnATerminal) {
    ScratchDir dir;
    writeAudio(dir.file("long.wav"), 8000, 1, testSignal(8000, 1, 7.0, 9u));
    const RunResult plain = runTool({"process", dir.file("long.wav"), dir.file("a.wav")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    // script(1) runs the tool on a pseudo-terminal and copies what it shows.
    const std::string cmd = "script -qefc \"'" + toolPath() + "' process '" + dir.file("long.wav") + "' '" +
                            dir.file("b.wav") + "'\" /dev/null > '" + dir.file("tty.txt") + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "script(1) from bsdutils is needed";
    const std::string shown = readFile(dir.file("tty.txt"));
    EXPECT_NE(shown.find("] 100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
    EXPECT_EQ(readAudio(dir.file("a.wav")).samples, readAudio(dir.file("b.wav")).samples);
}

// The tuning words reach the chain: polarity -1 negates the right channel
// (while calibration is on), the low-volume gain and the noise-suppression
// level are the file's, and an option overrides the file.
TEST(ToolProcess, TuningWordsReachTheChain) {
    ScratchDir dir;
    const std::vector<int16_t> signal = testSignal(48000, 2, 0.5, 12u);
    writeAudio(dir.file("in.wav"), 48000, 2, signal);
    FILE *f = std::fopen(dir.file("t.json").c_str(), "w");
    std::fputs("{ \"tuning\": { \"right_polarity\": -1, \"low_volume_step\": 5, \"ns_level\": 3 } }", f);
    std::fclose(f);
    RunResult r = runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--chain", "low-volume", "--tuning",
                           dir.file("t.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out = readAudio(dir.file("out.wav"));
    ASSERT_EQ(out.samples.size(), signal.size());
    for (size_t i = 0; i < signal.size(); i += 2) {
        ASSERT_EQ(out.samples[i], signal[i]);
        ASSERT_EQ(out.samples[i + 1], static_cast<int16_t>(-signal[i + 1]));
    }
    r = runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--chain", "low-volume", "--calibration", "off",
                 "--tuning", dir.file("t.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readAudio(dir.file("out.wav")).samples, signal);
    r = runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--tuning", dir.file("t.json")});
    EXPECT_NE(r.out.find("multiband compressor 384"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ns-level 3"), std::string::npos) << r.out;
    r = runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--tuning", dir.file("t.json"), "--ns-level", "0"});
    EXPECT_EQ(r.out.find("multiband compressor"), std::string::npos) << r.out;
}

// An existing output file is replaced when processing succeeds.
TEST(ToolProcess, ReplacesAnExistingOutputOnSuccess) {
    ScratchDir dir;
    const std::vector<int16_t> signal = testSignal(16000, 1, 0.4, 2u);
    writeAudio(dir.file("in.wav"), 16000, 1, signal);
    writeAudio(dir.file("out.wav"), 8000, 2, std::vector<int16_t>(100, 5));
    ASSERT_EQ(runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--chain", "low-volume",
                       "--low-volume-db", "0"}).status, 0);
    const Audio out = readAudio(dir.file("out.wav"));
    EXPECT_EQ(out.rate, 16000);
    EXPECT_EQ(out.samples, signal);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

}  // namespace
