// tavrorec._tavrorec: the compiled core of the Python package. It runs 16-bit
// arrays through the tool's own processors and streaming driver (chain or
// one stage, latency trimming, flushing), streams blocks through a live
// chain, converts floating-point audio to 16 bits as the tool reads float
// files, and reads, checks and writes tuning files with the tool's code.
// Argument checking with Python's exception types is in the Python layer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_frames.h"
#include "frame_io.h"
#include "processing.h"
#include "sample_rates.h"
#include "tavrorec_chain.h"
#include "tool_error.h"
#include "tuning.h"
#include "wind_trace.h"

namespace py = pybind11;
namespace tt = tavrorec_tool;
using tavrorec_python::ArraySink;
using tavrorec_python::ArraySource;
using tavrorec_python::WindTrace;

namespace {

// The library's state is global: one chain (and one state block per stage)
// per process. Every call that touches it holds this lock, with the GIL
// released, so that threads cannot interleave inside the library.
std::mutex gLibrary;
// A streaming chain owns the library's state while it is open; nothing else
// may run the library then.
bool gChainOpen = false;

// Thrown while a chain is open; becomes RuntimeError.
struct ChainBusy : std::runtime_error {
    ChainBusy()
        : std::runtime_error(
              "a tavrorec.Chain is open in this process, and the library holds one chain per process (its state is "
              "global): close it first (chain.close(), or use the chain in a with block); to process files in "
              "parallel, use separate processes (for example concurrent.futures.ProcessPoolExecutor)") {}
};

// Runs fn without the GIL and with the library's lock. The lock is given up
// before the GIL is taken back, so no thread waits for one while holding the
// other.
template <class F>
auto withLibrary(F &&fn) {
    py::gil_scoped_release noGil;
    std::lock_guard<std::mutex> lock(gLibrary);
    return fn();
}

// Largest host block of the front end: the frame length (two per pair) is a
// 16-bit value.
constexpr int kMaxBlockPairs = 16383;

int procFrameOf(int rate) {
    return tt::rateCode(rate) == TAVROREC_CHAIN_CODE_8000 ? TAVROREC_CHAIN_PROC_FRAME_8K : TAVROREC_CHAIN_PROC_FRAME;
}

tt::ChainKind chainKind(const std::string &name) {
    if (name == "standard") return tt::ChainKind::Standard;
    if (name == "interview") return tt::ChainKind::Interview;
    if (name == "low-volume") return tt::ChainKind::LowVolume;
    throw tt::ToolError("unknown chain '" + name + "'");
}

// The tuning with the overrides of a call (-1 / 99: keep the tuning's).
tt::Tuning withOverrides(const tt::Tuning &t, int nsLevel, int lowVolumeDb) {
    tt::Tuning r = t;
    if (nsLevel >= 0) r.nsLevel = nsLevel;
    if (lowVolumeDb != 99) r.lowVolumeGainDb = lowVolumeDb;
    return r;
}

py::list latencyParts(const tt::Latency &l) {
    py::list parts;
    for (const auto &p : l.parts) parts.append(py::make_tuple(p.name, p.pairs));
    return parts;
}

using Frames = py::array_t<int16_t, py::array::c_style>;

// Frames as (count, channels).
void shapeOf(const Frames &a, int64_t &count, int &channels) {
    if (a.ndim() != 2) throw tt::ToolError("audio must be an array of shape (frames, channels)");
    count = a.shape(0);
    channels = static_cast<int>(a.shape(1));
}

py::dict windArrays(const WindTrace &w) {
    const size_t n = w.state.size();
    auto column = [&](auto field) {
        py::array_t<int32_t> a(static_cast<py::ssize_t>(n));
        int32_t *d = a.mutable_data();
        for (size_t i = 0; i < n; ++i) d[i] = field(w.state[i]);
        return a;
    };
    py::dict d;
    d["time"] = py::array_t<double>(static_cast<py::ssize_t>(n), w.time.data());
    d["decision"] = column([](const tt::WindSnapshot &s) { return s.decision; });
    d["sign_test_wind"] = column([](const tt::WindSnapshot &s) { return s.signTestWind; });
    d["balance"] = column([](const tt::WindSnapshot &s) { return s.balance; });
    d["transition_state"] = column([](const tt::WindSnapshot &s) { return s.transitionState; });
    d["level"] = column([](const tt::WindSnapshot &s) { return s.level; });
    d["strength"] = column([](const tt::WindSnapshot &s) { return s.strength; });
    d["active"] = column([](const tt::WindSnapshot &s) { return s.active; });
    return d;
}

// Runs a whole array through a processor made by `make` with the tool's
// streaming driver; returns the output and what the run reported.
template <class Make>
py::dict runArray(const Frames &audio, int rate, bool align, bool traceWind, Make make) {
    int64_t count = 0;
    int channels = 0;
    shapeOf(audio, count, channels);
    Frames out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(channels)});
    const int16_t *src = audio.data();
    int16_t *dst = out.mutable_data();
    tt::RunResult r;
    std::string description;
    WindTrace wind(rate, procFrameOf(rate));
    withLibrary([&] {
        if (gChainOpen) throw ChainBusy();
        std::unique_ptr<tt::Processor> p = make(channels);
        ArraySource source(src, count, rate, channels);
        ArraySink sink(dst, count, channels);
        r = tt::runProcessor(source, sink, *p, !align, traceWind ? &wind : nullptr, false);
        description = p->describe();
        return 0;
    });
    py::dict d;
    d["audio"] = out;
    d["latency"] = r.latency.total;
    d["latency_parts"] = latencyParts(r.latency);
    d["description"] = description;
    d["wind"] = traceWind ? py::object(windArrays(wind)) : py::object(py::none());
    return d;
}

