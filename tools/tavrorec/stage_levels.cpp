#include "stage_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrorec_tool {

namespace {
constexpr size_t kPoints = 4096;
const char *const kStageRowNames[kTappedStages] = {"calibration", "wind noise reduction", "record stage",
                                                   "multiband compressor"};
double dbfs(double meanSquare) { return meanSquare > 0 ? 10.0 * std::log10(meanSquare) : -INFINITY; }
}  // namespace

StageLevels::Stream::Stream(const std::string &n) : name(n), cells(kCells + 1, 0), points(kPoints) {}

StageLevels::StageLevels(int rate, int channels, const Latency &latency)
    : rate_(rate), channels_(channels), window_(rate / 100) {
    streams_.emplace_back("input");
    streams_[0].ran = true;
    // Each stage's stream lags the input by the parts of the stages up to it.
    const char *const partOf[kTappedStages] = {"calibration FIR", "wind noise reduction", "record stage",
                                               "multiband compressor"};
    int64_t delay = 0;
    for (int s = 0; s < kTappedStages; ++s) {
        for (const Latency::Part &p : latency.parts)
            if (p.name == partOf[s]) delay += p.pairs;
        streams_.emplace_back(kStageRowNames[s]);
        streams_.back().skip = delay;
    }
}

// Windows of `window_` pairs over the channels counted: both of a stereo
// stream, the right one of a mono file's (the chain's mono output is its
// right channel). Only windows that end within the input are counted.
void StageLevels::add(Stream &s, const int16_t *frames, int64_t count, int stride, int first, int channels) {
    s.ran = true;
    int64_t i = 0;
    if (s.skip > 0) {
        const int64_t drop = std::min<int64_t>(s.skip, count);
        s.skip -= drop;
        i = drop;
    }
    for (; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = frames[i * stride + first + c];
            s.sum += v * v;
        }
        ++s.seen;
        if (++s.inWindow < window_) continue;
        const double ms = s.sum / (static_cast<double>(window_) * channels) / (32768.0 * 32768.0);
        s.sum = 0;
        s.inWindow = 0;
        if (s.seen > inputPairs_) continue;  // the flush after the input
        ++s.windows;
        s.power += ms;
        const double d = dbfs(ms);
        const int cell = std::isfinite(d) && d >= kLowDb
                             ? std::min(kCells, 1 + static_cast<int>(std::floor((d - kLowDb) / kCellDb)))
                             : 0;
        ++s.cells[static_cast<size_t>(cell)];
        s.points.add(Point{ms, 1});
    }
}

void StageLevels::onInput(const int16_t *frames, int64_t count) {
    inputPairs_ += count;
    // The input row as the chain's stages see it: both channels of a stereo
    // file (a mono file feeds both channels the same signal).
    add(streams_[0], frames, count, channels_, 0, channels_);
}

void StageLevels::afterStage(TappedStage stage, const int16_t *stereo, int pairs) {
    Stream &s = streams_[1 + static_cast<int>(stage)];
    if (channels_ == 2) add(s, stereo, pairs, 2, 0, 2);
    else add(s, stereo, pairs, 2, 1, 1);
}

// The level below which a share p of the windows lie (the upper edge of
// the cell that reaches it); -inf when they are silent.
double StageLevels::percentile(const Stream &s, double p) {
    if (s.windows == 0) return -INFINITY;
    const int64_t rank = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(p * s.windows)));
    int64_t n = 0;
    for (int c = 0; c <= kCells; ++c) {
        n += s.cells[static_cast<size_t>(c)];
        if (n >= rank) return c == 0 ? -INFINITY : kLowDb + c * kCellDb;
    }
    return 0.0;
}

std::vector<StageLevels::Row> StageLevels::rows() const {
    std::vector<Row> out;
    for (const Stream &s : streams_) {
        if (!s.ran) continue;
        Row r;
        r.name = s.name;
        r.windows = s.windows;
        r.rmsDbfs = s.windows ? dbfs(s.power / s.windows) : -INFINITY;
        r.quietDbfs = percentile(s, 0.1);
        r.loudDbfs = percentile(s, 0.9);
        for (const Point &p : s.points.points()) r.pointsDbfs.push_back(dbfs(p.power / p.windows));
        out.push_back(r);
    }
    return out;
}

int64_t StageLevels::pointWindows() const { return streams_[0].points.span(); }

namespace {
nlohmann::json number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return std::round(v * 100.0) / 100.0;
}
}  // namespace

nlohmann::json StageLevels::summaryJson() const {
    nlohmann::json a = nlohmann::json::array();
    const Row *before = nullptr;
    const std::vector<Row> all = rows();
    for (const Row &r : all) {
        nlohmann::json o = {{"stage", r.name}, {"rms_dbfs", number(r.rmsDbfs)}, {"quiet_dbfs", number(r.quietDbfs)},
                            {"loud_dbfs", number(r.loudDbfs)}};
        // The stage's own effect: the change from the row before.
        o["rms_change_db"] = before ? number(r.rmsDbfs - before->rmsDbfs) : nlohmann::json(nullptr);
        o["quiet_change_db"] = before ? number(r.quietDbfs - before->quietDbfs) : nlohmann::json(nullptr);
        before = &r;
        a.push_back(o);
    }
    return a;
}

nlohmann::json StageLevels::traceJson() const {
    nlohmann::json rowsJson = nlohmann::json::array();
    for (const Row &r : rows()) {
        nlohmann::json pts = nlohmann::json::array();
        for (double v : r.pointsDbfs) pts.push_back(number(v));
        rowsJson.push_back({{"stage", r.name}, {"rms_dbfs", number(r.rmsDbfs)}, {"quiet_dbfs", number(r.quietDbfs)},
                            {"loud_dbfs", number(r.loudDbfs)}, {"level_dbfs", pts}});
    }
    return {{"point_windows", pointWindows()},
            {"point_seconds", static_cast<double>(pointWindows() * window_) / rate_},
            {"rows", rowsJson}};
}

std::string StageLevels::text() const {
    std::string s;
    for (const Row &r : rows())
        s += (s.empty() ? "" : ", ") + r.name + " " + dbText(r.rmsDbfs) + " / " + dbText(r.quietDbfs) +
             (s.empty() ? " dBFS" : "");
    return s;
}

}  // namespace tavrorec_tool
