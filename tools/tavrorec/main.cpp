// tavrorec: runs recordings through the TavroRec chain or one of its stages
// exactly as a host would, makes the demo recording, and writes reports.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_file.h"
#include "calibrate_command.h"
#include "cleanup.h"
#include "evaluate_command.h"
#include "processing.h"
#include "report.h"
#include "run_places.h"
#include "scene.h"
#include "stage_levels.h"
#include "stage_tap.h"
#include "tavrorec_chain.h"
#include "tool_error.h"
#include "tuning.h"

// The batch run hands this environment on unchanged to the processes it spawns.
extern char **environ;

using namespace tavrorec_tool;

namespace {

// Progress lines (latency, summary, report) go to standard output, or to
// standard error when standard output carries the audio.
std::ostream *gInfo = &std::cout;
// --quiet sends them nowhere; --verbose adds detail lines.
std::ostream gNowhere(nullptr);
// Set once in main after parsing. detail() tests it on each call, so callers can stream detail
// lines without a condition of their own.
bool gVerbose = false;
std::ostream &detail() { return gVerbose ? *gInfo : gNowhere; }

// Every warning of the run, in the order given: also in the report's
// summary.json.
std::vector<std::string> gWarnings;

// Keeps the message without its prefix: runMany compares the stored texts with the warnings its
// child processes print, after stripping the same prefix there, to avoid saying one twice. A
// changed prefix has to be changed in runMany as well.
void warn(const std::string &message) {
    gWarnings.push_back(message);
    std::cerr << "tavrorec: warning: " << message << std::endl;
}

// The format must take exactly one double. The result is cut to 63 characters by the buffer, ample
// for the short figures formatted here.
std::string fmt(const char *f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

std::string channelsText(int ch) { return ch == 1 ? "mono" : "stereo"; }

// Turns line breaks into spaces and drops trailing blanks, so that an error message from a library
// stays one line on standard error.
std::string oneLine(std::string s) {
    for (char &ch : s)
        if (ch == '\n') ch = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The one-line summary printed at the end of a run.
void printSummary(const std::string &what, const AudioInfo &info, const RunResult &r) {
    // The frames actually processed count here, not those the header stated, so a recording cut
    // short shows its real length.
    const double duration = static_cast<double>(r.frames) / info.rate;
    // The wording "; processed in " is more than text: runMany searches a child's output for it to
    // pick out the summary line. Rewording it here without changing the search there would leave
    // batch lines without a summary.
    std::string s = "tavrorec: " + fmt("%.2f", duration) + " s, " + std::to_string(info.rate) + " Hz " +
                    channelsText(info.channels) + ", " + what + "; input peak " + dbText(r.in.peakDbfs()) +
                    " dBFS, RMS " + dbText(r.in.rmsDbfs()) + " dBFS; output peak " + dbText(r.out.peakDbfs()) +
                    " dBFS, RMS " + dbText(r.out.rmsDbfs()) + " dBFS; processed in " + fmt("%.3f", r.seconds) + " s";
    // The real-time factor is audio time over processing time.
    if (duration > 0 && r.seconds > 0) {
        // 60 s of audio processed in 0.5 s gives a factor of 120, printed as "120"; 3 s in 0.5 s
        // gives "6.00". Small factors keep two decimals, since rounding would hide most of what
        // they say.
        const double factor = duration / r.seconds;
        const std::string f = fmt(factor >= 10 ? "%.0f" : "%.2f", factor);
        s += ", real-time factor " + f + " (" + f + "x faster than real time)";
    }
    *gInfo << s << std::endl;
}

void printLatency(const Processor &p, int rate, bool raw) {
    *gInfo << "tavrorec: latency " << p.latency().text(rate)
           << (raw ? "; written as produced (--raw-latency)" : "; compensated, output aligned with input")
           << std::endl;
}

// Options given on the command line, and whether each was given at all.
struct Overrides {
    std::string tuningPath;
    // -1 lies outside the accepted range 0..4 and so means "not given"; 0 could not, as it is a
    // valid level.
    int nsLevel = -1;
    // The accepted gains run from -15 to 3, so neither 0 nor -1 could mark an option that was not
    // given; 99 can never be entered.
    int lowVolumeDb = 99;
    // 0 means no block length was given, as the option accepts 1 and up; it is passed on as it is,
    // for the processor to choose its default.
    int block = 0;
    std::string reportDir;
    bool raw = false;
};

// Settings are layered: the built-in defaults, then the tuning file, then the command line. A file
// with level 3 and --ns-level 1 ends at level 1. A batch run calls this in the parent too, so the
// file's warnings are already in gWarnings when the children repeat them.
Tuning loadTuning(const Overrides &o) {
    Tuning t;
    if (!o.tuningPath.empty()) t = readTuningFile(o.tuningPath);
    for (const std::string &w : t.warnings) warn(w);
    if (o.nsLevel >= 0) t.nsLevel = o.nsLevel;
    if (o.lowVolumeDb != 99) t.lowVolumeGainDb = o.lowVolumeDb;
    return t;
}

// The tuning's source is written as a JSON null when it is empty, which keeps "no file" apart from
// a file name. Both branches of the conditional are wrapped in json because they must have one
// type.
nlohmann::json settingsJson(const ChainOptions &c, int block) {
    return {{"chain", chainName(c.chain)},
            {"wind", c.wind},
            {"calibration", c.calibration},
            {"ns_level", c.tuning.nsLevel},
            {"low_volume_gain_db", c.tuning.lowVolumeGainDb},
            {"right_polarity", c.tuning.rightPolarity},
            {"block_pairs", block},
            {"tuning_file", c.tuning.source.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.tuning.source)}};
}

// Whether the tuning switches on any calibration filter of either microphone.
bool anyFilterOn(const Tuning &t) {
    // runProcess uses the answer to choose its warning at 8 kHz: filters the user has set up and
    // that go unused deserve a different message from a bare --calibration on.
    for (const MicTuning &m : t.mic) {
        if (m.fir.on) return true;
        for (const BiquadTuning &b : m.biquads)
            if (b.on) return true;
    }
    return false;
}

// What every run shares: read, process, write, summarise, report.
struct RunSpec {
    std::string command;  // "process", "stage" or "demo"
    std::string in, out, reportDir;
    bool raw = false;
    bool inspectWind = false;
    // runOne copies these settings into the report and then sets block_pairs itself from the
    // processor, so a stage run, whose settings lack that entry, gets it too.
    nlohmann::json settings = nlohmann::json::object();
    nlohmann::json extra = nlohmann::json::object();
    // Not owned. It points into the options of runProcess or runStage, which must stay alive until
    // runOne returns; null leaves out the tuning detail line and the calibration curves.
    const Tuning *tuning = nullptr;  // calibration filters shown in the report
    bool calibrationOn = false;
    // The demo leaves this and calibrationGiven false, as nobody typed those options; otherwise a
    // warning would name an option that was never on the command line.
    bool windGiven = false;  // --wind was on the command line
    bool calibrationGiven = false;  // --calibration was on the command line
    std::string calibrationNote;    // why the report draws no calibration filter
    bool stageLevels = false;       // a chain whose stages' levels the report and --verbose give
};

// Both observers of a run see every call.
class BothObservers final : public Observer {
public:
    // Either pointer may be null and is then skipped, so runOne can pass both without asking which
    // exist. Neither is owned: the collector and the stage levels have to outlive this object.
    BothObservers(Observer *a, Observer *b) : a_(a), b_(b) {}
    void onInput(const int16_t *f, int64_t n) override {
        if (a_) a_->onInput(f, n);
        if (b_) b_->onInput(f, n);
    }
    void onOutput(const int16_t *f, int64_t n) override {
        if (a_) a_->onOutput(f, n);
        if (b_) b_->onOutput(f, n);
    }
    void afterBlock(int64_t fed) override {
        if (a_) a_->afterBlock(fed);
        if (b_) b_->afterBlock(fed);
    }

private:
    Observer *a_, *b_;
};

// The stage tap's sink for the lifetime of a run.
struct StageSinkScope {
    // The sink is set for the whole process, not per processor. The destructor clears it instead
    // of restoring an earlier one, so two of these scopes must not be nested.
    explicit StageSinkScope(StageSink *s) { setStageSink(s); }
    ~StageSinkScope() { setStageSink(nullptr); }
};

// "right polarity 1, low-volume gain -5 dB, ns-level 2; filters on: left FIR
// 33 taps + 1 biquad, right none"
std::string tuningSummary(const Tuning &t) {
    // An empty source means no tuning file was read, so the line starts with "defaults" instead of
    // a quoted path.
    std::string s = (t.source.empty() ? std::string("defaults") : "'" + t.source + "'") + ": right polarity " +
                    std::to_string(t.rightPolarity) + ", low-volume gain " + std::to_string(t.lowVolumeGainDb) +
                    " dB, ns-level " + std::to_string(t.nsLevel) + "; filters on:";
    static const char *const kMic[2] = {"left", "right"};
    for (int m = 0; m < 2; ++m) {
        std::string f;
        if (t.mic[m].fir.on) f = "FIR " + countText(t.mic[m].fir.taps, "tap", "taps");
        int bq = 0;
        // Adding the on flag counts the biquads in use: flags on, off, on give 2. A microphone
        // with no FIR and a count of 0 is listed as "none".
        for (const BiquadTuning &b : t.mic[m].biquads) bq += b.on;
        if (bq) f += (f.empty() ? "" : " + ") + countText(bq, "biquad", "biquads");
        s += std::string(m ? ", " : " ") + kMic[m] + " " + (f.empty() ? "none" : f);
    }
    return s;
}

// Carries out one complete run: stream the audio through the processor, gather warnings and
// levels, write the report, then let the outputs appear. An exception at any step leaves through
// the destructors, with the group dropping whatever it holds.
int runOne(const RunSpec &job, AudioReader &reader, Processor &p) {
    // Every file of the run (output, report) appears only when all of it
    // succeeded.
    OutputGroup outputs;
    const AudioInfo info = reader.info();
    AudioWriter writer(job.out, info.rate, info.channels);
    // Only for a file is the count known before the first write. From standard input it would be
    // no more than the header's claim, so the writer keeps -1 for unknown.
    if (job.in != kStdStream) writer.expectFrames(info.frames);
    const bool knownLength = job.in != kStdStream && info.frames > 0;
    detail() << "tavrorec: input: " << (job.in == kStdStream ? std::string("standard input") : job.in) << ": "
             << info.format << ", " << info.rate << " Hz " << channelsText(info.channels)
             << (knownLength ? ", " + countText(info.frames, "frame", "frames") : std::string()) << std::endl;
    if (job.tuning) detail() << "tavrorec: tuning " << tuningSummary(*job.tuning) << std::endl;
    printLatency(p, info.rate, job.raw);
    // Created only when a report is wanted; the null pointer otherwise passes through
    // BothObservers and skips the later report block.
    std::unique_ptr<ReportCollector> collector;
    if (!job.reportDir.empty())
        collector = std::make_unique<ReportCollector>(info.rate, info.channels, procFrameFor(info.rate),
                                                      job.inspectWind);
    std::unique_ptr<StageLevels> stages;
    // Measuring the stages has a cost, so it is done only if somebody will read the result: the
    // report or the verbose line. Without either the pointer stays null, and the sink scope below
    // then sets a null sink.
    if (job.stageLevels && (collector || gVerbose))
        stages = std::make_unique<StageLevels>(info.rate, info.channels, p.latency());
    BothObservers observers(collector.get(), stages.get());
    RunResult r;
    {
        // The inner block ends the scope as soon as processing is over, and also when runProcessor
        // throws, so the global sink does not go on pointing at the levels object after its life
        // ends.
        const StageSinkScope scope(stages.get());
        r = runProcessor(reader, writer, p, job.raw, &observers, gInfo != &gNowhere);
    }
    // With the group active, this finishes the audio file but keeps it under its temporary name
    // until outputs.commit() below.
    writer.commit();
    detail() << "tavrorec: output: " << (job.out == kStdStream ? std::string("standard output") : job.out) << ": "
             << formatName(writer.format()) << ", " << countText(r.frames, "frame", "frames") << std::endl;
    // Needs the number of frames really read, so it can only come after the run. These warnings
    // must also be given before ri.warnings is copied from gWarnings, or the report would miss
    // them.
    const std::vector<std::string> damage = reader.damageWarnings(r.frames);
    for (const std::string &w : damage) warn(w);
    if (stages) detail() << "tavrorec: level after each stage (RMS / quiet): " << stages->text() << std::endl;
    printSummary(p.describe(), info, r);
    std::string reportLine;
    if (collector) {
        ReportInfo ri;
        ri.command = job.command;
        ri.inputPath = job.in;
        ri.outputPath = job.out;
        ri.input = info;
        ri.outputFormat = formatName(writer.format());
        ri.settingsText = p.describe();
        ri.settings = job.settings;
        // Overwrites the value from the command's settings with the block length the processor
        // really uses.
        ri.settings["block_pairs"] = p.blockPairs();
        ri.extra = job.extra;
        ri.warnings = gWarnings;
        ri.delayFigure = p.delayFigure();
        if (job.tuning && job.calibrationOn) ri.calibration = calibrationResponses(*job.tuning, info.rate,
                                                                                      info.channels);
        ri.calibrationNote = job.calibrationNote;
        // The same measurements serve twice: a summary for the report's figures and a trace over
        // the recording.
        if (stages) {
            ri.stages = stages->summaryJson();
            ri.stagesTrace = stages->traceJson();
        }
        // Written before the group commits, so a failing report also keeps the audio file from
        // appearing. The returned path may be empty, in which case the final line says there is no
        // figure.
        const std::string png = writeReport(job.reportDir, *collector, r, ri);
        reportLine = "tavrorec: report: " + (png.empty() ? std::string("(no figure)") : png) + ", " + job.reportDir +
                     "/summary.json, " + job.reportDir + "/trace.json";
    }
    // The point of no return for the run's files. The report line is kept back until after it, so
    // that it does not name files that are not there yet. Audio streamed to standard output has
    // already gone out by now.
    outputs.commit();
    if (!reportLine.empty()) *gInfo << reportLine << std::endl;
    return kExitOk;
}

// process IN OUT
int runProcess(const RunSpec &base, const ChainOptions &c) {
    AudioReader reader(base.in);
    // This is a copy, so the rate and channel checks below do not depend on the reader's later
    // state.
    const AudioInfo info = reader.info();
    if (base.windGiven && c.wind && c.chain == ChainKind::Standard && rateCode(info.rate) != 0)
        warn("--wind on has no effect: wind noise reduction runs at 48 kHz only (the input is " +
             std::to_string(info.rate) + " Hz)");
    // On a mono input both microphones of the detector hear the same signal:
    // the stage runs (and delays) but can never detect wind.
    if (c.wind && c.chain == ChainKind::Standard && rateCode(info.rate) == 0 && info.channels == 1)
        warn("wind noise reduction cannot detect wind in a mono input: its detector compares the two "
             "microphones; it runs and adds 512 pairs of latency (--wind off skips it)");
    // True only when calibration was asked for, at 8 kHz, in a chain that would otherwise
    // calibrate. The low-volume chain is excluded since it is treated as having no calibration at
    // any rate.
    const bool calibrationSkipped = rateCode(info.rate) == TAVROREC_CHAIN_CODE_8000 && c.calibration &&
                                    c.chain != ChainKind::LowVolume;
    if (calibrationSkipped && anyFilterOn(c.tuning))
        warn("calibration is skipped at 8 kHz: the chain does not calibrate at this rate (the tuning file's "
             "calibration filters are not used)");
    else if (calibrationSkipped && base.calibrationGiven)
        warn("--calibration on has no effect: calibration is skipped at 8 kHz");
    auto p = makeChainProcessor(c, info.rate, info.channels);
    RunSpec job = base;
    // Asks the report to look into wind detection only when the wind stage really runs: standard
    // chain, switched on, 48 kHz. A mono input still counts, though detection cannot trigger
    // there.
    job.inspectWind = c.chain == ChainKind::Standard && c.wind && rateCode(info.rate) == 0;
    job.settings = settingsJson(c, p->blockPairs());
    // Safe only because c belongs to the caller and outlives the call to runOne below.
    job.tuning = &c.tuning;
    // Decides whether the report gets calibration curves. When the stage is skipped at 8 kHz this
    // is false and the note gives the reason instead.
    job.calibrationOn = c.calibration && c.chain != ChainKind::LowVolume && !calibrationSkipped;
    if (calibrationSkipped) job.calibrationNote = "calibration is skipped at 8 kHz";
    job.stageLevels = c.chain != ChainKind::LowVolume;
    return runOne(job, reader, *p);
}

// Takes the options by value, and the run's tuning pointer refers to this local copy, which lives
// until runOne has returned.
int runStage(const RunSpec &base, StageOptions o) {
    AudioReader reader(base.in);
    const AudioInfo info = reader.info();
    auto p = makeStageProcessor(o, info.rate, info.channels);
    RunSpec job = base;
    job.settings = {{"stage", o.stage}, {"ns_level", o.tuning.nsLevel},
                     {"low_volume_gain_db", o.tuning.lowVolumeGainDb},
                     {"tuning_file", o.tuning.source.empty() ? nlohmann::json(nullptr)
                                                             : nlohmann::json(o.tuning.source)}};
    job.tuning = &o.tuning;
    // Only the calibration stage applies the filters, so the report draws their curves for that
    // stage alone.
    job.calibrationOn = o.stage == "calibration";
    return runOne(job, reader, *p);
}

// Writes the scene to disk and then treats it like a recording from a user, through runProcess, so
// the demo takes the same route as a normal run, report included.
int runDemo(const std::string &dir) {
    makeDirectories(dir);
    const auto t0 = std::chrono::steady_clock::now();
    const Scene sc = makeDemoScene();
    const std::string scenePath = dir + "/scene.wav", enhancedPath = dir + "/enhanced.wav";
    {
        // The inner block closes the writer before the scene is read back. No output group exists
        // yet, so commit() puts scene.wav in place at once; inside a group it would still have its
        // temporary name when the reader looks for it.
        WavWriter w(scenePath, sc.rate, 2);
        // The samples are interleaved, so the frame count is half the vector's size: 96000 values
        // are 48000 pairs, one second at 48 kHz.
        w.write(sc.pairs.data(), static_cast<int64_t>(sc.pairs.size() / 2));
        w.commit();
    }
    *gInfo << "tavrorec: demo scene: " << fmt("%.1f", sc.pairs.size() / 2.0 / sc.rate) << " s, " << sc.rate
           << " Hz stereo, generated in "
           << fmt("%.2f", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) << " s"
           << std::endl;
    ChainOptions c;
    c.chain = ChainKind::Standard;
    c.wind = true;
    c.calibration = true;
    // Set here in code, so the demo does not pass through loadTuning and reads no tuning file.
    c.tuning.nsLevel = 2;
    nlohmann::json scene = nlohmann::json::array();
    // The labelled time segments go into the report's extra data, so the figures can be read
    // against what the scene contains.
    for (const auto &s : sc.segments) scene.push_back({{"start", s.start}, {"end", s.end}, {"label", s.label}});
    RunSpec job;
    job.command = "demo";
    job.in = scenePath;
    job.out = enhancedPath;
    job.reportDir = dir;
    job.extra = {{"scene", scene}};
    runProcess(job, c);
    *gInfo << "tavrorec: demo results in " << dir << "/: scene.wav (input), enhanced.wav (output), "
           << "report.png, summary.json, trace.json" << std::endl;
    return kExitOk;
}

// ---------------------------------------------------------------- many files
std::string baseName(const std::string &path) {
    // "a/b/c.wav" gives "c.wav", and a path without a slash is returned whole. A path that ends in
    // a slash gives an empty name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stemOf(const std::string &name) {
    // Only the last dot counts: "take.1.wav" gives "take.1". A name whose only dot comes first,
    // such as ".wav", is kept whole rather than reduced to nothing.
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// DIR/NAME of the input, with .wav in place of an extension that cannot be
// written.
std::string batchOutput(const std::string &in, const std::string &dir) {
    // outputFormatFor serves purely as a test here and its result is dropped: "rec/a.flac" becomes
    // "DIR/a.flac", while "rec/a.mp3" throws inside and becomes "DIR/a.wav".
    std::string name = baseName(in);
    try {
        outputFormatFor(name);
    } catch (const ToolError &) {
        name = stemOf(name) + ".wav";
    }
    return dir + "/" + name;
}

// Before anything runs: no output may be a file the run reads, and no two
// outputs (or report folders) may be one place. A run of one input...
void checkOneRun(const std::string &in, const std::string &out, const std::string &tuning,
                 const std::string &reportDir) {
    // The places are collected first and judged together in check(), which has to run before
    // anything is opened for writing. The texts give the advice shown with a clash.
    RunPlaces places;
    places.input(in, "input");
    places.input(tuning, "tuning file");
    places.output(out, "", "choose another output name");
    places.reportFolder(reportDir, "", "choose another report folder");
    places.check();
}

// ... and of many: every input's output and report folder against every
// input and each other.
void checkManyRuns(const std::vector<std::string> &inputs, const std::string &outDir, const std::string &tuning,
                   const std::string &reportDir) {
    RunPlaces places;
    for (const std::string &in : inputs) places.input(in, "input");
    places.input(tuning, "tuning file");
    // Different inputs can lead to one output: "a/x.wav" and "b/x.wav" both go to DIR/x.wav, and
    // so does "c/x.mp3" after its extension is replaced. Each output carries its input's name so
    // the message can tell them apart.
    for (const std::string &in : inputs) places.output(batchOutput(in, outDir), in, "choose another --out-dir");
    // Report folders are named by the stem alone, so x.wav and x.flac share one folder even though
    // their outputs differ. That is why the folders are checked separately from the files.
    if (!reportDir.empty())
        for (const std::string &in : inputs)
            places.reportFolder(reportDir + "/" + stemOf(baseName(in)), in, "choose another --report folder");
    places.check();
}

std::string selfPath(const char *argv0) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the string is built from the returned length. The
    // running program's own path is better than argv[0], which may be a bare name found through
    // PATH; posix_spawn does not search there.
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return argv0;
}

std::vector<std::string> readLines(const std::string &path) {
    // A file that cannot be opened simply yields no lines, so a missing capture file looks like a
    // child that printed nothing.
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

std::string withoutPrefix(const std::string &line, const std::string &prefix) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test;
    // a line without the prefix comes back unchanged.
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

// process IN... --out-dir DIR: each file in a process of its own (the
// library holds one chain per process), at most `jobs` at a time; one line
// per file as it ends and a total. Exit status 0 only when every file
// succeeded.
int runMany(const char *argv0, const std::vector<std::string> &inputs, const std::string &outDir, int jobs,
            const std::vector<std::string> &childOptions, const std::string &reportDir) {
    makeDirectories(outDir);
    // Made here, not by the files' processes: one that fails removes the
    // folders it made, which must not take another file's folder with it.
    makeDirectories(reportDir);
    const std::string self = selfPath(argv0);
    // A TMPDIR that is set but empty counts as unset, otherwise the folder would be made directly
    // under the root.
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tavrorec-batch-XXXXXX";
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable buffer with
    // its own terminating zero.
    std::vector<char> tb(tmpl.begin(), tmpl.end());
    tb.push_back('\0');
    if (!mkdtemp(tb.data())) throw ToolError("cannot create a temporary directory: " + std::string(std::strerror(errno)));
    const std::string tmp = tb.data();
    // Registered as a folder, so the signal handler removes it after the capture files inside,
    // which are registered one by one below.
    registerTemporary(tmp, true);

    const size_t n = inputs.size();
    std::vector<std::string> outputs(n);
    for (size_t i = 0; i < n; ++i) outputs[i] = batchOutput(inputs[i], outDir);
    const auto t0 = std::chrono::steady_clock::now();
    std::map<pid_t, size_t> running;
    size_t next = 0, done = 0, failed = 0;
    // Reports one file and moves the counters on. The number in brackets is the order of
    // finishing, not the order on the command line. Failure lines are written to std::cout
    // directly, so --quiet does not hide them.
    auto finish = [&](size_t i, bool ok, const std::string &line) {
        ++done;
        const std::string head = "tavrorec: [" + std::to_string(done) + "/" + std::to_string(n) + "] " + inputs[i];
        if (ok) {
            *gInfo << head << " -> " << outputs[i] << ": " << line << std::endl;
        } else {
            ++failed;
            std::cout << head << ": failed: " << line << std::endl;
        }
    };
    // Each turn fills the free slots, then waits for one child. The loop goes on until no input is
    // left to start and no child is left to wait for.
    while (next < n || !running.empty()) {
        while (next < n && static_cast<int>(running.size()) < jobs) {
            const size_t i = next++;
            // Options first, each path joined to its option, and the file
            // names after "--": a name that starts with '-' stays a name.
            std::vector<std::string> args{self, "process"};
            args.insert(args.end(), childOptions.begin(), childOptions.end());
            if (!reportDir.empty()) args.push_back("--report=" + reportDir + "/" + stemOf(baseName(inputs[i])));
            // childOptions, with the report option if there is one, must stand before "--"; behind
            // it the child would read them as file names.
            args.insert(args.end(), {"--", inputs[i], outputs[i]});
            std::vector<char *> argv;
            // The pointers refer to the strings in args, so args must not be changed from here
            // until the spawn has returned.
            for (std::string &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            // Capture files are named by the input's index, so inputs with the same file name do
            // not share one: input 3 uses 3.out and 3.err.
            const std::string o = tmp + "/" + std::to_string(i) + ".out", e = tmp + "/" + std::to_string(i) + ".err";
            // Children read nothing from the terminal or from a pipe meant for the parent; their
            // standard input is empty.
            posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Registered before the child exists, so a signal at any moment after the spawn finds
            // the names. Removing a file that was never created does no harm.
            registerTemporary(o);
            registerTemporary(e);
            pid_t pid = 0;
            // rc is an error number, not -1 with errno set, which is why the message below passes
            // it to strerror.
            const int rc = spawnRegistered(&pid, self.c_str(), &fa, argv.data(), environ);
            posix_spawn_file_actions_destroy(&fa);
            if (rc != 0) {
                unlink(o.c_str());
                unlink(e.c_str());
                unregisterTemporary(o);
                unregisterTemporary(e);
                finish(i, false, "cannot start " + self + ": " + std::strerror(rc));
                // Stays in the filling loop, so one failed start costs that file only and the slot
                // is offered to the next input.
                continue;
            }
            running[pid] = i;
        }
        // Reached with nothing running when each start in this turn failed. Waiting would then
        // report an error for lack of children, so the outer condition is tested again instead.
        if (running.empty()) continue;
        int status = 0;
        // Waits for whichever child ends first, so a long file does not hold up the slots of the
        // short ones.
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            // An interrupted wait says nothing about the children and is simply repeated.
            if (errno == EINTR) continue;
            // The children cannot be waited for: no file of this batch is
            // known to be done, so each left is reported failed rather than
            // counted as processed.
            const std::string why = std::string("cannot wait for its process: ") + std::strerror(errno);
            for (const auto &[child, i] : running) {
                unregisterChild(child);
                for (const char *ext : {".out", ".err"}) {
                    const std::string f = tmp + "/" + std::to_string(i) + ext;
                    unlink(f.c_str());
                    unregisterTemporary(f);
                }
                finish(i, false, why);
            }
            // Cleared after the loop, as the entries may not be removed while it walks over them.
            // Inputs that were never started are reported with the same reason, so the total still
            // adds up to n.
            running.clear();
            while (next < n) finish(next++, false, why);
            break;
        }
        auto it = running.find(pid);
        // A process that is not one of this batch's is passed over.
        if (it == running.end()) continue;
        // The index is copied before the entry is erased, since the iterator is not valid
        // afterwards. Dropping the pid from the registry matters too: the system may give the
        // number to an unrelated process, which a later signal would then reach.
        const size_t i = it->second;
        running.erase(it);
        unregisterChild(pid);
        const std::string o = tmp + "/" + std::to_string(i) + ".out", e = tmp + "/" + std::to_string(i) + ".err";
        // Both captures are read completely before they are deleted. The child has ended by then,
        // so nothing more is being written to them.
        const std::vector<std::string> out = readLines(o), err = readLines(e);
        unlink(o.c_str());
        unlink(e.c_str());
        unregisterTemporary(o);
        unregisterTemporary(e);
        std::string error;
        // Sorts the child's messages: an error line becomes the reason shown on the file's own
        // line (the last one, if there are several), and a new warning is passed on to standard
        // error. Lines with neither prefix are dropped.
        for (const std::string &l : err) {
            if (l.rfind("tavrorec: error: ", 0) == 0) error = withoutPrefix(l, "tavrorec: error: ");
            // A warning the run already gave (about the tuning file or the
            // options, which every file's process repeats) is not said again.
            else if (l.rfind("tavrorec: warning: ", 0) == 0 &&
                     std::find(gWarnings.begin(), gWarnings.end(), withoutPrefix(l, "tavrorec: warning: ")) ==
                         gWarnings.end())
                std::cerr << l << std::endl;
        }
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a child
        // ended by a signal counts as failed.
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok) {
            std::string summary;
            // The summary is recognised by its wording, as written by printSummary, and not by its
            // position, because latency and detail lines surround it.
            for (const std::string &l : out)
                if (l.find("; processed in ") != std::string::npos) summary = withoutPrefix(l, "tavrorec: ");
            finish(i, true, summary);
            // --verbose: the file's own detail lines below its line.
            for (const std::string &l : out)
                if (l.find("; processed in ") == std::string::npos) detail() << "    " << l << std::endl;
        } else {
            // A child that ended without an error line, for example one stopped by signal 9, is
            // described by how it ended: "stopped by signal 9".
            if (error.empty())
                error = WIFSIGNALED(status) ? "stopped by signal " + std::to_string(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status));
            finish(i, false, error);
        }
    }
    // rmdir removes an empty folder only, which holds here because each capture file was deleted
    // when its child was dealt with.
    rmdir(tmp.c_str());
    unregisterTemporary(tmp);
    *gInfo << "tavrorec: " << n << (n == 1 ? " file: " : " files: ") << (n - failed) << " processed, " << failed
              << " failed, in "
              << fmt("%.2f", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count())
              << " s (" << jobs << (jobs == 1 ? " job" : " jobs") << ")" << std::endl;
    // A single failed file makes the whole batch return the failure status, even though the other
    // outputs stay in place.
    return failed == 0 ? kExitOk : kExitFailure;
}

// ---------------------------------------------------------------- messages
// An integer option's check: a value that is not an integer and one out of
// range each say so.
CLI::Validator integerFrom(int lo, int hi) {
    return CLI::Validator(
        [lo, hi](std::string &v) -> std::string {
            // An empty string tells CLI11 that the value is accepted; any other text is the
            // complaint it shows.
            const std::string range = "from " + std::to_string(lo) + " to " + std::to_string(hi);
            size_t used = 0;
            long long x = 0;
            try {
                // stoll stops at the first character that does not belong to a number, so the
                // count of used characters must equal the length: "12ab" uses 2 of 4 and is
                // refused. Text that is no number throws and sets the count to 0.
                x = std::stoll(v, &used);
            } catch (const std::exception &) {
                used = 0;
            }
            if (used == 0 || used != v.size()) return "must be an integer " + range + " (got '" + v + "')";
            // With a range of 0 to 4 the value 7 gives "must be from 0 to 4 (got 7)". Comparing as
            // long long lets a value too big for an int be refused instead of wrapping into the
            // range.
            if (x < lo || x > hi) return "must be " + range + " (got " + v + ")";
            return std::string();
        },
        std::to_string(lo) + ".." + std::to_string(hi));
}

// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn a into b. "procss" to "process" is 1. One row of the usual table is enough, because each
// new row depends on the one above it alone.
size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left, which the loop would otherwise overwrite; "up" saves
        // the next one before row[j] changes.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The three candidates are dropping a character of a, adding one of b, and replacing
            // one, which is free when both are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// "unknown command 'procss'; the commands are process, stage, demo (did you
// mean 'process'?)"
std::string unknownWord(const std::string &what, const std::string &word, const std::vector<std::string> &known) {
    std::string list, best;
    size_t bestD = SIZE_MAX;
    for (const std::string &k : known) {
        list += (list.empty() ? "" : ", ") + k;
        const size_t d = editDistance(word, k);
        // The strict comparison keeps the first of several equally near words, so the order of the
        // list decides a tie.
        if (d < bestD) {
            bestD = d;
            best = k;
        }
    }
    std::string s = "unknown " + what + " '" + word + "'; the " + what + "s are " + list;
    // A guess is offered only when it is near enough: up to 2 edits for short words, up to half
    // the length for longer ones. "procss" has 6 letters and so allows 3; "xyz" is 4 edits from
    // "demo" and gets no guess against it.
    if (bestD <= std::max<size_t>(2, word.size() / 2)) s += " (did you mean '" + best + "'?)";
    return s;
}

// The first word of a command line that looks like an option but is none of
// the command's own (values of its options are skipped), or empty.
std::string unknownOptionIn(const CLI::App &scope, const std::vector<std::string> &words) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w == "--") break;
        // A single "-" is shorter than two characters and passes as a value, since it stands for a
        // standard stream.
        if (w.size() < 2 || w[0] != '-') continue;
        // A negative number is a value, not an option.
        if (std::isdigit(static_cast<unsigned char>(w[1])) || w[1] == '.') continue;
        // Cuts "--report=DIR" down to "--report", the form the parser knows; without an equals
        // sign the whole word is the name.
        const std::string name = w.substr(0, w.find('='));
        const CLI::Option *o = scope.get_option_no_throw(name);
        if (!o) return name;
        // An option that takes a value also uses up the next word, unless the value is joined with
        // "=". Skipping it keeps a value that starts with a dash from being taken for an unknown
        // option.
        if (o->get_items_expected_max() > 0 && name.size() == w.size()) ++i;  // its value follows
    }
    return std::string();
}