// A chain that stays open between calls, for streaming: every block is one
// host block of the chain (longer ones in pieces of the front end's largest
// block), so the output has the block's length and the chain's delay.
// With the trace on and wind noise reduction running, the pieces are at
// most one processing frame long, so that the wind state is read after
// every frame, as process() reads it (the stream is the same for any
// piece lengths).
class StreamingChain {
public:
    StreamingChain(int rate, int channels, const std::string &chain, bool wind, bool calibration,
                   const tt::Tuning &tuning, int nsLevel, int lowVolumeDb, bool trace)
        : rate_(rate), channels_(channels) {
        options_.chain = chainKind(chain);
        options_.wind = wind;
        options_.calibration = calibration;
        options_.blockPairs = kMaxBlockPairs;
        options_.tuning = withOverrides(tuning, nsLevel, lowVolumeDb);
        traceWind_ = trace && options_.chain == tt::ChainKind::Standard && wind && tt::rateCode(rate) == 0;
        withLibrary([&] {
            if (gChainOpen) throw ChainBusy();
            open();
            gChainOpen = true;
            return 0;
        });
    }
    ~StreamingChain() { close(); }
    StreamingChain(const StreamingChain &) = delete;
    StreamingChain &operator=(const StreamingChain &) = delete;

    Frames process(const Frames &block) {
        int64_t count = 0;
        int channels = 0;
        shapeOf(block, count, channels);
        if (channels != channels_)
            throw tt::ToolError("the block has " + std::to_string(channels) + " channels; the chain was made for " +
                                std::to_string(channels_));
        Frames out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(channels)});
        const int16_t *src = block.data();
        int16_t *dst = out.mutable_data();
        withLibrary([&] {
            run(src, dst, count);
            return 0;
        });
        return out;
    }

    // The tail of the stream (the chain's delay, fed with silence); the
    // chain then starts a new stream, as after reset().
    Frames flush() {
        const int64_t n = latency_.total;
        Frames out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(channels_)});
        int16_t *dst = out.mutable_data();
        withLibrary([&] {
            const std::vector<int16_t> silence(static_cast<size_t>(n * channels_), 0);
            run(silence.data(), dst, n);
            ended_ = std::move(wind_);  // the ended stream's trace, tail included
            restart();
            return 0;
        });
        return out;
    }

    // The wind state per processing frame of the current stream, or of the
    // stream the last flush() ended; None without the trace or where wind
    // noise reduction does not run.
    py::object windTrace(bool ended) const {
        // Copied under the library's lock: another thread may be feeding
        // this chain (and so growing the trace) at the same time.
        std::unique_ptr<WindTrace> copy;
        withLibrary([&] {
            const WindTrace *w = ended ? ended_.get() : wind_.get();
            if (w) copy = std::make_unique<WindTrace>(*w);
            return 0;
        });
        return copy ? py::object(windArrays(*copy)) : py::object(py::none());
    }

    void reset() {
        withLibrary([&] {
            restart();
            return 0;
        });
    }

    void close() {
        withLibrary([&] {
            if (p_) {
                p_.reset();  // TavroRecClose
                gChainOpen = false;
            }
            return 0;
        });
    }

    bool closed() const { return !p_; }
    int latency() const { return latency_.total; }
    py::list parts() const { return latencyParts(latency_); }
    std::string describe() const { return description_; }

