// The report of a run: level envelopes, the wind detector's decision and the
// smooth-transition state over time, and the overall gain, gathered while the
// recording is processed; written as a machine-readable summary (JSON), a
// trace (JSON) and a figure (PNG) drawn by a small matplotlib script.
#ifndef TAVROREC_TOOL_REPORT_H
#define TAVROREC_TOOL_REPORT_H

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "processing.h"
#include "wind_probe.h"

namespace tavrorec_tool {

class ReportCollector final : public Observer {
public:
    // procFrame: pairs per processing frame of the chain; inspectWind: read
    // the chain's wind noise reduction state after every processed frame.
    ReportCollector(int rate, int channels, int procFrame, bool inspectWind);
    ~ReportCollector() override;

    void onInput(const int16_t *frames, int64_t count) override;
    void onOutput(const int16_t *frames, int64_t count) override;
    void afterBlock(int64_t pairsFed) override;

    struct Envelope {
        std::vector<double> rmsDb;  // per window, dBFS; -inf for silence
        double sum = 0;
        int64_t count = 0;
    };
    struct WindSample {
        double time;  // seconds of input processed by the wind stage
        WindSnapshot s;
    };

    int rate() const { return rate_; }
    int windowPairs() const { return window_; }
    const Envelope &input() const { return in_; }
    const Envelope &output() const { return out_; }
    const std::vector<WindSample> &wind() const { return wind_; }
    const std::string &inputSignalPath() const { return inPath_; }
    const std::string &outputSignalPath() const { return outPath_; }
    const std::string &tempDir() const { return dir_; }
    void closeSignals();

private:
    void addTo(Envelope &e, FILE *mix, const int16_t *frames, int64_t count);
    int rate_, channels_, procFrame_, window_;
    bool inspectWind_;
    int64_t framesSeen_ = 0;
    Envelope in_, out_;
    std::vector<WindSample> wind_;
    std::string dir_, inPath_, outPath_;
    FILE *inMix_ = nullptr;
    FILE *outMix_ = nullptr;
};

struct ReportInfo {
    std::string command;          // "process" or "demo"
    std::string inputPath, outputPath;
    AudioInfo input;
    std::string settingsText;
    nlohmann::json settings;      // the settings as fields
    nlohmann::json extra;         // more top-level fields (for example the demo scene)
    int delayFigure = -1;
};

// Writes DIR/summary.json, DIR/trace.json and DIR/report.png (each through a
// temporary file). Returns the path of the figure, or an empty string when the
// figure could not be drawn because Python, numpy or matplotlib is missing (a
// warning has been printed then). Throws ToolError on other failures.
std::string writeReport(const std::string &dir, ReportCollector &c, const RunResult &r, const ReportInfo &info);

// Creates a directory and its parents; throws ToolError on failure.
void makeDirectories(const std::string &dir);

// JSON number, or null for a non-finite value.
nlohmann::json jsonNumber(double v, int decimals = 2);

}  // namespace tavrorec_tool

#endif
