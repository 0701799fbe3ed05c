// The report of a run: level envelopes, the level map (output against input
// level), spectrograms before and after, the wind detector's decision and
// the smooth-transition state over time, the overall gain and where the
// output reaches full scale, gathered while the recording is processed in
// summaries of bounded size (whatever the recording's duration); written as
// a machine-readable summary (JSON), a trace (JSON) and a figure (PNG) drawn
// by a small matplotlib script.
#ifndef TAVROREC_TOOL_REPORT_H
#define TAVROREC_TOOL_REPORT_H

#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "processing.h"
#include "report_summary.h"
#include "wind_probe.h"

namespace tavrorec_tool {

class ReportCollector final : public Observer {
public:
    // procFrame: pairs per processing frame of the chain; inspectWind: read
    // the chain's wind noise reduction state after every processed frame.
    ReportCollector(int rate, int channels, int procFrame, bool inspectWind);

    void onInput(const int16_t *frames, int64_t count) override;
    void onOutput(const int16_t *frames, int64_t count) override;
    void afterBlock(int64_t pairsFed) override;

    // Level figures of up to `span` consecutive 10 ms windows: mean powers
    // and the extremes of the windows' levels, the gain (output level minus
    // input level, where the input is above -80 dBFS), full-scale samples.
    struct LevelPoint {
        double inPower = 0, outPower = 0;  // summed mean squares (full scale = 1)
        double inMin = INFINITY, inMax = -INFINITY, outMin = INFINITY, outMax = -INFINITY;  // dBFS
        double gainSum = 0, gainMin = INFINITY, gainMax = -INFINITY;
        int64_t windows = 0, gainWindows = 0, fullScale = 0;
        void merge(const LevelPoint &o);
    };
    // The wind state over up to `span` consecutive processing frames.
    struct WindPoint {
        double endTime = 0;  // seconds of input processed by the wind stage
        int64_t frames = 0, windFrames = 0, weakFrames = 0, activeFrames = 0;
        int decisions[6] = {0, 0, 0, 0, 0, 0};
        int stateMin = 99, stateMax = -1, strengthMax = 0;
        double levelSum = 0;
        void merge(const WindPoint &o);
        int decision() const;  // the most frequent decision
    };

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int procFrame() const { return procFrame_; }
    int windowPairs() const { return window_; }
    const Buckets<LevelPoint> &levels() const { return levels_; }
    const Buckets<WindPoint> &wind() const { return wind_; }
    bool windSeen() const { return windTotal_.frames > 0; }
    const WindPoint &windTotal() const { return windTotal_; }
    const SpectrumSummary &spectrumIn() const { return specIn_; }
    const SpectrumSummary &spectrumOut() const { return specOut_; }
    // Counts of windows per (input level, output level) cell of kMapStepDb
    // from kMapLowDb to 0 dBFS, [input cell][output cell].
    static constexpr int kMapLowDb = -100, kMapCells = 100;
    const std::vector<int64_t> &levelMap() const { return map_; }
    int64_t fullScaleSamples() const { return fullScale_; }

private:
    struct Window {
        double sum = 0;
        int64_t count = 0;
        int64_t fullScale = 0;
    };
    void addWindows(Window &w, const int16_t *frames, int64_t count, bool output);
    void pair(double inMs, double outMs, int64_t fullScale);
    int rate_, channels_, procFrame_, window_;
    bool inspectWind_;
    int64_t framesSeen_ = 0;
    Window in_, out_;
    std::deque<double> pendingIn_;  // input windows not yet paired with their output window
    Buckets<LevelPoint> levels_;
    Buckets<WindPoint> wind_;
    WindPoint windTotal_;
    SpectrumSummary specIn_, specOut_;
    std::vector<int16_t> mid_;
    std::vector<int64_t> map_;
    int64_t fullScale_ = 0;
};

struct ReportInfo {
    std::string command;          // "process", "stage" or "demo"
    std::string inputPath, outputPath;
    AudioInfo input;
    std::string outputFormat;     // libsndfile's name of the output's format
    std::string settingsText;
    nlohmann::json settings;      // the settings as fields
    nlohmann::json extra;         // more top-level fields (for example the demo scene)
    nlohmann::json calibration;   // calibrationResponses(), or null
    std::string calibrationNote;  // why no calibration filter is drawn, when not for the usual reasons
    nlohmann::json stages;        // StageLevels::summaryJson(), or null (not a chain)
    nlohmann::json stagesTrace;   // StageLevels::traceJson(), or null
    std::vector<std::string> warnings;  // every warning line of the run
    int delayFigure = -1;
};

// The outcome of drawing the figure.
struct FigureResult {
    std::string path;     // DIR/report.png, or empty when not drawn
    std::string note;     // why it was not drawn (Python, numpy or matplotlib missing)
    std::string failure;  // the plotting script failed
};

// DIR/trace.json: the time series of the figure; returns where it can be
// read now (see writeTextFileAtomically).
std::string writeTrace(const std::string &dir, const ReportCollector &c, const RunResult &r, const ReportInfo &info);
// DIR/report.png from the trace and the spectrograms.
FigureResult drawFigure(const std::string &dir, const ReportCollector &c, const std::string &tracePath,
                        const ReportInfo &info);
// DIR/summary.json.
void writeSummary(const std::string &dir, const ReportCollector &c, const RunResult &r, const ReportInfo &info,
                  const FigureResult &figure);

// Writes DIR/summary.json, DIR/trace.json and DIR/report.png (each through a
// temporary file). Returns the path of the figure, or an empty string when the
// figure could not be drawn because Python, numpy or matplotlib is missing (a
// warning has been printed then). Throws ToolError on other failures.
std::string writeReport(const std::string &dir, const ReportCollector &c, const RunResult &r, const ReportInfo &info);

// Creates a directory and its parents; throws ToolError on failure.
void makeDirectories(const std::string &dir);

// JSON number, or null for a non-finite value.
nlohmann::json jsonNumber(double v, int decimals = 2);

}  // namespace tavrorec_tool

#endif
