/*
 * Runs a recording through the library's whole chain or one stage of it and measures latency,
 * levels and time on the way. A factory function builds a processor whose constructor does the
 * library setup; runProcessor then asks it once for its block length and latency and loops over
 * read, process and write until the output holds as many frames as the input. The chain,
 * calibration, record and mbc processors work on library state outside the object, so two live
 * processors of the same kind would disturb each other. The wind processor has a handle of its
 * own.
 */
#include "processing.h"

#include "audio_file.h"
#include "chain_setup.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tavrorec_chain.h"
#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"
#include "tavrorec_windnr.h"
#include "tool_error.h"

namespace tavrorec_tool {

const char *chainName(ChainKind k) {
    switch (k) {
    case ChainKind::Standard: return "standard";
    case ChainKind::Interview: return "interview";
    case ChainKind::LowVolume: return "low-volume";
    }
    // Reached only for a value outside the enumeration, since each of the three kinds returns
    // above. With no default case in the switch, a compiler can warn when a new kind is added
    // without a name.
    return "?";
}

// makeStageProcessor and the stage tests below compare against the same words, so a new or renamed
// stage has to be changed there too, together with kStageCount.
const char *const kStageNames[kStageCount] = {"calibration", "wind", "record", "record-interview", "mbc",
                                              "low-volume"};

std::string stageNamesText(const char *separator) {
    std::string s;
    for (int i = 0; i < kStageCount; ++i) s += std::string(i ? separator : "") + kStageNames[i];
    return s;
}

bool stageUsesNsLevel(const std::string &stage) { return stage == "mbc"; }
bool stageUsesLowVolumeGain(const std::string &stage) { return stage == "low-volume"; }
// Calibration takes its filters, mbc its level and low-volume its gain (and
// polarity word) from the file.
bool stageUsesTuningFile(const std::string &stage) {
    return stage == "calibration" || stage == "mbc" || stage == "low-volume";
}
// The record stages run on frames of the chain's size.
bool stageTakesBlock(const std::string &stage) { return stage != "record" && stage != "record-interview"; }

std::string countText(long long n, const char *one, const char *many) {
    // Only exactly 1 takes the singular; 0 gives "0 pairs".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string dbText(double v) {
    // Catches every non-finite value, so NaN and positive infinity would print as "-inf" too.
    if (!std::isfinite(v)) return "-inf";
    char b[32];
    // A small negative value would keep its sign when rounded to one decimal: -0.04 would print as
    // "-0.0", so anything nearer to zero than 0.05 is replaced by 0.0 first.
    std::snprintf(b, sizeof b, "%.1f", std::fabs(v) < 0.05 ? 0.0 : v);
    return b;
}

int procFrameFor(int rate) {
    return rateCode(rate) == TAVROREC_CHAIN_CODE_8000 ? TAVROREC_CHAIN_PROC_FRAME_8K : TAVROREC_CHAIN_PROC_FRAME;
}

std::string Latency::text(int rate) const {
    char buf[64];
    // The factor 1000.0 makes the division floating point: 384 pairs at 48000 Hz give 8.00 ms.
    std::snprintf(buf, sizeof buf, "%d pairs (%.2f ms)", total, 1000.0 * total / rate);
    std::string s = buf;
    if (!parts.empty()) {
        s += ": ";
        for (size_t i = 0; i < parts.size(); ++i)
            s += (i ? " + " : "") + parts[i].name + " " + std::to_string(parts[i].pairs);
    }
    return s;
}

void Levels::add(const int16_t *x, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        // Held as int so that -32768 can be negated to 32768, which int16_t cannot hold. Peak, sum
        // and count carry over between calls, so a stream can be added in pieces.
        const int v = x[i];
        peak = std::max(peak, v < 0 ? -v : v);
        sumSquares += static_cast<double>(v) * v;
    }
    values += n;
}

double Levels::peakDbfs() const {
    // Full scale is 32768: a peak of 16384 gives about -6.02 dBFS. Zero is handled apart because
    // it has no logarithm.
    return peak == 0 ? -INFINITY : 20.0 * std::log10(peak / 32768.0);
}