private:
    void open() {
        p_ = tt::makeChainProcessor(options_, rate_, channels_);
        latency_ = p_->latency();
        description_ = p_->describe();
        if (traceWind_) wind_ = std::make_unique<WindTrace>(rate_, procFrameOf(rate_));
        pairsFed_ = 0;
    }
    void restart() {
        ensureOpen();
        p_.reset();  // the old chain is closed before the new one is set up
        open();
    }
    void ensureOpen() const {
        if (!p_) throw std::runtime_error("the chain is closed");
    }
    void run(const int16_t *src, int16_t *dst, int64_t count) {
        ensureOpen();
        scratch_.resize(static_cast<size_t>(kMaxBlockPairs * channels_));
        const int64_t piece = wind_ ? procFrameOf(rate_) : kMaxBlockPairs;
        for (int64_t done = 0; done < count;) {
            const int n = static_cast<int>(std::min<int64_t>(piece, count - done));
            std::copy(src + done * channels_, src + (done + n) * channels_, scratch_.begin());
            p_->processPairs(scratch_.data(), dst + done * channels_, n);
            done += n;
            pairsFed_ += n;
            if (wind_) wind_->afterBlock(pairsFed_);
        }
    }

    int rate_, channels_;
    tt::ChainOptions options_;
    std::unique_ptr<tt::Processor> p_;
    tt::Latency latency_;
    std::string description_;
    std::vector<int16_t> scratch_;
    bool traceWind_ = false;
    std::unique_ptr<WindTrace> wind_, ended_;
    int64_t pairsFed_ = 0;
};

// Floating-point audio (1.0 = full scale) as 16-bit, as the tool reads a
// float file: through single precision, scaled, rounded, clipped, NaN as 0.
// Returns the samples with the counts the tool warns about: samples beyond
// full scale (magnitude above 1.0 in single precision) and NaN samples.
template <class T>
py::tuple toInt16(const py::array_t<T, py::array::c_style> &a) {
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    Frames out(shape);
    const T *src = a.data();
    int16_t *dst = out.mutable_data();
    const py::ssize_t n = a.size();
    int64_t clipped = 0, nan = 0;
    for (py::ssize_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(src[i]);
        clipped += std::fabs(x) > 1.0f;
        nan += x != x;
        dst[i] = tt::sampleFromNormalised(x);
    }
    return py::make_tuple(out, clipped, nan);
}

}  // namespace