// CLI11's parse errors in the tool's words: an unknown option names the
// nearest of the command's options, an unknown stage the stages, extra
// arguments are listed in the order given. Everything else keeps CLI11's
// message. Options are looked up in the parser itself, so every option a
// command declares is known here.
std::string usageMessage(const CLI::ParseError &e, CLI::App &app, int argc, char **argv) {
    // The words before the command are the tool's own, those after it the
    // command's (the first word naming any declared command).
    const std::vector<CLI::App *> commands = app.get_subcommands([](CLI::App *) { return true; });
    // Stays null if no command was named; everything on the line then belongs to the tool itself.
    const CLI::App *sub = nullptr;
    std::vector<std::string> top, words;
    for (int i = 1; i < argc; ++i) {
        if (!sub) {
            for (const CLI::App *c : commands)
                if (c->get_name() == argv[i]) sub = c;
            if (sub) continue;
        }
        (sub ? words : top).push_back(argv[i]);
    }
    const CLI::App *scope = &app;
    // The tool's own words are checked first, and the command's only if nothing was found, so the
    // suggestion comes from the options valid at that place.
    std::string unknown = unknownOptionIn(app, top);
    if (unknown.empty() && sub) {
        scope = sub;
        unknown = unknownOptionIn(*sub, words);
    }
    if (!unknown.empty()) {
        std::string best;
        size_t bestD = SIZE_MAX;
        for (const CLI::Option *o : scope->get_options()) {
            for (const std::string &l : o->get_lnames()) {
                // CLI11 stores names without their dashes. They are added back so that the
                // distance compares like with like: "--repot" is 1 away from "--report".
                const size_t d = editDistance(unknown, "--" + l);
                if (d < bestD) bestD = d, best = "--" + l;
            }
            for (const std::string &sn : o->get_snames()) {
                const size_t d = editDistance(unknown, "-" + sn);
                if (d < bestD) bestD = d, best = "-" + sn;
            }
        }
        std::string m = "unknown option '" + unknown + "'";
        // A single letter is near every other one: no guess for it.
        if (!best.empty() && unknown.size() > 2 && bestD <= std::max<size_t>(2, (unknown.size() - 2) / 2))
            m += " (did you mean '" + best + "'?)";
        return m;
    }
    // Reached when no unknown option was found. CLI11's message may span several lines and is
    // folded into one, because main adds a prefix before it and a help hint after it.
    const std::string m = oneLine(e.what());
    // CLI11 starts the message of a failed check with the argument's name, so "NAME: " points to
    // the stage name. The text depends on the name given to that positional argument in main.
    if (sub && sub->get_name() == "stage" && m.rfind("NAME: ", 0) == 0) {
        for (size_t i = 0; i < words.size(); ++i)
            if (!words[i].empty() && words[i][0] != '-') {
                std::vector<std::string> stages(kStageNames, kStageNames + kStageCount);
                return unknownWord("stage", words[i], stages);
            }
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        // Asks the command for its leftover words when one was named, otherwise the tool, since
        // the words stay with the parser that could not place them.
        const std::vector<std::string> extra = (sub ? sub : scope)->remaining();
        std::string list;
        for (const std::string &x : extra) list += (list.empty() ? "'" : " '") + x + "'";
        if (!extra.empty())
            return std::string(extra.size() == 1 ? "unexpected argument " : "unexpected arguments ") + list;
    }
    return m;
}

