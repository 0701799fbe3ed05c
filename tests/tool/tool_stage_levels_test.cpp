// The level after each stage of the chain (report and --verbose): taken from
// the real chain's stages, aligned with the input, so that the input row is
// the report's input curve, the last stage's row is its output curve, and a
// stage that changes nothing has the row of the one before.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

using namespace tooltest;
using nlohmann::json;

// White noise at `noiseDbfs` RMS with 400 Hz tone bursts at -20 dBFS in the
// second half of every second (deterministic).
std::vector<int16_t> speechOverNoise(int rate, int channels, double seconds, double noiseDbfs) {
    std::vector<int16_t> x;
    uint32_t state = 12345u;
    const double noise = 32768.0 * std::pow(10.0, noiseDbfs / 20.0) * std::sqrt(3.0);
    const int64_t n = static_cast<int64_t>(seconds * rate);
    for (int64_t i = 0; i < n; ++i) {
        const bool burst = (i % rate) >= rate / 2;
        const double tone = burst ? 32768.0 * 0.1 * std::sqrt(2.0) * std::sin(2 * M_PI * 400.0 * i / rate) : 0.0;
        for (int c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;
            const double u = (state >> 8) / 8388608.0 - 1.0;  // -1..1
            x.push_back(static_cast<int16_t>(std::lround(tone + noise * u)));
        }
    }
    return x;
}

std::vector<std::string> names(const json &rows) {
    std::vector<std::string> v;
    for (const auto &r : rows) v.push_back(r["stage"].get<std::string>());
    return v;
}

