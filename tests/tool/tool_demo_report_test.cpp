// `tavrorec demo` and the report: every file written, the figure a real PNG
// drawn without a display, the summary and trace consistent with the run,
// the wind inspection changing no output, and a clear warning (with the
// summary still written) when matplotlib is missing.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report_summary.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;
using nlohmann::json;

bool isPng(const std::string &path) {
    const std::string d = readFile(path);
    return d.size() > 10000 && d.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

TEST(ToolDemo, WritesTheSceneTheEnhancedRecordingAndTheReport) {
    ScratchDir dir;
    const std::string out = dir.file("demo");
    const RunResult r = runTool({"demo", "--out", out}, {"DISPLAY="});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("tavrorec:"), std::string::npos) << r.err;  // no warning, no error
    EXPECT_NE(r.out.find("demo results in " + out), std::string::npos) << r.out;

    const Audio scene = readAudio(out + "/scene.wav"), enhanced = readAudio(out + "/enhanced.wav");
    EXPECT_EQ(scene.rate, 48000);
    EXPECT_EQ(scene.channels, 2);
    EXPECT_EQ(scene.frames(), 20 * 48000);
    EXPECT_EQ(enhanced.rate, 48000);
    EXPECT_EQ(enhanced.channels, 2);
    EXPECT_EQ(enhanced.frames(), scene.frames());
    EXPECT_NE(enhanced.samples, scene.samples);
    EXPECT_TRUE(isPng(out + "/report.png"));

    // The scene: a digital-silence gap, wind independent between the
    // microphones (left and right differ), coherent speech elsewhere.
    const json summary = json::parse(readFile(out + "/summary.json"));
    bool gap = false, windSeg = false;
    for (const auto &seg : summary["scene"]) {
        if (seg["label"] == "digital silence") {
            gap = true;
            for (int64_t i = static_cast<int64_t>(seg["start"].get<double>() * 48000);
                 i < static_cast<int64_t>(seg["end"].get<double>() * 48000); ++i) {
                ASSERT_EQ(scene.samples[static_cast<size_t>(2 * i)], 0);
                ASSERT_EQ(scene.samples[static_cast<size_t>(2 * i + 1)], 0);
            }
        }
        windSeg = windSeg || seg["label"] == "strong wind";
    }
    EXPECT_TRUE(gap);
    EXPECT_TRUE(windSeg);
    EXPECT_EQ(summary["settings"]["chain"], "standard");
    EXPECT_EQ(summary["settings"]["wind"], true);
    EXPECT_EQ(summary["settings"]["ns_level"], 2);
    EXPECT_EQ(summary["latency"]["pairs"], 1920);
    EXPECT_EQ(summary["input"]["frames"], 960000);
    EXPECT_EQ(summary["output"]["frames"], 960000);
    EXPECT_EQ(summary["report"]["figure"], "report.png");
    // Audio time over processing time, as the README defines it.
    const double seconds = summary["processing"]["seconds"].get<double>();
    ASSERT_GT(seconds, 0.0);
    EXPECT_NEAR(summary["processing"]["real_time_factor"].get<double>(), 20.0 / seconds, 0.05 + 0.01 * 20.0 / seconds);

    // The trace: wind is detected and suppressed during the windy passage
    // (9 to 12 s) and not in the first seconds of speech.
    const json trace = json::parse(readFile(out + "/trace.json"));
    ASSERT_TRUE(trace["wind"]["available"].get<bool>());
    const auto &t = trace["wind"]["time_s"];
    const auto &dec = trace["wind"]["decision"];
    const auto &state = trace["wind"]["transition_state"];
    int windFrames = 0, processedFrames = 0, earlyWind = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const double s = t[i].get<double>();
        if (s > 9.5 && s < 12.0) {
            windFrames += dec[i] == 0;
            processedFrames += state[i] == 3;
        }
        if (s < 8.0) earlyWind += dec[i] == 0 || state[i] != 0;
    }
    EXPECT_GT(windFrames, 200);
    EXPECT_GT(processedFrames, 200);
    EXPECT_EQ(earlyWind, 0);
    EXPECT_EQ(trace["input_rms_dbfs"].size(), 2000u);
    EXPECT_EQ(trace["output_rms_dbfs"].size(), 2000u);
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"enhanced.wav", "report.png", "scene.wav", "summary.json",
                                                      "trace.json"}));
}

