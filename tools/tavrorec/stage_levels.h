// The level after each stage of the chain, aligned with the input: every
// stage's output stream (seen through the stage tap) is advanced by the
// latency of the stages up to and including it and cut into the same 10 ms
// windows as the input, so window k of every row covers the same stretch of
// the recording. Per row: the RMS level over the run, the quiet level (the
// 10th percentile of the windows' levels: the noise floor in speech over
// noise) and the loud level (90th percentile), and the level over time in a
// bounded number of points (as the report's other curves).
#ifndef TAVROREC_TOOL_STAGE_LEVELS_H
#define TAVROREC_TOOL_STAGE_LEVELS_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "processing.h"
#include "report_summary.h"
#include "stage_tap.h"

namespace tavrorec_tool {

class StageLevels final : public StageSink, public Observer {
public:
    // latency: the chain's, whose parts give each stage's delay ("calibration
    // FIR", "wind noise reduction", "record stage", "multiband compressor";
    // re-framing delays no stage's frame against its input).
    StageLevels(int rate, int channels, const Latency &latency);

    void afterStage(TappedStage stage, const int16_t *stereo, int pairs) override;
    // The input row, and how far the input goes (windows past it, in the
    // flush, are not counted).
    void onInput(const int16_t *frames, int64_t count) override;
    void onOutput(const int16_t *, int64_t) override {}
    void afterBlock(int64_t) override {}

    struct Row {
        std::string name;   // "input", "calibration", "wind noise reduction", ...
        int64_t windows = 0;
        double rmsDbfs = 0, quietDbfs = 0, loudDbfs = 0;  // -inf for silence
        std::vector<double> pointsDbfs;                    // mean power per point, dBFS
    };
    // The input and every stage that ran, in the chain's order.
    std::vector<Row> rows() const;
    int64_t pointWindows() const;  // windows per point of pointsDbfs

    // summary.json's "stages" and trace.json's "stages".
    nlohmann::json summaryJson() const;
    nlohmann::json traceJson() const;
    // "input -23.4 / -44.8 dBFS, calibration -23.4 / -44.8, ..." (RMS / quiet).
    std::string text() const;

    // Histogram of window levels: cells of kCellDb from kLowDb (a cell below
    // for quieter windows and silence).
    static constexpr double kLowDb = -120.0, kCellDb = 0.25;
    static constexpr int kCells = 480;

private:
    struct Point {
        double power = 0;  // summed mean squares (full scale = 1)
        int64_t windows = 0;
        void merge(const Point &o) {
            power += o.power;
            windows += o.windows;
        }
    };
    struct Stream {
        std::string name;
        int64_t skip = 0;      // pairs of delay to drop first
        int64_t seen = 0;      // pairs after the delay
        double sum = 0;        // of the open window
        int64_t inWindow = 0;
        int64_t windows = 0;
        double power = 0;      // summed window mean squares
        std::vector<int64_t> cells;
        Buckets<Point> points;
        bool ran = false;
        explicit Stream(const std::string &n);
    };
    void add(Stream &s, const int16_t *frames, int64_t count, int stride, int first, int channels);
    static double percentile(const Stream &s, double p);
    int rate_, channels_, window_;
    int64_t inputPairs_ = 0;
    std::vector<Stream> streams_;  // [0] input, then one per TappedStage
};

}  // namespace tavrorec_tool

#endif