double Levels::rmsDbfs() const {
    // The count is tested first: with no values the quotient below would be 0/0. A stream of zeros
    // has a sum of 0 and also counts as silence.
    if (values == 0 || sumSquares == 0) return -INFINITY;
    // The factor is 10 and not 20 because the mean is still squared. A constant 16384 has a mean
    // square of a quarter of full scale, hence about -6.02 dBFS, the same as its peak.
    return 10.0 * std::log10(sumSquares / values / (32768.0 * 32768.0));
}

namespace {

// The stages' own host block when none is given.
constexpr int kStageBlock = 512;
int stageBlock(int given) { return given > 0 ? given : kStageBlock; }

// Transform length (and buffered-mode latency) of wind noise reduction.
int windNrLatency(int rate) { return rate >= 32000 ? 512 : (rate >= 16000 ? 256 : 128); }

// ---------------------------------------------------------------- chain
class ChainProcessor final : public Processor {
public:
    ChainProcessor(const ChainOptions &o, int rate, int channels)
        : o_(o), rate_(rate), channels_(channels), code_(static_cast<int16_t>(rateCode(rate))),
          args_(buildSetupArgs(o.tuning, rate)) {
        // 10 ms by default: 480 pairs at 48000 Hz, 80 at 8000 Hz. The integer division rounds
        // down, so 11025 Hz would give 110.
        block_ = o.blockPairs > 0 ? o.blockPairs : rate / 100;
        // Both buffers need their final size before setUpChain receives their addresses; resizing
        // them later could move the storage away from under the library. They hold the largest
        // block, and shorter ones use the beginning.
        in_.assign(static_cast<size_t>(block_ * channels), 0);
        out_.assign(static_cast<size_t>(block_ * channels), 0);
        framePairs_ = block_;
        delayFigure_ = setUpChain(args_, code_, block_, in_.data(), out_.data(), channels, o.calibration, o.wind);
    }
    ~ChainProcessor() override { TavroRecClose(); }

    int blockPairs() const override { return block_; }

    Latency latency() const override {
        ChainShape c;
        c.standard = o_.chain == ChainKind::Standard;
        c.lowVolume = o_.chain == ChainKind::LowVolume;
        c.wind = o_.wind;
        c.calibration = o_.calibration;
        // A filter on either microphone is enough to mark the FIR as on.
        c.firOn = args_.firOn[0] != 0 || args_.firOn[1] != 0;
        c.nsLevel = o_.tuning.nsLevel;
        LatencyPart parts[kMaxLatencyParts];
        Latency l;
        // chainLatencyParts fills the array and returns how many entries it used; adding them one
        // by one also builds the total.
        for (int i = 0, n = chainLatencyParts(c, rate_, parts); i < n; ++i) l.add(parts[i].name, parts[i].pairs);
        return l;
    }

    void process(int16_t *in, int16_t *out) override { processPairs(in, out, block_); }