// process --report DIR: the report's files, and the output identical to a
// run without the report (the wind inspection is read-only).
TEST(ToolReport, ProcessReportChangesNoOutput) {
    ScratchDir dir;
    const std::vector<int16_t> signal = testSignal(48000, 2, 2.0, 8u);
    writeAudio(dir.file("in.wav"), 48000, 2, signal);
    const RunResult plain = runTool({"process", dir.file("in.wav"), dir.file("plain.wav"), "--ns-level", "2"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult rep = runTool({"process", dir.file("in.wav"), dir.file("reported.wav"), "--ns-level", "2",
                                   "--report", dir.file("rep")});
    ASSERT_EQ(rep.status, 0) << rep.err;
    EXPECT_EQ(readAudio(dir.file("plain.wav")).samples, readAudio(dir.file("reported.wav")).samples);
    EXPECT_TRUE(isPng(dir.file("rep/report.png")));
    const json summary = json::parse(readFile(dir.file("rep/summary.json")));
    EXPECT_EQ(summary["command"], "process");
    EXPECT_EQ(summary["input"]["channels"], 2);
    EXPECT_EQ(summary["latency"]["compensated"], true);
    const json trace = json::parse(readFile(dir.file("rep/trace.json")));
    // One wind sample per processed frame (2 s of input plus the flush).
    EXPECT_GE(trace["wind"]["time_s"].size(), static_cast<size_t>(2 * 48000 / 512));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "plain.wav", "rep", "reported.wav"}));
    EXPECT_EQ(listDir(dir.file("rep")), (std::vector<std::string>{"report.png", "summary.json", "trace.json"}));
}

// At 8 kHz the chain skips calibration: the report draws no filter and says
// why, and the spectrograms reach the end of the recording although their
// last transforms would run past it.
TEST(ToolReport, EightKilohertzReportDrawsNoCalibrationAndFullSpectrograms) {
    ScratchDir dir;
    writeAudio(dir.file("in.wav"), 8000, 2, testSignal(8000, 2, 2.0, 5u));
    const RunResult r = runTool({"process", dir.file("in.wav"), dir.file("o.wav"), "--tuning",
                                 sourceDir() + "/tools/examples/tuning-example.json", "--report", dir.file("rep")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isPng(dir.file("rep/report.png")));
    const json trace = json::parse(readFile(dir.file("rep/trace.json")));
    EXPECT_TRUE(trace["calibration"].is_null());
    EXPECT_EQ(trace["calibration_note"], "calibration is skipped at 8 kHz");
    EXPECT_DOUBLE_EQ(trace["duration_s"].get<double>(), 2.0);
    const json &sp = trace["spectrogram"];
    EXPECT_LT(sp["columns_in"].get<double>() * sp["column_seconds"].get<double>(), 1.96);
    EXPECT_DOUBLE_EQ(sp["end_s"].get<double>(), 2.0);
    const json summary = json::parse(readFile(dir.file("rep/summary.json")));
    EXPECT_NE(summary["settings"]["ran"].get<std::string>().find("calibration skipped at 8 kHz"), std::string::npos);
    // At 48 kHz the same tuning's filters are drawn.
    writeAudio(dir.file("in48.wav"), 48000, 2, testSignal(48000, 2, 0.5, 5u));
    ASSERT_EQ(runTool({"process", dir.file("in48.wav"), dir.file("o48.wav"), "--tuning",
                       sourceDir() + "/tools/examples/tuning-example.json", "--report", dir.file("rep48")})
                  .status,
              0);
    const json trace48 = json::parse(readFile(dir.file("rep48/trace.json")));
    EXPECT_EQ(trace48["calibration"]["mics"].size(), 2u);
    EXPECT_FALSE(trace48.contains("calibration_note"));
}

// The inspection path in the host loop: reading the wind state after every
// block leaves the chain's output bit for bit as it is.
TEST(ToolReport, WindInspectionChangesNothingInTheChain) {
    const std::vector<int16_t> signal = testSignal(48000, 2, 3.0, 31u);
    // Strong independent low-frequency noise in the second half, so that the
    // detector and the transition move while they are inspected.
    std::vector<int16_t> windy = signal;
    uint32_t a = 1, b = 2;
    int32_t la = 0, lb = 0;
    for (size_t i = windy.size() / 2; i + 1 < windy.size(); i += 2) {
        a = a * 1664525u + 1013904223u;
        b = b * 22695477u + 1u;
        la += ((static_cast<int32_t>(a >> 16) - 32768) - la) / 64;
        lb += ((static_cast<int32_t>(b >> 16) - 32768) - lb) / 64;
        windy[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, windy[i] + 8 * la)));
        windy[i + 1] = static_cast<int16_t>(std::max(-32768, std::min(32767, windy[i + 1] + 8 * lb)));
    }
    const int latency = 1920;
    const std::vector<int16_t> quiet = driveChain(windy, 48000, 2, Chain::Standard, 2, true, 480, 0, latency);
    std::vector<tavrorec_tool::WindSnapshot> seen;
    const std::vector<int16_t> looked = driveChain(windy, 48000, 2, Chain::Standard, 2, true, 480, 0, latency, &seen);
    EXPECT_EQ(quiet, looked);
    // The inspection saw the detector and the transition move: no wind in
    // the first half, wind and fully processed output in the second.
    ASSERT_FALSE(seen.empty());
    int early = 0, wind = 0, processed = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        const bool firstHalf = i < seen.size() * 4 / 10;
        early += firstHalf && (seen[i].decision == 0 || seen[i].transitionState != 0);
        wind += !firstHalf && seen[i].decision == 0;
        processed += !firstHalf && seen[i].transitionState == 3;
    }
    EXPECT_EQ(early, 0);
    EXPECT_GT(wind, 20);
    EXPECT_GT(processed, 20);
}

