// `tavrorec stage NAME`: each stage alone equals its exported functions
// driven directly, with the length preserved and the stage's latency trimmed.
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavrorec_chain.h"
#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"
#include "tavrorec_windnr.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;

// Feeds blocks of `block` pairs (the last padded with silence, then silence
// until `latency` more pairs are out) through `step`, which works in place.
template <typename Step>
std::vector<int16_t> driveBlocks(const std::vector<int16_t> &in, int channels, int block, int latency, Step step) {
    // Lengths here are in pairs, one sample per channel, so mono and stereo share the arithmetic.
    // With 57600 pairs in, block 512 and latency 512, the loop stops at the first whole block past
    // 58112: 114 blocks, 58368 pairs. The return then drops the first 512 pairs and the last 256.
    const int64_t frames = static_cast<int64_t>(in.size()) / channels;
    std::vector<int16_t> buf(static_cast<size_t>(block * channels)), produced;
    for (int64_t fed = 0; static_cast<int64_t>(produced.size()) / channels < frames + latency; fed += block) {
        for (int64_t k = 0; k < block * channels; ++k) {
            // Past the end of the input, idx selects zeros. This pads the last block and keeps
            // feeding silence until the samples still delayed inside the stage have come out.
            const int64_t idx = fed * channels + k;
            buf[static_cast<size_t>(k)] = idx < static_cast<int64_t>(in.size()) ? in[static_cast<size_t>(idx)] : 0;
        }
        // The step must leave its output in the same buffer, because the next line collects from
        // it. The buffer is refilled completely on each pass, so processed samples never become
        // input again.
        step(buf.data());
        produced.insert(produced.end(), buf.begin(), buf.end());
    }
    return std::vector<int16_t>(produced.begin() + latency * channels,
                                produced.begin() + (latency + frames) * channels);
}

// The position in the table is the code that TavroRecordConfigAll receives: 48000 gives 0, 44100
// gives 1, 8000 gives 6. A rate outside the table gives -1, so new test cases must use listed
// rates.
int rateCodeOf(int rate) {
    static const int kRates[7] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};
    for (int c = 0; c < 7; ++c)
        if (kRates[c] == rate) return c;
    return -1;
}

// Holds what a test compares after the run: the samples given to the tool, the audio read back,
// and the printed text with the latency line.
struct StageRun {
    std::vector<int16_t> signal;
    Audio out;
    std::string stdoutText;
};

// Runs the tool on a generated file and loads the results into memory, so callers need nothing
// from the scratch directory, which is local to this call. The checks are EXPECT because ASSERT
// macros cannot be used in a function that returns a value; a failed run therefore still returns
// to the caller.
StageRun runStage(const std::string &name, int rate, int channels, const std::vector<std::string> &extra = {}) {
    StageRun s;
    ScratchDir dir;
    s.signal = testSignal(rate, channels, 1.2, 40u + rate);
    writeAudio(dir.file("in.wav"), rate, channels, s.signal);
    std::vector<std::string> a{"stage", name, dir.file("in.wav"), dir.file("out.wav")};
    a.insert(a.end(), extra.begin(), extra.end());
    const RunResult r = runTool(a);
    EXPECT_EQ(r.status, 0) << r.err;
    s.stdoutText = r.out;
    s.out = readAudio(dir.file("out.wav"));
    EXPECT_EQ(s.out.rate, rate);
    EXPECT_EQ(s.out.channels, channels);
    EXPECT_EQ(s.out.samples.size(), s.signal.size());
    // The tool may leave only the output file beside the input, so a leftover temporary file fails
    // here.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
    return s;
}

TEST(ToolStage, RecordStandardAndInterviewEqualTheRecordStage) {
    struct C {
        const char *name;
        bool interview;
        int rate, channels;
    };
    const C cases[] = {{"record", false, 48000, 2}, {"record", false, 8000, 1}, {"record-interview", true, 44100, 2},
                       {"record-interview", true, 16000, 1}};
    for (const C &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rate));
        const StageRun s = runStage(c.name, c.rate, c.channels);
        // The frame is both the block size and the latency of this stage: 256 pairs at 8000 Hz,
        // 512 at the other rates tested.
        const int frame = c.rate == 8000 ? 256 : 512;
        EXPECT_NE(s.stdoutText.find("latency " + std::to_string(frame) + " pairs"), std::string::npos);
        // TavroRecordstr is shared by all the cases, so it is initialised for each one before its
        // first block. Configuration is repeated per block, since it also hands over the buffer.
        TavroRecordInit(&TavroRecordstr);
        const std::vector<int16_t> direct = driveBlocks(s.signal, c.channels, frame, frame, [&](int16_t *b) {
            TavroRecordConfigAll(&TavroRecordstr, b, b, static_cast<int16_t>(rateCodeOf(c.rate)),
                                 static_cast<int16_t>(2 * frame), static_cast<int16_t>(c.channels), 200, 6, 0);
            if (c.interview) TavroRecordExeForInterview(&TavroRecordstr, 1);
            else TavroRecordExe(&TavroRecordstr, 1);
        });
        EXPECT_EQ(s.out.samples, direct);
        // Without this, a tool and a direct call that both passed the audio through would compare
        // equal.
        EXPECT_NE(s.out.samples, s.signal);  // the stage does change the level
    }
}