    void processPairs(int16_t *in, int16_t *out, int pairs) override {
        if (pairs < 1 || pairs > block_)
            throw ToolError("a chain block holds 1 to " + std::to_string(block_) + " pairs (got " +
                            std::to_string(pairs) + ")");
        // The frame length is configured only when it changes, so blocks of
        // the configured length make exactly the calls a fixed-block host makes.
        if (pairs != framePairs_) {
            // The length is given as two values per pair, for mono as well: 480 pairs configure
            // 960. It stays in force until a block of another length arrives.
            TavroRecFrameLengthConfig(static_cast<int16_t>(2 * pairs));
            framePairs_ = pairs;
        }
        // Counts single samples, so a stereo pair is two. After a short block the rest of in_
        // still holds older samples.
        const size_t n = static_cast<size_t>(pairs * channels_);
        std::memcpy(in_.data(), in, n * sizeof(int16_t));
        // These calls take no buffers: they work on in_ and out_, whose addresses were handed over
        // in the constructor. That is why the block is copied in before and out after.
        switch (o_.chain) {
        case ChainKind::Standard: TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0); break;
        case ChainKind::Interview: TavroRecExeForInterview(1, 0, 0, 0, 0, 0, 0, 0); break;
        case ChainKind::LowVolume: TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0); break;
        }
        std::memcpy(out, out_.data(), n * sizeof(int16_t));
    }

    // The low-volume stage alone is the low-volume chain with calibration off.
    void setLabel(const std::string &label) { label_ = label; }

    std::string describe() const override {
        std::string s = label_.empty() ? std::string("chain ") + chainName(o_.chain) : label_;
        if (o_.chain == ChainKind::Standard) {
            // The request is tested first, then the rate, then the channel count, so the mono
            // remark appears only when wind was asked for at a rate where it runs.
            s += std::string(", wind ") +
                 (!o_.wind ? "off"
                           : (code_ != 0 ? "off (runs at 48 kHz only)"
                                         : (channels_ == 1 ? "on, detects nothing (mono input: the detector compares "
                                                             "two microphones)"
                                                           : "on")));
            s += ", ns-level " + std::to_string(o_.tuning.nsLevel) +
                 (o_.tuning.nsLevel == 0 ? " (no noise suppression)" : "");
        }
        if (o_.chain == ChainKind::LowVolume)
            s += ", low-volume gain " + std::to_string(o_.tuning.lowVolumeGainDb) + " dB";
        else
            s += std::string(", calibration ") +
                 (!o_.calibration ? "off" : (code_ == TAVROREC_CHAIN_CODE_8000 ? "skipped at 8 kHz" : "on"));
        if (o_.tuning.rightPolarity == -1) s += ", right polarity -1";
        return s + ", block " + countText(block_, "pair", "pairs");
    }

    int delayFigure() const override { return delayFigure_; }

private:
    ChainOptions o_;
    int rate_, channels_;
    int16_t code_;
    SetupArgs args_;
    int block_ = 0;
    int framePairs_ = 0;  // host block length configured in the front end
    std::vector<int16_t> in_, out_;
    int delayFigure_ = 0;
    std::string label_;
};

// ---------------------------------------------------------------- stages
// Microphone calibration alone: one FIR and three biquad sections per
// microphone from the tuning file (a mono file uses the right microphone's
// filters).
class CalibrationProcessor final : public Processor {
public:
    CalibrationProcessor(const Tuning &t, int rate, int channels, int block)
        : block_(stageBlock(block)), channels_(channels), args_(buildSetupArgs(t, rate)),
          buf_(static_cast<size_t>(block_ * channels)) {
        // Both FIR filters come first, then the biquads section by section with microphone 0
        // before 1. The biquad arrays are indexed by section and then microphone, the FIR arrays
        // by microphone alone.
        MicCalibrationInit(&micCalibstr, args_.firOn[0], args_.firTaps[0], args_.firTable[0].data(),
                           args_.firOn[1], args_.firTaps[1], args_.firTable[1].data(),
                           args_.iirOn[0][0], args_.iirCoef[0][0].data(), args_.iirOn[0][1], args_.iirCoef[0][1].data(),
                           args_.iirOn[1][0], args_.iirCoef[1][0].data(), args_.iirOn[1][1], args_.iirCoef[1][1].data(),
                           args_.iirOn[2][0], args_.iirCoef[2][0].data(), args_.iirOn[2][1], args_.iirCoef[2][1].data());
        // Hands over buf_ as the working buffer, so it must not be resized afterwards. As in the
        // chain, the length is two values per pair: 512 pairs give 1024.
        MicCalibrationConfigAll(&micCalibstr, static_cast<int16_t>(rateCode(rate)), static_cast<int16_t>(2 * block_),
                                static_cast<int16_t>(channels), buf_.data());
    }
    int blockPairs() const override { return block_; }
    Latency latency() const override {
        Latency l;
        // Mono runs only the filters at index 1, so a FIR set for the other microphone adds no
        // delay there. The biquads have no entry in the latency.
        const bool fir = channels_ == 2 ? (args_.firOn[0] == 1 || args_.firOn[1] == 1) : args_.firOn[1] == 1;
        if (fir) l.add("calibration FIR", 16);
        return l;
    }
    void process(int16_t *in, int16_t *out) override {
        // The library filters buf_ in place, so the result is copied out of the same buffer and
        // the caller's input stays unchanged.
        std::memcpy(buf_.data(), in, buf_.size() * sizeof(int16_t));
        MicCalibrationExe(&micCalibstr);
        std::memcpy(out, buf_.data(), buf_.size() * sizeof(int16_t));
    }
    std::string describe() const override {
        // A mono file runs the right microphone's filters only.
        int on = 0;
        // Each flag that is on adds 1, so stereo can report up to 8 filters and mono up to 4.
        for (int m = channels_ == 2 ? 0 : 1; m < 2; ++m) {
            on += args_.firOn[m] == 1;
            for (int u = 0; u < 3; ++u) on += args_.iirOn[u][m] == 1;
        }
        return "stage calibration (" + countText(on, "filter", "filters") + " on), block " +
               countText(block_, "pair", "pairs");
    }

private:
    int block_;
    int channels_;
    // Kept as a member because the setup passes pointers into its tables, and latency() and
    // describe() read its flags later.
    SetupArgs args_;
    std::vector<int16_t> buf_;
};

