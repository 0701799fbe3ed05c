/*
 * Computes the spectra for the report and the frequency responses of the tuned microphone filters.
 * add() collects samples in a ring and calls frame() once per hop; frame() transforms some of
 * these frames and passes a column for each one to the buckets, which combine columns through
 * merge(). columns() turns the summed powers into means, which toBands() reduces to the bands laid
 * out by logBandEdges(). calibrationResponses() is independent of this path and works from the
 * tuning values alone.
 */
#include "report_summary.h"

#include <algorithm>
#include <cmath>

namespace tavrorec_tool {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kFramesPerColumn = 32;
}  // namespace

void SpectrumSummary::Column::merge(const Column &o) {
    // A column without transformed frames has an empty power vector, so both empty cases must be
    // settled before the loop indexes the two vectors.
    if (o.frames == 0) return;
    if (frames == 0) {
        *this = o;
        return;
    }
    for (size_t k = 0; k < power.size(); ++k) power[k] += o.power[k];
    frames += o.frames;
}

SpectrumSummary::SpectrumSummary(int size, size_t columns)
    : size_(size), ring_(static_cast<size_t>(size), 0.0f), window_(static_cast<size_t>(size)),
      twiddle_(static_cast<size_t>(size / 2)), work_(static_cast<size_t>(size)), bitrev_(static_cast<size_t>(size)),
      cols_(columns) {
    // A Hann window in its periodic form, dividing by size and not by size - 1.
    for (int i = 0; i < size; ++i) window_[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / size);
    for (int k = 0; k < size / 2; ++k) twiddle_[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * kPi * k / size);
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    // Builds the bit-reversed index table: for size 8, index 1 (001) maps to 4 (100) and 3 (011)
    // to 6 (110). This works only for a power of two.
    for (int i = 0; i < size; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        bitrev_[static_cast<size_t>(i)] = r;
    }
}

void SpectrumSummary::add(const int16_t *x, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        ring_[static_cast<size_t>(samples_ % size_)] = x[i] / 32768.0f;
        ++samples_;
        // The first frame needs a full ring; later ones follow at every hop. With a size of 1024
        // and a hop of 512, frames would end at samples 1024, 1536 and 2048.
        if (samples_ >= size_ && (samples_ - size_) % hop() == 0) frame();
    }
}

// One frame ends at the newest sample: transformed when it is one of the
// column's sampled frames, else counted only.
void SpectrumSummary::frame() {
    // Limits the transforms per column as columns grow longer: at a span of 128 the stride is 4
    // and 32 frames are transformed, while below a span of 64 no frame is skipped.
    const int64_t stride = std::max<int64_t>(1, cols_.span() / kFramesPerColumn);
    Column c;
    if (frames_ % stride == 0) {
        // start is the oldest sample still in the ring. Samples are stored in bit-reversed order
        // so that the in-place passes below leave the bins in natural order.
        const int64_t start = samples_ - size_;
        for (int i = 0; i < size_; ++i)
            work_[static_cast<size_t>(bitrev_[static_cast<size_t>(i)])] =
                ring_[static_cast<size_t>((start + i) % size_)] * window_[static_cast<size_t>(i)];
        for (int len = 2; len <= size_; len <<= 1) {
            // One twiddle table serves all passes: for size 1024 and len 4 the step is 256, so k =
            // 1 reads entry 256, which is -i.
            const int step = size_ / len;
            for (int i = 0; i < size_; i += len)
                for (int k = 0; k < len / 2; ++k) {
                    const std::complex<double> t =
                        twiddle_[static_cast<size_t>(k * step)] * work_[static_cast<size_t>(i + k + len / 2)];
                    // The upper half must be written first, because the next line overwrites the
                    // value it is computed from.
                    work_[static_cast<size_t>(i + k + len / 2)] = work_[static_cast<size_t>(i + k)] - t;
                    work_[static_cast<size_t>(i + k)] += t;
                }
        }
        // Scaled so that a full-scale sine has power 0.5 in its bin.
        double wsum = 0;
        // A sine of amplitude 1 reaches wsum / 2 in its bin; squared and multiplied by 2 / wsum^2
        // this gives 0.5.
        for (double w : window_) wsum += w;
        const double scale = 2.0 / (wsum * wsum);
        c.power.resize(static_cast<size_t>(size_ / 2 + 1));
        for (int k = 0; k <= size_ / 2; ++k)
            c.power[static_cast<size_t>(k)] = static_cast<float>(std::norm(work_[static_cast<size_t>(k)]) * scale);
        c.frames = 1;
    }
    ++frames_;
    // Skipped frames are added too, as empty columns, so that the buckets advance evenly with
    // time.
    cols_.add(c);
}

std::vector<std::vector<float>> SpectrumSummary::columns() const {
    std::vector<std::vector<float>> out;
    for (const Column &c : cols_.points()) {
        std::vector<float> p(static_cast<size_t>(size_ / 2 + 1), 0.0f);
        // The test on c.frames keeps the loop away from the empty power vector of a column without
        // transforms, which stays at zero.
        for (size_t k = 0; k < p.size() && c.frames > 0; ++k) p[k] = c.power[k] / static_cast<float>(c.frames);
        out.push_back(p);
    }
    return out;
}

