// Bounded summaries of a recording for the report: a series of points that
// halves its resolution whenever it fills (so any duration fits in a fixed
// number of points, each the merge of the items of its span), a spectrogram
// of averaged power spectra per column built the same way, and the
// magnitude responses of the calibration filters.
#ifndef TAVROREC_TOOL_REPORT_SUMMARY_H
#define TAVROREC_TOOL_REPORT_SUMMARY_H

#include <complex>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "tuning.h"

namespace tavrorec_tool {

// Items are added in order; every point merges `span()` consecutive items
// (the last one possibly fewer). When `capacity` points are complete, pairs
// of points are merged and the span doubles: at most `capacity` points
// whatever the number of items. P needs `void merge(const P &)`.
template <class P>
class Buckets {
public:
    explicit Buckets(size_t capacity) : capacity_(capacity < 2 ? 2 : capacity) {}
    void add(const P &item) {
        if (inOpen_ == 0) open_ = item;
        else open_.merge(item);
        if (++inOpen_ < span_) return;
        points_.push_back(open_);
        inOpen_ = 0;
        if (points_.size() == capacity_) halve();
    }
    int64_t span() const { return span_; }
    size_t count() const { return points_.size() + (inOpen_ > 0 ? 1 : 0); }
    // The complete points and the open one (if any).
    std::vector<P> points() const {
        std::vector<P> v = points_;
        if (inOpen_ > 0) v.push_back(open_);
        return v;
    }

private:
    void halve() {
        for (size_t i = 0; i < points_.size() / 2; ++i) {
            points_[i] = points_[2 * i];
            points_[i].merge(points_[2 * i + 1]);
        }
        points_.resize(points_.size() / 2);
        span_ *= 2;
    }
    size_t capacity_;
    int64_t span_ = 1;
    int64_t inOpen_ = 0;
    std::vector<P> points_;
    P open_{};
};

// A spectrogram of one signal: Hann-windowed transforms of `size` samples
// every size / 2 samples, the power spectra averaged per column. Columns
// are Buckets; once a column spans many transforms only every stride-th is
// computed (at most about 32 per column), so work and memory stay bounded
// for any duration.
class SpectrumSummary {
public:
    SpectrumSummary(int size, size_t columns);
    void add(const int16_t *x, int64_t n);
    int size() const { return size_; }
    int hop() const { return size_ / 2; }
    // Samples per column and the mean power per bin (full scale sine = 0.5)
    // of every column, column by column.
    int64_t columnSamples() const { return cols_.span() * hop(); }
    size_t columnCount() const { return cols_.count(); }
    std::vector<std::vector<float>> columns() const;

private:
    struct Column {
        std::vector<float> power;  // summed over the frames
        int frames = 0;
        void merge(const Column &o);
    };
    void frame();
    int size_;
    std::vector<float> ring_;
    int64_t samples_ = 0;
    int64_t frames_ = 0;
    std::vector<double> window_;
    std::vector<std::complex<double>> twiddle_, work_;
    std::vector<int> bitrev_;
    Buckets<Column> cols_;
};

// Averages bins into logarithmically spaced bands from lowHz to the Nyquist
// frequency (a band narrower than a bin takes the bin its centre falls in);
// returns the band edges in Hz (bands + 1 of them).
std::vector<double> logBandEdges(double lowHz, int rate, int bands);
std::vector<float> toBands(const std::vector<float> &bins, int size, int rate, const std::vector<double> &edges);

// Magnitude responses in dB of each microphone's calibration filters (the
// FIR and the biquad sections that are on, at this rate) at logarithmically
// spaced frequencies; null when no filter is on. A mono file uses the right
// microphone's filters.
nlohmann::json calibrationResponses(const Tuning &t, int rate, int channels);

}  // namespace tavrorec_tool

#endif