// Wind noise reduction alone, buffered mode, at the file's rate.
class WindProcessor final : public Processor {
public:
    WindProcessor(int rate, int channels, int block) : block_(stageBlock(block)), rate_(rate) {
        // Tested before the handle is created: the destructor does not run when a constructor
        // throws, so a handle made earlier would be left behind. process() also depends on it,
        // since it views the samples as arrays of two.
        if (channels != 2)
            throw ToolError("stage wind needs a stereo file (one channel per microphone); the input is mono");
        handle_ = Velmira_WindNR_Init(rate, VELMIRA_WINDNR_BUFFERED);
        if (!handle_) throw ToolError("wind noise reduction could not be created (out of memory)");
    }
    ~WindProcessor() override { Velmira_WindNR_Reset(handle_); }
    int blockPairs() const override { return block_; }
    Latency latency() const override {
        Latency l;
        l.add("wind noise reduction", windNrLatency(rate_));
        return l;
    }
    void process(int16_t *in, int16_t *out) override {
        // The output comes before the input here, the reverse of process(), and the length is in
        // pairs, not samples.
        Velmira_WindNR_Exe(handle_, reinterpret_cast<short (*)[2]>(out), reinterpret_cast<short (*)[2]>(in), block_);
    }
    std::string describe() const override { return "stage wind, block " + countText(block_, "pair", "pairs"); }

private:
    int block_;
    int rate_;
    void *handle_ = nullptr;
};

// Record-level control alone, on frames of the chain's size, with the
// adaptive (standard) or the fixed-gain (interview) pre-booster.
class RecordProcessor final : public Processor {
public:
    RecordProcessor(bool interview, int rate, int channels)
        : interview_(interview), code_(static_cast<int16_t>(rateCode(rate))), channels_(channels),
          frame_(procFrameFor(rate)), buf_(static_cast<size_t>(frame_ * channels)) {
        TavroRecordInit(&TavroRecordstr);
    }
    int blockPairs() const override { return frame_; }
    Latency latency() const override {
        Latency l;
        l.add("record stage", frame_);
        return l;
    }
    void process(int16_t *in, int16_t *out) override {
        std::memcpy(buf_.data(), in, buf_.size() * sizeof(int16_t));
        // The same buffer serves as input and output, so buf_ holds the result after the call
        // below. The setup is repeated for each frame, while TavroRecordInit runs once in the
        // constructor.
        TavroRecordConfigAll(&TavroRecordstr, buf_.data(), buf_.data(), code_, static_cast<int16_t>(2 * frame_),
                             static_cast<int16_t>(channels_ == 1 ? TAVROREC_RECORD_MODE_MONO : TAVROREC_RECORD_MODE_STEREO),
                             200, 6, 0);
        if (interview_) TavroRecordExeForInterview(&TavroRecordstr, 1);
        else TavroRecordExe(&TavroRecordstr, 1);
        std::memcpy(out, buf_.data(), buf_.size() * sizeof(int16_t));
    }
    std::string describe() const override {
        return std::string("stage ") + (interview_ ? "record-interview" : "record") + ", frame " +
               std::to_string(frame_) + " pairs";
    }

private:
    bool interview_;
    int16_t code_;
    int channels_;
    // Has to stay declared before buf_: members are initialised in declaration order, and the size
    // of buf_ is computed from this one.
    int frame_;
    std::vector<int16_t> buf_;
};