// Rows per chain and rate; the first row is the report's input curve and the
// last the output curve, point by point (any misaligned stage delay would
// shift them), and the whole-run figures agree with the summary's.
TEST(ToolStageLevels, RowsAreTheChainsStagesAlignedWithInputAndOutput) {
    const std::string example = sourceDir() + "/tools/examples/tuning-example.json";
    const struct {
        int rate, channels;
        std::vector<std::string> options;
        std::vector<std::string> rows;
    } cases[] = {
        {48000, 2, {"--ns-level", "2", "--tuning", example},
         {"input", "calibration", "wind noise reduction", "record stage", "multiband compressor"}},
        {48000, 1, {"--ns-level", "3"},
         {"input", "calibration", "wind noise reduction", "record stage", "multiband compressor"}},
        {48000, 2, {"--wind", "off", "--block", "333"}, {"input", "calibration", "record stage"}},
        {44100, 2, {"--ns-level", "4", "--tuning", example},
         {"input", "calibration", "record stage", "multiband compressor"}},
        {16000, 1, {"--chain", "interview", "--tuning", example}, {"input", "calibration", "record stage"}},
        {8000, 2, {"--ns-level", "1"}, {"input", "record stage", "multiband compressor"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + c.options[0] + " " +
                     c.options[1]);
        ScratchDir dir;
        writeAudio(dir.file("in.wav"), c.rate, c.channels, speechOverNoise(c.rate, c.channels, 3.0, -45.0));
        std::vector<std::string> args{"process", dir.file("in.wav"), dir.file("out.wav"), "--report", dir.file("r")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json trace = json::parse(readFile(dir.file("r/trace.json")));
        const json summary = json::parse(readFile(dir.file("r/summary.json")));
        const json &rows = trace["stages"]["rows"];
        ASSERT_EQ(names(rows), c.rows);
        EXPECT_EQ(names(summary["stages"]), c.rows);
        EXPECT_EQ(trace["stages"]["point_windows"], trace["point_windows"]);
        EXPECT_EQ(rows.front()["level_dbfs"], trace["input_rms_dbfs"]);
        EXPECT_EQ(rows.back()["level_dbfs"], trace["output_rms_dbfs"]);
        EXPECT_NEAR(summary["stages"].back()["rms_dbfs"].get<double>(), summary["output"]["rms_dbfs"].get<double>(),
                    0.011);
        EXPECT_NEAR(summary["stages"].front()["rms_dbfs"].get<double>(), summary["input"]["rms_dbfs"].get<double>(),
                    0.011);
        // Each change is the difference of the rows.
        for (size_t i = 1; i < summary["stages"].size(); ++i) {
            const json &a = summary["stages"][i - 1], &b = summary["stages"][i];
            EXPECT_NEAR(b["rms_change_db"].get<double>(), b["rms_dbfs"].get<double>() - a["rms_dbfs"].get<double>(),
                        0.011);
            EXPECT_NEAR(b["quiet_change_db"].get<double>(),
                        b["quiet_dbfs"].get<double>() - a["quiet_dbfs"].get<double>(), 0.011);
        }
    }
}

// Without filters calibration passes the audio as it is, and so does wind
// noise reduction when it detects nothing: their rows are the input's.
TEST(ToolStageLevels, AStageThatChangesNothingHasTheRowBefore) {
    ScratchDir dir;
    writeAudio(dir.file("in.wav"), 48000, 2, speechOverNoise(48000, 2, 2.0, -50.0));
    ASSERT_EQ(runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--report", dir.file("r")}).status, 0);
    const json rows = json::parse(readFile(dir.file("r/trace.json")))["stages"]["rows"];
    ASSERT_EQ(names(rows), (std::vector<std::string>{"input", "calibration", "wind noise reduction", "record stage"}));
    EXPECT_EQ(rows[1]["level_dbfs"], rows[0]["level_dbfs"]);
    EXPECT_EQ(rows[2]["level_dbfs"], rows[0]["level_dbfs"]);
    EXPECT_NE(rows[3]["level_dbfs"], rows[0]["level_dbfs"]);
}

// Speech over noise at -45 dBFS: the record stage's make-up gain raises the
// noise by more than 10 dB before the suppressor sees it, so the noise the
// compressor works on is the raised one (the README's tuning section). The
// verbose line gives the same figures.
TEST(ToolStageLevels, TheRecordStageRaisesTheNoiseBeforeTheSuppressor) {
    ScratchDir dir;
    writeAudio(dir.file("in.wav"), 48000, 2, speechOverNoise(48000, 2, 6.0, -45.0));
    const RunResult r = runTool(
        {"process", dir.file("in.wav"), dir.file("out.wav"), "--ns-level", "4", "--report", dir.file("r"), "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json stages = json::parse(readFile(dir.file("r/summary.json")))["stages"];
    ASSERT_EQ(stages.size(), 5u);
    EXPECT_NEAR(stages[0]["quiet_dbfs"].get<double>(), -45.0, 1.0);
    EXPECT_GT(stages[3]["quiet_change_db"].get<double>(), 10.0);  // record stage
    EXPECT_GT(stages[4]["quiet_dbfs"].get<double>(), stages[0]["quiet_dbfs"].get<double>() + 6.0);
    // The compressor alone lowers that noise (at its input level) by more
    // than it lowers the raised noise in the chain.
    std::vector<int16_t> noise;
    {
        const std::vector<int16_t> x = speechOverNoise(48000, 2, 12.0, -45.0);
        for (size_t i = 0; i < x.size(); ++i)
            if ((i / 2) % 48000 < 24000) noise.push_back(x[i]);  // the noise-only halves
    }
    writeAudio(dir.file("noise.wav"), 48000, 2, noise);
    ASSERT_EQ(runTool({"stage", "mbc", dir.file("noise.wav"), dir.file("mbc.wav"), "--ns-level", "4", "--report",
                       dir.file("m")})
                  .status,
              0);
    const json alone = json::parse(readFile(dir.file("m/summary.json")));
    const double aloneChange = alone["output"]["rms_dbfs"].get<double>() - alone["input"]["rms_dbfs"].get<double>();
    EXPECT_LT(aloneChange, -1.0);
    EXPECT_LT(aloneChange, stages[4]["quiet_change_db"].get<double>());
    char line[256];
    std::snprintf(line, sizeof line, "tavrorec: level after each stage (RMS / quiet): input %.1f / %.1f dBFS, ",
                  stages[0]["rms_dbfs"].get<double>(), stages[0]["quiet_dbfs"].get<double>());
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", multiband compressor "), std::string::npos) << r.out;
}

}  // namespace