std::string versionText() {
    return std::string("tavrorec ") + TAVROREC_TOOL_VERSION + "\nTavroRec library " + TAVROREC_LIBRARY_VERSION +
           " (lib_TavroRec_D05001)";
}

}  // namespace

int main(int argc, char **argv) {
    // calibrate is the Python design command; it takes its own arguments.
    if (argc >= 2 && std::string(argv[1]) == "calibrate") return runCalibrateCommand(argc - 2, argv + 2);
    // evaluate, the Python corpus evaluation, likewise.
    if (argc >= 2 && std::string(argv[1]) == "evaluate") return runEvaluateCommand(argc - 2, argv + 2);
    // Comes after the two Python commands, which thus start with the signal settings the tool was
    // given, and before the first temporary file or child process, so that the handler covers all
    // of them.
    installSignalCleanup();
    CLI::App app{"tavrorec: runs recordings through the TavroRec recording-enhancement chain or one of its "
                 "stages, makes the demo recording and writes reports.",
                 "tavrorec"};
    // Exactly one command is required, so a line without one ends as a parse error and not as a
    // silent success.
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText(), "Print the tool's and the library's versions");

    // Every command that runs audio: how much it says.
    bool quiet = false, verbose = false;
    // The commands share the two flag variables, which is harmless as one command runs per call.
    // The lambda binds them by reference, so they must live until parsing is over, like the other
    // option variables here.
    auto addVerbosity = [&](CLI::App *cmd) {
        cmd->add_flag("-q,--quiet", quiet,
                      "Print no latency, summary, report or progress lines (warnings and errors still go to "
                      "standard error; --report's summary.json holds every figure)");
        cmd->add_flag("-v,--verbose", verbose,
                      "Also print the input's and the output's format, the tuning used and, for a chain, the level "
                      "after each stage");
    };

    // ---- process
    std::vector<std::string> files;
    std::string chain = "standard", wind = "on", calibration = "on", outDir;
    // process and stage each have an Overrides of their own, so their options do not share a
    // target.
    Overrides ov;
    int jobs = 0;
    CLI::App *proc = app.add_subcommand("process", "Run recordings through a chain exactly as a host would.");
    proc->add_option("FILES", files,
                     "IN OUT: the input (any format libsndfile reads, mono or stereo, at 48000, 44100, 32000, "
                     "24000, 22050, 16000 or 8000 Hz; - reads standard input) and the output (16-bit, same rate "
                     "and channels, format from the extension: " + supportedOutputExtensions() +
                     "; - writes WAV to standard output); with --out-dir: one or more inputs")
        ->type_name("FILE")->required();
    proc->add_option("--chain", chain, "standard | interview | low-volume")
        ->check(CLI::IsMember({"standard", "interview", "low-volume"}))->capture_default_str()->type_name("CHAIN");
    proc->add_option("--ns-level", ov.nsLevel, "Noise-suppression level 0..4 of the standard chain (default: the "
                                               "tuning file's, else 0)")
        ->check(integerFrom(0, 4))->type_name("LEVEL");
    proc->add_option("--wind", wind, "Wind noise reduction on | off (standard chain at 48 kHz only)")
        ->check(CLI::IsMember({"on", "off"}))->capture_default_str()->type_name("SWITCH");
    proc->add_option("--calibration", calibration, "Microphone calibration on | off")
        ->check(CLI::IsMember({"on", "off"}))->capture_default_str()->type_name("SWITCH");
    // Starting the range at 1 leaves 0 free to mean that no block length was given.
    proc->add_option("--block", ov.block, "Host block length in pairs (default: 10 ms)")
        ->check(integerFrom(1, 16383))->type_name("PAIRS");
    proc->add_option("--tuning", ov.tuningPath, "Tuning file (JSON): calibration filters and tuning words")
        ->type_name("FILE");
    proc->add_option("--low-volume-db", ov.lowVolumeDb, "Low-volume chain gain in dB, -15..3 (default -5)")
        ->check(integerFrom(-15, 3))->type_name("DB");
    proc->add_flag("--raw-latency", ov.raw, "Write exactly what the chain produced (no latency compensation)");
    proc->add_option("--report", ov.reportDir, "Write a report (report.png, summary.json, trace.json) into DIR "
                                               "(with --out-dir: one folder per input in DIR)")
        ->type_name("DIR");
    proc->add_option("--out-dir", outDir, "Process every FILE into DIR (same name; .wav where the input's "
                                          "extension cannot be written), each in a process of its own")
        ->type_name("DIR");
    // jobs stays 0 when the option is absent, and the number of cores is then used further down.
    proc->add_option("--jobs", jobs, "With --out-dir: files processed at a time (default: the number of cores)")
        ->check(integerFrom(1, 256))->type_name("N");
    addVerbosity(proc);

    // ---- stage
    std::string stageName, sIn, sOut;
    Overrides sov;
    // The same table feeds the check here and the list in the error message for an unknown stage,
    // so the two agree.
    std::vector<std::string> stageList(kStageNames, kStageNames + kStageCount);
    CLI::App *stage = app.add_subcommand("stage", "Run one stage alone through its exported functions.");
    stage->add_option("NAME", stageName, stageNamesText(" | "))
        ->required()->type_name("NAME")->check(CLI::IsMember(stageList));
    stage->add_option("IN", sIn, "Input file (as for process; - reads standard input)")->required()->type_name("FILE");
    stage->add_option("OUT", sOut, "Output file (as for process; - writes WAV to standard output)")
        ->required()->type_name("FILE");
    stage->add_option("--tuning", sov.tuningPath, "Tuning file (calibration filters, ns level, low-volume gain)")
        ->type_name("FILE");
    stage->add_option("--ns-level", sov.nsLevel, "Noise-suppression level 0..4 for mbc")
        ->check(integerFrom(0, 4))->type_name("LEVEL");
    stage->add_option("--low-volume-db", sov.lowVolumeDb, "Gain of low-volume in dB, -15..3")
        ->check(integerFrom(-15, 3))->type_name("DB");
    stage->add_option("--block", sov.block, "Host block length in pairs (default: 512, the frame for record)")
        ->check(integerFrom(1, 16383))->type_name("PAIRS");
    stage->add_flag("--raw-latency", sov.raw, "Write exactly what the stage produced");
    stage->add_option("--report", sov.reportDir, "Write a report (report.png, summary.json, trace.json) into DIR")
        ->type_name("DIR");
    addVerbosity(stage);

    // ---- demo
    std::string demoDir = "./tavrorec-demo";
    CLI::App *demo = app.add_subcommand(
        "demo", "Generate the built-in two-microphone scene, enhance it with the standard chain (wind noise "
                "reduction on, noise suppression level 2) and write the recordings and a report.");
    demo->add_option("--out", demoDir, "Output folder")->capture_default_str()->type_name("DIR");
    addVerbosity(demo);

    // ---- calibrate: run before the parser (above); listed here so that the
    // help names it with the others.
    app.add_subcommand("calibrate", "Design the microphone calibration from a measurement and write a tuning "
                                    "file: tavrorec calibrate MEASUREMENT [--reference REF] --out TUNING.json "
                                    "[--report DIR] (options: tavrorec calibrate --help).")
        ->allow_extras();
    // ---- evaluate: likewise.
    app.add_subcommand("evaluate", "Judge tunings over a corpus, A/B: tavrorec evaluate CORPUS... --tuning A.json "
                                   "[--tuning B.json ...] --out DIR [--scheduler ADDRESS | --workers N] (options: "
                                   "tavrorec evaluate --help).")
        ->allow_extras();

    // Leaves out calibrate and evaluate: as a first word they never get this far, and they are
    // added to the suggestion list separately.
    const std::vector<std::string> commands{"process", "stage", "demo"};
    // The subcommand named on the line, for the help an error points to.
    std::string named;
    // Found by plain comparison because it is needed when parsing fails, at which point the parser
    // cannot be relied on to say which command was meant.
    for (int i = 1; i < argc && named.empty(); ++i)
        for (const std::string &c : commands)
            if (c == argv[i]) named = c;
    const std::string help = named.empty() ? "tavrorec --help" : "tavrorec " + named + " --help";
    try {
        // Catches a mistyped command before the parser, which would report it as a stray argument.
        // A line that starts with an option, or names a known command further on, is left to the
        // parser.
        if (argc > 1 && argv[1][0] != '-' && named.empty()) {
            // calibrate and evaluate are handled before the parser: named
            // here so that a near miss ("calibrat") is pointed to them too.
            std::vector<std::string> all = commands;
            all.push_back("calibrate");
            all.push_back("evaluate");
            throw ToolError(unknownWord("command", argv[1], all), kExitUsage);
        }
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // Help and version requests are thrown as exceptions derived from ParseError. Their
        // handlers must stand before the general one, or a request for help would end as a usage
        // error.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "tavrorec: error: " << usageMessage(e, app, argc, argv) << " (see " << help << ")"
                  << std::endl;
        return kExitUsage;
    } catch (const ToolError &e) {
        std::cerr << "tavrorec: error: " << e.what() << " (see " << help << ")" << std::endl;
        return e.status();
    }

    if (quiet && verbose) {
        std::cerr << "tavrorec: error: --quiet and --verbose cannot be given together (see " << help << ")"
                  << std::endl;
        return kExitUsage;
    }
    // Done before the command runs, so that even early progress lines are silenced. Warnings are
    // not affected, as warn() writes to standard error itself.
    if (quiet) gInfo = &gNowhere;
    gVerbose = verbose;
    try {
        if (*proc) {
            const bool many = !outDir.empty();
            if (!many && files.size() != 2)
                throw ToolError("process takes IN and OUT (or IN... with --out-dir DIR); got " +
                                    std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") +
                                    " (see " + help + ")",
                                kExitUsage);
            if (proc->count("--jobs") && !many) warn("--jobs has no effect without --out-dir");
            // Runs before the tuning file is read and before any folder is made, so a clash of
            // names ends the run with nothing touched.
            if (many) checkManyRuns(files, outDir, ov.tuningPath, ov.reportDir);
            else checkOneRun(files[0], files[1], ov.tuningPath, ov.reportDir);
            ChainOptions c;
            // The option's check admits three names only, so whatever is neither of the first two
            // is "standard".
            c.chain = chain == "interview" ? ChainKind::Interview
                                           : (chain == "low-volume" ? ChainKind::LowVolume : ChainKind::Standard);
            c.wind = wind == "on";
            c.calibration = calibration == "on";
            c.blockPairs = ov.block;
            c.tuning = loadTuning(ov);
            // Options that change nothing in the chosen chain are said once.
            if (proc->count("--wind") && c.chain != ChainKind::Standard)
                warn("--wind has no effect: wind noise reduction runs in the standard chain only");
            // count() tells an option that was typed from one left at its default; the values
            // alone could not show the difference.
            if (proc->count("--ns-level") && c.chain != ChainKind::Standard)
                warn("--ns-level has no effect: the multiband compressor runs in the standard chain only");
            if (proc->count("--low-volume-db") && c.chain != ChainKind::LowVolume)
                warn("--low-volume-db has no effect outside the low-volume chain (--chain low-volume)");
            if (many) {
                // Each file runs in a process of its own with the options that
                // apply to the chain (those without effect were said above).
                std::vector<std::string> childOptions{"--chain", chain, "--calibration", calibration};
                // Options without effect in this chain are left out of the child's command line.
                // The parent has warned about them already, and each child would otherwise do so
                // again.
                if (c.chain == ChainKind::Standard && proc->count("--wind"))
                    childOptions.insert(childOptions.end(), {"--wind", wind});
                else if (c.chain == ChainKind::Standard && !c.wind)
                    childOptions.insert(childOptions.end(), {"--wind", "off"});
                if (c.chain == ChainKind::Standard && proc->count("--ns-level"))
                    childOptions.insert(childOptions.end(), {"--ns-level", std::to_string(ov.nsLevel)});
                if (c.chain == ChainKind::LowVolume && proc->count("--low-volume-db"))
                    childOptions.insert(childOptions.end(), {"--low-volume-db", std::to_string(ov.lowVolumeDb)});
                if (ov.block) childOptions.insert(childOptions.end(), {"--block", std::to_string(ov.block)});
                // Joined with "=" into one word, so a path that starts with a dash is not read as
                // an option by the child.
                if (!ov.tuningPath.empty()) childOptions.push_back("--tuning=" + ov.tuningPath);
                if (ov.raw) childOptions.push_back("--raw-latency");
                // --verbose is passed on but --quiet is not: the parent captures each child's
                // output and needs its summary line, and its own stream decides what is shown.
                if (verbose) childOptions.push_back("--verbose");
                for (const std::string &f : files)
                    if (f == kStdStream) throw ToolError("standard input (-) cannot be one of several inputs");
                // sysconf returns -1 when it cannot tell the number of cores; the maximum with 1
                // below keeps at least one job.
                const long cores = sysconf(_SC_NPROCESSORS_ONLN);
                const int j = jobs > 0 ? jobs : static_cast<int>(std::max(1L, cores));
                // More jobs than files would have nothing to do: 8 cores and 3 files give 3 jobs,
                // which is also the number shown in the total.
                return runMany(argv[0], files, outDir, std::min<int>(j, static_cast<int>(files.size())),
                               childOptions, ov.reportDir);
            }
            RunSpec job;
            job.command = "process";
            job.in = files[0];
            job.out = files[1];
            job.raw = ov.raw;
            job.reportDir = ov.reportDir;
            // When the audio goes to standard output, progress lines move to standard error so
            // that they do not end up inside the WAV data. The test leaves --quiet alone, where
            // gInfo already discards them.
            if (job.out == kStdStream && gInfo == &std::cout) gInfo = &std::cerr;
            job.windGiven = proc->count("--wind") > 0;
            // Kept true only for "on", as the warning it leads to quotes "--calibration on".
            job.calibrationGiven = proc->count("--calibration") > 0 && c.calibration;
            return runProcess(job, c);
        }
        if (*stage) {
            // Comes before the tuning file is read, as for process: the places are compared while
            // nothing has been opened.
            checkOneRun(sIn, sOut, sov.tuningPath, sov.reportDir);
            StageOptions o;
            o.stage = stageName;
            o.tuning = loadTuning(sov);
            o.blockPairs = sov.block;
            if (stage->count("--ns-level") && !stageUsesNsLevel(stageName))
                warn("--ns-level has no effect: stage " + stageName + " has no noise-suppression level (mbc has)");
            if (stage->count("--low-volume-db") && !stageUsesLowVolumeGain(stageName))
                warn("--low-volume-db has no effect: stage " + stageName + " has no gain (low-volume has)");
            if (stage->count("--tuning") && !stageUsesTuningFile(stageName))
                warn("--tuning has no effect: stage " + stageName + " reads nothing from a tuning file");
            if (stage->count("--block") && !stageTakesBlock(stageName)) {
                warn("--block has no effect: stage " + stageName + " runs on frames of the chain's size");
                // Set back to the default after the warning, so the processor is not given a
                // length that its stage cannot use.
                o.blockPairs = 0;
            }
            RunSpec job;
            job.command = "stage";
            job.in = sIn;
            job.out = sOut;
            job.raw = sov.raw;
            job.reportDir = sov.reportDir;
            if (job.out == kStdStream && gInfo == &std::cout) gInfo = &std::cerr;
            return runStage(job, o);
        }
        if (*demo) return runDemo(demoDir);
    } catch (const PlaceClash &e) {
        // A clash can consist of several lines, each printed with its own prefix; the handlers
        // below fold their message into one line instead.
        for (const std::string &line : e.lines()) std::cerr << "tavrorec: error: " << line << std::endl;
        return e.status();
    } catch (const ToolError &e) {
        std::cerr << "tavrorec: error: " << oneLine(e.what()) << std::endl;
        return e.status();
    } catch (const std::exception &e) {
        std::cerr << "tavrorec: error: " << oneLine(e.what()) << std::endl;
        // Exceptions from the standard library or JSON code carry no status of their own, so they
        // end with the general failure status.
        return kExitFailure;
    }
    // Only process, stage and demo are carried out above, so a line on which none of them was
    // parsed ends with the usage status.
    return kExitUsage;
}