// The multiband compressor alone at the file's rate and channel count.
class MbcProcessor final : public Processor {
public:
    MbcProcessor(int level, int rate, int channels, int block)
        : block_(stageBlock(block)), level_(level), channels_(channels) {
        MBCInit(&mbcParam, rate, channels);
        setNSLevel(&mbcParam, level);
    }
    int blockPairs() const override { return block_; }
    Latency latency() const override {
        Latency l;
        l.add("multiband compressor", 384);
        return l;
    }
    void process(int16_t *in, int16_t *out) override {
        // Works in place on the caller's block, so the input is overwritten. A caller that still
        // needs the original samples must use them before this call, as runProcessor does for its
        // input levels.
        MBCExe(&mbcParam, block_, in);
        std::memcpy(out, in, static_cast<size_t>(block_ * channels_) * sizeof(int16_t));
    }
    std::string describe() const override {
        return "stage mbc, ns-level " + std::to_string(level_) + ", block " + countText(block_, "pair", "pairs");
    }

private:
    int block_;
    int level_, channels_;
};

}  // namespace

void Processor::processPairs(int16_t *in, int16_t *out, int pairs) {
    // The default for the single stages, whose buffers and setup are fixed to one length.
    // ChainProcessor overrides this method and accepts shorter blocks.
    if (pairs != blockPairs())
        throw ToolError(describe() + " takes blocks of exactly " + countText(blockPairs(), "pair", "pairs") + " (got " +
                        std::to_string(pairs) + ")");
    process(in, out);
}

std::unique_ptr<Processor> makeChainProcessor(const ChainOptions &o, int rate, int channels) {
    return std::make_unique<ChainProcessor>(o, rate, channels);
}

std::unique_ptr<Processor> makeStageProcessor(const StageOptions &o, int rate, int channels) {
    // A block length of 0 is passed on as it is, and the stage's constructor turns it into 512.
    // The record stages get no length because the rate alone fixes their frame.
    if (o.stage == "calibration") return std::make_unique<CalibrationProcessor>(o.tuning, rate, channels, o.blockPairs);
    if (o.stage == "wind") return std::make_unique<WindProcessor>(rate, channels, o.blockPairs);
    if (o.stage == "record") return std::make_unique<RecordProcessor>(false, rate, channels);
    if (o.stage == "record-interview") return std::make_unique<RecordProcessor>(true, rate, channels);
    if (o.stage == "mbc") return std::make_unique<MbcProcessor>(o.tuning.nsLevel, rate, channels, o.blockPairs);
    if (o.stage == "low-volume") {
        // The low-volume gain is the low-volume chain's only step; calibration
        // is off so that the polarity of the right microphone is not applied.
        ChainOptions c;
        c.chain = ChainKind::LowVolume;
        c.calibration = false;
        c.wind = false;
        // The default is filled in here because a 0 would make ChainProcessor choose 10 ms, which
        // at 48 kHz is 480 pairs and not the 512 of the processing frame.
        c.blockPairs = o.blockPairs > 0 ? o.blockPairs : procFrameFor(rate);
        c.tuning = o.tuning;
        // Must follow the copy of the tuning, which would otherwise bring the file's value back.
        c.tuning.rightPolarity = 1;
        // Held as the concrete type because setLabel is not part of Processor; the return converts
        // the pointer.
        auto p = std::make_unique<ChainProcessor>(c, rate, channels);
        p->setLabel("stage low-volume");
        return p;
    }
    throw ToolError("unknown stage '" + o.stage + "'", kExitUsage);
}

// ---------------------------------------------------------------- driver
namespace {
class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t total) : enabled_(enabled), total_(total) {}
    void update(int64_t done) {
        if (!enabled_) return;
        // Padding and flushing can carry the count past the total, so it is capped to stay at 100.
        // The lower limit of 1 prevents a division by zero.
        const int pct = static_cast<int>(100 * std::min(done, total_) / std::max<int64_t>(total_, 1));
        // Redraws only when the whole percentage changes, however small the blocks are. The
        // initial -1 in last_ lets 0 % be drawn.
        if (pct == last_) return;
        last_ = pct;
        char bar[41];
        // Rounds down over 40 cells: 50 % fills 20 and 99 % fills 39, so the bar is full only at
        // 100 %.
        const int fill = pct * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%", bar, pct);
        std::fflush(stderr);
    }
    void finish() {
        // The 48 blanks cover the 47 characters of the line: 42 for the bar with its brackets, a
        // space and 4 for the percentage. A bar that was never drawn leaves the terminal
        // untouched.
        if (enabled_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 48, "");
    }