PYBIND11_MODULE(_tavrorec, m) {
    m.doc() = "Compiled core of the tavrorec package (use the tavrorec module).";

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const tt::ToolError &e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    m.attr("version") = TAVROREC_VERSION;
    m.attr("supported_rates") = tt::supportedRates();
    m.attr("supported_rates_text") = tt::supportedRatesText();
    m.attr("stage_names") = std::vector<std::string>(std::begin(tt::kStageNames), std::end(tt::kStageNames));
    m.attr("max_block") = kMaxBlockPairs;

    m.attr("max_tuning_depth") = tt::kMaxTuningDepth;
    py::class_<tt::Tuning>(m, "_Tuning")
        .def(py::init<>())
        .def_static("parse", &tt::parseTuning, py::arg("text"), py::arg("source"))
        .def_static("read", &tt::readTuningFile, py::arg("path"))
        .def("text", &tt::tuningText)
        .def_readonly("source", &tt::Tuning::source)
        .def_readonly("warnings", &tt::Tuning::warnings)
        .def_readonly("ns_level", &tt::Tuning::nsLevel)
        .def_readonly("low_volume_gain_db", &tt::Tuning::lowVolumeGainDb)
        .def_readonly("right_polarity", &tt::Tuning::rightPolarity);

    m.def("to_int16", &toInt16<float>, py::arg("audio"));
    m.def("to_int16", &toInt16<double>, py::arg("audio"));

    m.def(
        "run_chain",
        [](const Frames &audio, int rate, const std::string &chain, bool wind, bool calibration, int block,
           const tt::Tuning &tuning, int nsLevel, int lowVolumeDb, bool align, bool trace) {
            tt::ChainOptions o;
            o.chain = chainKind(chain);
            o.wind = wind;
            o.calibration = calibration;
            o.blockPairs = block;
            o.tuning = withOverrides(tuning, nsLevel, lowVolumeDb);
            const bool windRuns = o.chain == tt::ChainKind::Standard && o.wind && tt::rateCode(rate) == 0;
            return runArray(audio, rate, align, trace && windRuns,
                            [&](int channels) { return tt::makeChainProcessor(o, rate, channels); });
        },
        py::arg("audio"), py::arg("rate"), py::arg("chain"), py::arg("wind"), py::arg("calibration"),
        py::arg("block"), py::arg("tuning"), py::arg("ns_level"), py::arg("low_volume_db"), py::arg("align"),
        py::arg("trace"));

    m.def(
        "run_stage",
        [](const std::string &name, const Frames &audio, int rate, const tt::Tuning &tuning, int nsLevel,
           int lowVolumeDb, bool align) {
            tt::StageOptions o;
            o.stage = name;
            o.tuning = withOverrides(tuning, nsLevel, lowVolumeDb);
            return runArray(audio, rate, align, false,
                            [&](int channels) { return tt::makeStageProcessor(o, rate, channels); });
        },
        py::arg("name"), py::arg("audio"), py::arg("rate"), py::arg("tuning"), py::arg("ns_level"),
        py::arg("low_volume_db"), py::arg("align"));

    py::class_<StreamingChain>(m, "_Chain")
        .def(py::init<int, int, const std::string &, bool, bool, const tt::Tuning &, int, int, bool>(),
             py::arg("rate"), py::arg("channels"), py::arg("chain"), py::arg("wind"), py::arg("calibration"),
             py::arg("tuning"), py::arg("ns_level"), py::arg("low_volume_db"), py::arg("trace"))
        .def("wind_trace", &StreamingChain::windTrace, py::arg("ended"))
        .def("process", &StreamingChain::process, py::arg("block"))
        .def("flush", &StreamingChain::flush)
        .def("reset", &StreamingChain::reset)
        .def("close", &StreamingChain::close)
        .def_property_readonly("closed", &StreamingChain::closed)
        .def_property_readonly("latency", &StreamingChain::latency)
        .def_property_readonly("latency_parts", &StreamingChain::parts)
        .def_property_readonly("description", &StreamingChain::describe);
}