std::vector<double> logBandEdges(double lowHz, int rate, int bands) {
    std::vector<double> e(static_cast<size_t>(bands + 1));
    const double hi = rate / 2.0;
    // Neighbouring edges have a constant ratio: 40 Hz, a rate of 8000 and 2 bands give 40, 400 and
    // 4000.
    for (int b = 0; b <= bands; ++b) e[static_cast<size_t>(b)] = lowHz * std::pow(hi / lowHz, double(b) / bands);
    return e;
}

std::vector<float> toBands(const std::vector<float> &bins, int size, int rate, const std::vector<double> &edges) {
    const double df = static_cast<double>(rate) / size;
    std::vector<float> out(edges.size() - 1);
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        // A band's upper limit is computed like the next band's lower limit, so no bin counts
        // twice. With bins of 15.625 Hz, edges at 100 and 150 Hz give k0 = 6 and k1 = 10, that is
        // bins 6 to 9.
        const int k0 = static_cast<int>(std::ceil(edges[b] / df - 0.5));
        const int k1 = static_cast<int>(std::ceil(edges[b + 1] / df - 0.5));  // bins whose centre is in the band
        double s = 0;
        int n = 0;
        for (int k = std::max(k0, 0); k < k1 && k < static_cast<int>(bins.size()); ++k, ++n) s += bins[static_cast<size_t>(k)];
        // Low bands can be narrower than a bin and catch none. They take the bin nearest their
        // geometric mean: for 40 to 41 Hz and 15.625 Hz bins that is 2.59, rounded to bin 3.
        if (n == 0) {
            const int k = std::min(static_cast<int>(bins.size()) - 1,
                                   static_cast<int>(std::lround(std::sqrt(edges[b] * edges[b + 1]) / df)));
            s = bins[static_cast<size_t>(k)];
            n = 1;
        }
        out[b] = static_cast<float>(s / n);
    }
    return out;
}

nlohmann::json calibrationResponses(const Tuning &t, int rate, int channels) {
    using nlohmann::json;
    const int points = 240;
    std::vector<double> f(points);
    for (int i = 0; i < points; ++i) f[static_cast<size_t>(i)] = 20.0 * std::pow(rate / 2.0 / 20.0, i / (points - 1.0));
    static const char *const kMicNames[2] = {"left", "right"};
    json mics = json::array();
    // A mono recording evaluates only the entry with index 1.
    for (int m = channels == 1 ? 1 : 0; m < 2; ++m) {
        const MicTuning &mt = t.mic[m];
        std::vector<std::complex<double>> h(points, 1.0);
        std::string what;
        if (mt.fir.on && mt.fir.rows.count(rate)) {
            // Taps are scaled by 2^14, so 16384 stands for 1.0; the sum is the filter's response
            // at f[i].
            const std::vector<int16_t> &taps = mt.fir.rows.at(rate);
            for (int i = 0; i < points; ++i) {
                std::complex<double> s = 0;
                for (size_t k = 0; k < taps.size(); ++k)
                    s += taps[k] / 16384.0 * std::polar(1.0, -2.0 * kPi * f[static_cast<size_t>(i)] / rate * k);
                h[static_cast<size_t>(i)] *= s;
            }
            what = "FIR " + std::to_string(taps.size()) + " taps";
        }
        int sections = 0;
        for (const BiquadTuning &bq : mt.biquads) {
            if (!bq.on || !bq.sets.count(rate)) continue;
            const auto &c = bq.sets.at(rate);
            const double q = 1073741824.0;
            for (int i = 0; i < points; ++i) {
                const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f[static_cast<size_t>(i)] / rate);
                const std::complex<double> num = c[0] / q + c[1] / q * z1 + c[2] / q * z1 * z1;
                // The feedback coefficients are subtracted, so they are stored as the factors
                // added to the output in the recursion. Responses of filters in series multiply,
                // which is why h starts at 1.
                const std::complex<double> den = 1.0 - c[3] / q * z1 - c[4] / q * z1 * z1;
                h[static_cast<size_t>(i)] *= num / den;
            }
            ++sections;
        }
        if (sections) what += (what.empty() ? "" : " + ") + std::to_string(sections) + (sections == 1 ? " biquad" : " biquads");
        if (what.empty()) continue;
        json db = json::array();
        for (const auto &v : h) {
            const double a = std::abs(v);
            // Gives 20 log10 rounded to two decimals: 0.5 becomes -6.02. An exact zero is written
            // as -200 because its logarithm is not finite.
            db.push_back(a > 0 ? std::round(2000.0 * std::log10(a)) / 100.0 : -200.0);
        }
        mics.push_back({{"mic", kMicNames[m]}, {"filters", what}, {"db", db}});
    }
    // With no active filter for this rate the result is null instead of an empty list.
    if (mics.empty()) return nullptr;
    json freq = json::array();
    for (double v : f) freq.push_back(std::round(v * 10.0) / 10.0);
    return {{"rate", rate}, {"freq_hz", freq}, {"mics", mics}};
}

}  // namespace tavrorec_tool