private:
    bool enabled_;
    int64_t total_;
    int last_ = -1;
};
}  // namespace

RunResult runProcessor(FrameSource &reader, FrameSink &writer, Processor &p, bool raw, Observer *observer,
                       bool progress) {
    const AudioInfo &info = reader.info();
    const int ch = info.channels;
    const int block = p.blockPairs();
    RunResult r;
    r.latency = p.latency();
    r.aligned = !raw;
    // With raw nothing is skipped, so the output starts with the processor's delay. It still ends
    // at the input's frame count, which leaves the delayed tail out.
    const int64_t skip = raw ? 0 : r.latency.total;
    std::vector<int16_t> in(static_cast<size_t>(block * ch)), out(static_cast<size_t>(block * ch));

    // Streams of unknown length (libsndfile reports a huge count) get no bar.
    const bool knownLength = info.frames > 0 && info.frames < (INT64_C(1) << 40);
    // The bar needs a terminal on stderr and more than five seconds of audio, for example over
    // 240000 frames at 48 kHz.
    const bool showProgress = progress && knownLength && isatty(STDERR_FILENO) && info.frames > 5LL * info.rate;
    // The skipped frames count towards the total because they are processed as well.
    ProgressBar bar(showProgress, info.frames + skip);

    int64_t fed = 0, written = 0, frames = 0;
    bool eof = false;
    double seconds = 0;
    // Runs until the output holds as many frames as the input: the input is
    // known only once its end has been read (some formats do not state it).
    while (!eof || written < frames) {
        // Stays 0 once the end has been read, so later blocks are pure silence that pushes the
        // delayed tail out of the processor.
        int64_t got = 0;
        if (!eof) {
            got = reader.read(in.data(), block);
            // Any short read is taken as the end, so a source must fill whole blocks until then.
            // When the length is an exact multiple of the block, the end shows only in a further
            // read that returns 0.
            if (got < block) eof = true;
            frames += got;
            // Has to happen before process(), which may overwrite the block. Only frames really
            // read are counted, not the padding.
            r.in.add(in.data(), got * ch);
            if (observer && got > 0) observer->onInput(in.data(), got);
        }
        // Clears what the previous block, or a processor working in place, left behind the new
        // frames.
        std::fill(in.begin() + got * ch, in.end(), 0);
        const auto t0 = std::chrono::steady_clock::now();
        p.process(in.data(), out.data());
        // Covers the processor call alone; reading, writing and the observer are not timed.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int64_t blockStart = fed;
        fed += block;
        if (observer) observer->afterBlock(fed);
        // Output frame j of this block is frame blockStart + j of the
        // processed stream; frames skip .. skip + frames - 1 are written
        // (the end is open while the input is still being read).
        const int64_t from = std::max<int64_t>(skip, blockStart);
        // For example, 1000 frames with blocks of 512 and a latency of 384: the first block writes
        // frames 384 to 511 (128), the second 512 to 1023 (512). The end is then known to be 1384,
        // so a third block of silence writes the last 360, which makes 1000.
        const int64_t end = eof ? skip + frames : INT64_MAX;
        const int64_t to = std::min<int64_t>(fed, end);
        // False while a block lies wholly inside the latency; such a block is processed but
        // nothing of it is written.
        if (to > from) {
            const int16_t *src = out.data() + (from - blockStart) * ch;
            writer.write(src, to - from);
            r.out.add(src, (to - from) * ch);
            if (observer) observer->onOutput(src, to - from);
            written += to - from;
        }
        bar.update(fed);
        if (eof && frames == 0) break;
    }
    bar.finish();
    r.frames = frames;
    r.seconds = seconds;
    return r;
}

}  // namespace tavrorec_tool