// Without matplotlib the figure is not drawn: one clear warning, the audio
// and the summary are still written, no partial file is left.
TEST(ToolReport, MissingMatplotlibIsReportedClearly) {
    ScratchDir dir;
    // An interpreter on which importing matplotlib fails.
    const std::string fake = dir.file("python-without-matplotlib");
    {
        FILE *f = std::fopen(fake.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("#!/bin/sh\nexec /usr/bin/python3 -c 'import sys; sys.modules[\"matplotlib\"] = None; "
                   "sys.argv = sys.argv[1:]; exec(compile(open(sys.argv[0]).read(), sys.argv[0], \"exec\"))' \"$@\"\n",
                   f);
        std::fclose(f);
        chmod(fake.c_str(), 0755);
    }
    writeAudio(dir.file("in.wav"), 16000, 1, testSignal(16000, 1, 0.5, 4u));
    const RunResult r = runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--report", dir.file("rep")},
                                {"TAVROREC_PYTHON=" + fake});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: report figure not drawn"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("python3-matplotlib"), std::string::npos) << r.err;
    EXPECT_TRUE(fileExists(dir.file("out.wav")));
    const json summary = json::parse(readFile(dir.file("rep/summary.json")));
    EXPECT_TRUE(summary["report"]["figure"].is_null());
    EXPECT_EQ(listDir(dir.file("rep")), (std::vector<std::string>{"summary.json", "trace.json"}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav", "python-without-matplotlib", "rep"}));
}

// The report's series stay within their capacity whatever the number of
// items, each point merging a power-of-two span of consecutive items, none
// lost or counted twice.
TEST(ToolReport, BucketsStayBoundedAndKeepEveryItem) {
    struct Sum {
        int64_t first = -1, last = -1, count = 0, total = 0;
        void merge(const Sum &o) {
            EXPECT_EQ(o.first, last + 1);  // consecutive items only
            last = o.last;
            count += o.count;
            total += o.total;
        }
    };
    for (int64_t items : {0, 1, 7, 8, 9, 100, 1000, 12345}) {
        SCOPED_TRACE(items);
        tavrorec_tool::Buckets<Sum> b(8);
        for (int64_t i = 0; i < items; ++i) b.add(Sum{i, i, 1, i});
        const auto pts = b.points();
        EXPECT_LE(pts.size(), 8u);
        int64_t count = 0, total = 0, next = 0;
        for (size_t k = 0; k < pts.size(); ++k) {
            EXPECT_EQ(pts[k].first, next);
            if (k + 1 < pts.size()) {
                EXPECT_EQ(pts[k].count, b.span());
            }
            next = pts[k].last + 1;
            count += pts[k].count;
            total += pts[k].total;
        }
        EXPECT_EQ(count, items);
        EXPECT_EQ(total, items * (items - 1) / 2);
    }
}

// A recording longer than the trace's capacity (60 s of 10 ms windows at
// 8 kHz) is summarised: fewer points, each spanning two windows, the mean
// level of a steady signal unchanged.
TEST(ToolReport, LongRecordingsAreSummarised) {
    ScratchDir dir;
    std::vector<int16_t> tone(8000 * 60);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(std::lround(8192 * std::sin(i * 0.3)));
    writeAudio(dir.file("in.wav"), 8000, 1, tone);
    const RunResult r = runTool({"process", dir.file("in.wav"), dir.file("out.wav"), "--chain", "low-volume",
                                 "--low-volume-db", "0", "--report", dir.file("rep")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json trace = json::parse(readFile(dir.file("rep/trace.json")));
    EXPECT_EQ(trace["point_windows"], 2);
    EXPECT_EQ(trace["input_rms_dbfs"].size(), 3000u);
    for (const auto &v : trace["input_rms_dbfs"]) ASSERT_NEAR(v.get<double>(), -15.05, 0.15);
    EXPECT_LE(trace["spectrogram"]["columns_in"].get<int>(), 1024);
    const json summary = json::parse(readFile(dir.file("rep/summary.json")));
    EXPECT_EQ(summary["output"]["full_scale_samples"], 0);
    EXPECT_EQ(summary["output"]["format"], "WAV (Microsoft), Signed 16 bit PCM");
}

// Every field of summary.json is documented in the README's table, as
// `group.field` or as `.field` after its group (a chain's summary with wind
// noise reduction and a stage's summary between them hold every field).
TEST(ToolReport, EverySummaryFieldIsDocumented) {
    const std::string readme = readFile(sourceDir() + "/README.md");
    ASSERT_FALSE(readme.empty());
    ScratchDir dir;
    writeAudio(dir.file("in.wav"), 16000, 1, testSignal(16000, 1, 0.3, 3u));
    writeAudio(dir.file("in48.wav"), 48000, 2, testSignal(48000, 2, 0.5, 3u));
    ASSERT_EQ(runTool({"process", dir.file("in48.wav"), dir.file("o.wav"), "--report", dir.file("ch")}).status, 0);
    ASSERT_EQ(runTool({"stage", "mbc", dir.file("in.wav"), dir.file("o.wav"), "--report", dir.file("st")}).status, 0);
    for (const char *summary : {"ch/summary.json", "st/summary.json"}) {
        const json s = json::parse(readFile(dir.file(summary)));
        for (auto it = s.begin(); it != s.end(); ++it) {
            SCOPED_TRACE(it.key());
            EXPECT_NE(readme.find("`" + it.key()), std::string::npos);
            if (!it.value().is_object() || it.key() == "scene") continue;
            for (auto leaf = it.value().begin(); leaf != it.value().end(); ++leaf) {
                if (it.key() == "latency" && leaf.key() != "parts" && it.value()["parts"].contains(leaf.key()))
                    continue;
                EXPECT_TRUE(readme.find("`" + it.key() + "." + leaf.key() + "`") != std::string::npos ||
                            readme.find("`." + leaf.key() + "`") != std::string::npos)
                    << it.key() << "." << leaf.key() << " is not in the README";
            }
        }
    }
}

}  // namespace