TEST(ToolStage, MbcEqualsTheCompressor) {
    const struct {
        int rate, channels, level;
    } cases[] = {{48000, 2, 2}, {22050, 1, 4}, {8000, 2, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        const StageRun s = runStage("mbc", c.rate, c.channels, {"--ns-level", std::to_string(c.level)});
        MBCInit(&mbcParam, c.rate, c.channels);
        setNSLevel(&mbcParam, c.level);
        // The latency is not a whole block here. For 57600 pairs the drive needs 57984, runs 114
        // blocks and cuts 384 pairs from each end. The 512 given to MBCExe must match the block
        // length given to driveBlocks.
        const std::vector<int16_t> direct =
            driveBlocks(s.signal, c.channels, 512, 384, [&](int16_t *b) { MBCExe(&mbcParam, 512, b); });
        EXPECT_EQ(s.out.samples, direct);
    }
}

TEST(ToolStage, WindEqualsTheWindObjectAndNeedsStereo) {
    // The latency falls with the rate, while the blocks fed below stay at 512 pairs.
    const struct {
        int rate, latency;
    } cases[] = {{48000, 512}, {24000, 256}, {8000, 128}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        const StageRun s = runStage("wind", c.rate, 2);
        EXPECT_NE(s.stdoutText.find("latency " + std::to_string(c.latency) + " pairs"), std::string::npos);
        void *h = Velmira_WindNR_Init(c.rate, 1);
        const std::vector<int16_t> direct = driveBlocks(s.signal, 2, 512, c.latency, [&](int16_t *b) {
            // The interleaved buffer of 1024 samples is viewed as 512 rows of left and right, with
            // input and output the same memory.
            Velmira_WindNR_Exe(h, reinterpret_cast<short (*)[2]>(b), reinterpret_cast<short (*)[2]>(b), 512);
        });
        Velmira_WindNR_Reset(h);
        EXPECT_EQ(s.out.samples, direct);
    }
    // A mono file must be refused with status 1 and a message, and no output file may be left
    // behind.
    ScratchDir dir;
    writeAudio(dir.file("mono.wav"), 48000, 1, testSignal(48000, 1, 0.2, 1u));
    const RunResult r = runTool({"stage", "wind", dir.file("mono.wav"), dir.file("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("needs a stereo file"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.file("out.wav")));
}

// Calibration alone with the example tuning file: the left microphone's
// 17-tap delay and biquad, and the right microphone's 33-tap FIR (both
// FIRs delay by 16 pairs).
TEST(ToolStage, CalibrationEqualsTheCalibrationStage) {
    const std::string tuning = sourceDir() + "/tools/examples/tuning-example.json";
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        const StageRun s = runStage("calibration", 48000, channels, {"--tuning", tuning});
        EXPECT_NE(s.stdoutText.find("latency 16 pairs"), std::string::npos) << s.stdoutText;
        // The filters the example file holds at 48 kHz, driven directly.
        const nlohmann::json j = nlohmann::json::parse(readFile(tuning));
        const auto &leftSet = j["calibration"]["left"]["biquads"][0]["sets"]["48000"];
        const auto &leftRow = j["calibration"]["left"]["fir"]["rows"]["48000"];
        const auto &rightRow = j["calibration"]["right"]["fir"]["rows"]["48000"];
        // The sizes are asserted before the loops below, because indexing a const JSON array past
        // its end is undefined.
        ASSERT_EQ(leftSet.size(), 5u);
        ASSERT_EQ(leftRow.size(), 17u);
        ASSERT_EQ(rightRow.size(), 33u);
        // Each table has seven rows, one per rate, and only row 0 is filled. That matches the rate
        // code 0 passed to MicCalibrationConfigAll, so running this at another rate would need
        // another row and code.
        std::vector<int16_t> firTable(7 * 33, 0), leftTable(7 * 17, 0);
        for (int i = 0; i < 33; ++i) firTable[static_cast<size_t>(i)] = rightRow[static_cast<size_t>(i)].get<int16_t>();
        for (int i = 0; i < 17; ++i) leftTable[static_cast<size_t>(i)] = leftRow[static_cast<size_t>(i)].get<int16_t>();
        int32_t bq[40] = {}, zero[40] = {};
        for (int i = 0; i < 5; ++i) bq[i] = leftSet[static_cast<size_t>(i)].get<int32_t>();
        int32_t words[40] = {};
        words[38] = 0;  // -5 dB + 5
        words[39] = 2;
        std::vector<int16_t> buf(static_cast<size_t>(512 * channels));
        MicCalibrationInit(&micCalibstr, 1, 17, leftTable.data(), 1, 33, firTable.data(), 1, bq, 0, zero, 0, zero, 0, zero,
                           0, zero, 0, words);
        const std::vector<int16_t> direct = driveBlocks(s.signal, channels, 512, 16, [&](int16_t *b) {
            MicCalibrationConfigAll(&micCalibstr, 0, 1024, static_cast<int16_t>(channels), b);
            MicCalibrationExe(&micCalibstr);
        });
        EXPECT_EQ(s.out.samples, direct);
        EXPECT_NE(s.out.samples, s.signal);
    }
}

TEST(ToolStage, LowVolumeAppliesTheGainStep) {
    const StageRun s = runStage("low-volume", 32000, 2, {"--low-volume-db", "-15"});
    // runStage only EXPECTs equal lengths, so this stops the test before the loop could index past
    // a shorter output.
    ASSERT_EQ(s.out.samples.size(), s.signal.size());
    // The factor 2914 / 16384 is about 0.178, or -15 dB. The shift rounds down, not towards zero:
    // 10000 becomes 1778 and -10000 becomes -1779.
    for (size_t i = 0; i < s.signal.size(); ++i)
        ASSERT_EQ(s.out.samples[i], static_cast<int16_t>((s.signal[i] * 2914) >> 14)) << "at " << i;
}

}  // namespace

namespace {

// Independent low-frequency noise on the two microphones, loud enough for
// the wind detector, over the speech-like test signal.
std::vector<int16_t> windy(int rate, double seconds) {
    std::vector<int16_t> x = testSignal(rate, 2, seconds, 77u);
    uint32_t seed = 12345u;
    double lp[2] = {0, 0};
    for (size_t i = 0; i < x.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the state give a value from -0.5 up to, but not including, 0.5.
        const double u = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
        // Samples are interleaved, so i % 2 keeps a separate filter state per channel; one shared
        // state would make the noise nearly the same on both.
        double &l = lp[i % 2];
        // One-pole low-pass with unity gain at DC; its corner is near 38 Hz at 48000 Hz and 13 Hz
        // at 16000 Hz.
        l = 0.995 * l + 0.005 * u;
        const double v = x[i] + 2.0e6 * l;
        // The filtered noise has an RMS of roughly 0.0145, which the factor 2.0e6 lifts to about
        // 29000, so peaks often exceed 16 bits. Clamping must come before the cast, as converting
        // an out-of-range double is undefined.
        x[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
    }
    return x;
}

// --block changes the host block only: every stage that takes it gives the
// same output with an odd block length as with its own 512 pairs.
TEST(ToolStage, HostBlockLengthChangesNoOutput) {
    const std::string tuning = sourceDir() + "/tools/examples/tuning-example.json";
    const struct {
        const char *stage;
        int rate, channels;
        std::vector<std::string> extra;
    } cases[] = {
        {"calibration", 48000, 2, {"--tuning", tuning}}, {"calibration", 16000, 1, {"--tuning", tuning}},
        {"wind", 48000, 2, {}},                          {"wind", 16000, 2, {}},
        {"mbc", 48000, 2, {"--ns-level", "3"}},          {"mbc", 16000, 1, {"--ns-level", "4"}},
        {"low-volume", 48000, 2, {"--low-volume-db", "-7"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(c.rate));
        ScratchDir dir;
        // windy always produces two channels, so mono cases take the plain test signal.
        const std::vector<int16_t> in =
            c.channels == 2 ? windy(c.rate, 2.5) : testSignal(c.rate, c.channels, 1.2, 5u);
        writeAudio(dir.file("in.wav"), c.rate, c.channels, in);
        std::vector<Audio> outs;
        // The empty string means that --block is left out, giving the default of 512. 97 does not
        // divide 512 (five blocks leave 27 pairs), so host blocks straddle the stage's own block
        // boundaries.
        for (const char *block : {"", "97"}) {
            std::vector<std::string> a{"stage", c.stage, dir.file("in.wav"), dir.file("out.wav")};
            a.insert(a.end(), c.extra.begin(), c.extra.end());
            if (*block) a.insert(a.end(), {"--block", block});
            const RunResult r = runTool(a);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(std::string("block ") + (*block ? block : "512") + " pairs"), std::string::npos)
                << r.out;
            // Both runs write the same out.wav, so each result is read before the next run
            // replaces it.
            outs.push_back(readAudio(dir.file("out.wav")));
        }
        EXPECT_EQ(outs[1].samples, outs[0].samples);
        EXPECT_NE(outs[0].samples, in);  // the stage did something
    }
}

}  // namespace
