/*
 * Condenses a run's audio into bounded level, wind and spectrum summaries while it is processed,
 * then writes them out as JSON files and a plotted figure. During the run the collector cuts input
 * and output into windows, matches them in order of completion and merges the results into
 * buckets, while wind snapshots are taken after blocks. Afterwards writeReport runs three steps in
 * a fixed order: the trace first because the plotting script reads it, the figure second, and the
 * summary last because it records whether the figure was drawn. The figure is made by a Python
 * child process that gets its data through temporary files.
 */
#include "report.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "audio_file.h"
#include "cleanup.h"
#include "tool_error.h"

// POSIX leaves it to the program to declare this variable; runPython copies the child's
// environment from it.
extern char **environ;

namespace tavrorec_tool {

// The plotting script, embedded at build time from tools/report/plot_report.py.
extern const char kPlotReportScript[];

// Rounds by scaling: 3.14159 with 2 decimals becomes 314.159, then 314, then 3.14. JSON has no
// infinity or NaN, so the -INFINITY that dbOf gives for silence ends up as null in the files.
nlohmann::json jsonNumber(double v, int decimals) {
    if (!std::isfinite(v)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// Walks the path one slash at a time, so parents exist before their children: "a/b/c" tries "a",
// "a/b", then "a/b/c". The search starts at index 1, so the leading slash of an absolute path does
// not yield an empty first part. An empty name means there is nothing to create.
void makeDirectories(const std::string &dir) {
    if (dir.empty()) return;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        struct stat st {};
        if (stat(partial.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw ToolError("'" + partial + "' exists and is not a directory");
            continue;
        }
        if (mkdir(partial.c_str(), 0777) != 0) {
            // Another process may have created the folder between stat and mkdir. It is accepted,
            // but not reported to the output group, since this run did not make it.
            if (errno == EEXIST) continue;
            throw ToolError("cannot create directory '" + partial + "': " + std::strerror(errno));
        }
        // Only folders that this call created are reported; those found by stat above are skipped
        // before reaching this line.
        if (OutputGroup *group = OutputGroup::active()) group->madeFolder(partial);
    }
}

namespace {
std::string makeTempDir() {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tavrorec-report-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated buffer instead
    // of the string's constant data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw ToolError("cannot create a temporary directory: " + std::string(std::strerror(errno)));
    registerTemporary(buf.data(), true);
    return buf.data();
}

// Points per curve of the trace, and columns per spectrogram.
constexpr size_t kCurvePoints = 4096;
constexpr size_t kSpectrumColumns = 1024;

// Longer transforms at higher rates keep the time span and the frequency resolution in a similar
// range: 2048 samples at 48000 Hz last about 43 ms, 1024 at 16000 Hz and 512 at 8000 Hz last 64
// ms.
int transformSize(int rate) { return rate >= 32000 ? 2048 : (rate >= 16000 ? 1024 : 512); }

// The factor is 10, not 20, because the argument is already a power: 0.25 gives about -6.02 dB.
// Zero is handled apart so that silence has a defined result, which callers test with isfinite.
double dbOf(double meanSquare) { return meanSquare > 0 ? 10.0 * std::log10(meanSquare) : -INFINITY; }
}  // namespace

// Keeps sums and extremes, and leaves the division to writeTrace, so points covering different
// numbers of windows can be merged without losing their weights. The infinite defaults of the
// extremes make a fresh point neutral: merging into it yields the other point's values.
void ReportCollector::LevelPoint::merge(const LevelPoint &o) {
    inPower += o.inPower;
    outPower += o.outPower;
    inMin = std::min(inMin, o.inMin);
    inMax = std::max(inMax, o.inMax);
    outMin = std::min(outMin, o.outMin);
    outMax = std::max(outMax, o.outMax);
    gainSum += o.gainSum;
    gainMin = std::min(gainMin, o.gainMin);
    gainMax = std::max(gainMax, o.gainMax);
    windows += o.windows;
    gainWindows += o.gainWindows;
    fullScale += o.fullScale;
}

// Used both for the buckets and for the running total of the whole recording. The defaults of
// stateMin (99) and stateMax (-1) are placeholders that the first merged snapshot is meant to
// replace.
void ReportCollector::WindPoint::merge(const WindPoint &o) {
    endTime = std::max(endTime, o.endTime);
    frames += o.frames;
    windFrames += o.windFrames;
    weakFrames += o.weakFrames;
    activeFrames += o.activeFrames;
    for (int i = 0; i < 6; ++i) decisions[i] += o.decisions[i];
    stateMin = std::min(stateMin, o.stateMin);
    stateMax = std::max(stateMax, o.stateMax);
    strengthMax = std::max(strengthMax, o.strengthMax);
    levelSum += o.levelSum;
}

// The strict comparison lets the lowest index win a tie: counts {2, 5, 5, 0, 0, 0} give 1. A point
// without any counts gives 0.
int ReportCollector::WindPoint::decision() const {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (decisions[i] > decisions[best]) best = i;
    return best;
}

// A window is rate / 100 pairs in integer arithmetic, so it is not exactly 10 ms at some rates:
// 22050 Hz gives 220 pairs, about 9.98 ms. Times must therefore be derived from windowPairs(), as
// writeTrace does. The level map is one flat array of kMapCells x kMapCells counts, indexed by
// input cell x kMapCells + output cell.
ReportCollector::ReportCollector(int rate, int channels, int procFrame, bool inspectWind)
    : rate_(rate), channels_(channels), procFrame_(procFrame), window_(rate / 100), inspectWind_(inspectWind),
      levels_(kCurvePoints), wind_(kCurvePoints), specIn_(transformSize(rate), kSpectrumColumns),
      specOut_(transformSize(rate), kSpectrumColumns), map_(static_cast<size_t>(kMapCells * kMapCells), 0) {}

// Accumulates 10 ms windows over both channels and feeds the mid signal
// (mean of the channels) to the spectrogram. Input windows wait for their
// output window (the output comes later by up to a block and the latency).
void ReportCollector::addWindows(Window &w, const int16_t *frames, int64_t count, bool output) {
    // This buffer is shared by the input and output calls and holds the current block only. The
    // window state w, in contrast, lives on between calls, so a window may begin in one block and
    // end in another.
    mid_.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        int s = 0;
        for (int c = 0; c < channels_; ++c) {
            const int v = frames[i * channels_ + c];
            s += v;
            w.sum += static_cast<double>(v) * v;
            w.fullScale += v >= 32767 || v <= -32768;
        }
        // The sum is taken in int, so two samples of 32767 add up to 65534 without overflow and
        // their mean fits 16 bits again. The division truncates towards zero.
        mid_[static_cast<size_t>(i)] = static_cast<int16_t>(s / channels_);
        if (++w.count == window_) {
            // Mean square per sample, relative to full scale: a constant 16384 in all channels
            // gives 0.25, about -6 dBFS.
            const double ms = w.sum / (static_cast<double>(window_) * channels_) / (32768.0 * 32768.0);
            if (!output) {
                pendingIn_.push_back(ms);
            } else if (!pendingIn_.empty()) {
                // Matching is first in, first out: the oldest waiting input window goes with the
                // output window just finished. No latency is subtracted here; the trace carries
                // the aligned flag and the latency for the reader. An output window that finds no
                // input waiting is dropped.
                pair(pendingIn_.front(), ms, w.fullScale);
                pendingIn_.pop_front();
            }
            w = Window{};
        }
    }
    (output ? specOut_ : specIn_).add(mid_.data(), count);
}

void ReportCollector::pair(double inMs, double outMs, int64_t fullScale) {
    LevelPoint p;
    const double a = dbOf(inMs), b = dbOf(outMs);
    p.inPower = inMs;
    p.outPower = outMs;
    p.inMin = p.inMax = a;
    p.outMin = p.outMax = b;
    p.windows = 1;
    p.fullScale = fullScale;
    // The total for the recording is kept apart from the buckets, so writeSummary need not add up
    // the points.
    fullScale_ += fullScale;
    // The gain is defined where the input is above the noise of 16-bit
    // rounding.
    if (std::isfinite(a) && std::isfinite(b) && a > -80.0) {
        // The gain is a difference of levels: input power 0.01 (-20 dB) and output power 0.04
        // (about -14 dB) give about +6 dB. Windows that fail the test keep gainWindows at 0 and so
        // do not enter the mean gain, though they still count in windows.
        p.gainSum = p.gainMin = p.gainMax = b - a;
        p.gainWindows = 1;
    }
    levels_.add(p);
    // Maps a level to a cell 1 dB wide: -23.4 dBFS is 76.6 above the bottom and lands in cell 76.
    // Exactly 0 dBFS would give 100 and is clamped to 99. A silent output has no finite level and
    // goes to cell 0.
    auto cell = [](double v) {
        return std::clamp(static_cast<int>(std::floor(std::isfinite(v) ? v - kMapLowDb : 0.0)), 0, kMapCells - 1);
    };
    // Windows whose input is silent or at -100 dBFS or below are left out of the map. A quiet
    // output is still counted, in the lowest cell, so a strongly attenuated signal stays visible.
    if (std::isfinite(a) && a > kMapLowDb) ++map_[static_cast<size_t>(cell(a) * kMapCells + cell(b))];
}

void ReportCollector::onInput(const int16_t *frames, int64_t count) { addWindows(in_, frames, count, false); }
void ReportCollector::onOutput(const int16_t *frames, int64_t count) { addWindows(out_, frames, count, true); }

void ReportCollector::afterBlock(int64_t pairsFed) {
    if (!inspectWind_) return;
    // Frames are processed as soon as they are complete, so after this call
    // the stages have seen every whole frame of the input fed so far.
    const int64_t frames = pairsFed / procFrame_;
    // A block may end without completing a new frame; recording the state again would then count
    // the same frame twice. With frames of 480 pairs, 1000 and 1300 pairs fed both give 2, so the
    // second call stops here.
    if (frames == framesSeen_) return;
    framesSeen_ = frames;
    const Velmira_WindNR *w = chainWindObject();
    // Without a wind object windTotal_ stays empty, windSeen() stays false, and the summary has no
    // wind section.
    if (!w) return;
    const WindSnapshot s = inspectWind(*w);
    // One snapshot is recorded per call that gets this far, with frames set to 1, however many
    // frames the block completed.
    WindPoint p;
    p.endTime = static_cast<double>(frames * procFrame_) / rate_;
    p.frames = 1;
    p.windFrames = s.signTestWind ? 1 : 0;
    p.weakFrames = s.balance != 0 ? 1 : 0;
    p.activeFrames = s.active ? 1 : 0;
    // The clamp keeps the index inside the six counters; a decision outside 0 to 5 is counted in
    // the nearest one.
    p.decisions[std::clamp(s.decision, 0, 5)] = 1;
    p.stateMin = p.stateMax = s.transitionState;
    p.strengthMax = s.strength;
    p.levelSum = s.level;
    wind_.add(p);
    windTotal_.merge(p);
}

namespace {

// Runs the plotting script; returns its exit status, or -1 when the
// interpreter could not be started (message in why).
int runPython(const std::vector<std::string> &args, std::string &why) {
    const char *py = std::getenv("TAVROREC_PYTHON");
    const std::string interpreter = py && *py ? py : "/usr/bin/python3";
    // The argument pointers below point into these strings, so the vector must be complete before
    // they are collected and must outlive the spawn. The interpreter's own path comes first, as
    // argv[0].
    std::vector<std::string> all{interpreter};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Debian's interpreter with its own packages: drop variables that would
    // point it at another installation, draw without a display.
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        // rfind with start position 0 is a test for a prefix, so only variables with exactly these
        // names are dropped.
        if (v.rfind("PYTHONPATH=", 0) == 0 || v.rfind("PYTHONHOME=", 0) == 0 || v.rfind("MPLBACKEND=", 0) == 0)
            continue;
        envs.push_back(v);
    }
    // Added after any inherited value was filtered out, so the child sees a single definition.
    envs.push_back("MPLBACKEND=Agg");
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = spawnRegistered(&pid, interpreter.c_str(), nullptr, argv.data(), envp.data());
    if (rc != 0) {
        why = interpreter + " cannot be run (" + std::strerror(rc) + ")";
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait while the child is still running, so EINTR means wait again.
    // Any other error gives up and is reported like an interpreter that did not start.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            unregisterChild(pid);
            why = "waiting for " + interpreter + " failed";
            return -1;
        }
    }
    unregisterChild(pid);
    if (!WIFEXITED(status)) {
        why = interpreter + " was stopped by a signal";
        // Not -1: the interpreter did start, so drawFigure treats this as a failed script and not
        // as a missing installation.
        return 1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

// The level series are parallel arrays: index i describes the same point in all of them, and the
// wind series work likewise with their own points. Any entry added to one must be added to its
// companions in the same loop.
std::string writeTrace(const std::string &dir, const ReportCollector &c, const RunResult &r, const ReportInfo &info) {
    using nlohmann::json;
    const int rate = c.rate();
    json trace;
    trace["rate"] = rate;
    trace["duration_s"] = static_cast<double>(r.frames) / rate;
    trace["window_pairs"] = c.windowPairs();
    trace["window_seconds"] = static_cast<double>(c.windowPairs()) / rate;
    trace["point_windows"] = c.levels().span();
    // Duration of one point: 4 windows of 480 pairs at 48000 Hz give 0.04 s.
    trace["point_seconds"] = static_cast<double>(c.levels().span() * c.windowPairs()) / rate;
    json inDb = json::array(), inLo = json::array(), inHi = json::array(), outDb = json::array(),
         outLo = json::array(), outHi = json::array(), gain = json::array(), gainLo = json::array(),
         gainHi = json::array(), full = json::array();
    for (const auto &p : c.levels().points()) {
        // Powers are averaged before the conversion to dB. Windows of power 1.0 and 0.01 average
        // to 0.505, about -3 dB, whereas averaging their levels would give -10 dB.
        inDb.push_back(jsonNumber(dbOf(p.inPower / p.windows)));
        inLo.push_back(jsonNumber(p.inMin));
        inHi.push_back(jsonNumber(p.inMax));
        outDb.push_back(jsonNumber(dbOf(p.outPower / p.windows)));
        outLo.push_back(jsonNumber(p.outMin));
        outHi.push_back(jsonNumber(p.outMax));
        // Gain, unlike power, is averaged in dB, over the windows where it was defined; a point
        // without such a window gets null.
        gain.push_back(p.gainWindows ? jsonNumber(p.gainSum / p.gainWindows) : json(nullptr));
        gainLo.push_back(p.gainWindows ? jsonNumber(p.gainMin) : json(nullptr));
        gainHi.push_back(p.gainWindows ? jsonNumber(p.gainMax) : json(nullptr));
        full.push_back(p.fullScale);
    }
    trace["input_rms_dbfs"] = inDb;
    trace["input_rms_min_dbfs"] = inLo;
    trace["input_rms_max_dbfs"] = inHi;
    trace["output_rms_dbfs"] = outDb;
    trace["output_rms_min_dbfs"] = outLo;
    trace["output_rms_max_dbfs"] = outHi;
    trace["gain_db"] = gain;
    trace["gain_min_db"] = gainLo;
    trace["gain_max_db"] = gainHi;
    trace["output_full_scale_samples"] = full;
    trace["aligned"] = r.aligned;
    trace["latency_pairs"] = r.latency.total;
    json cells = json::array();
    const auto &map = c.levelMap();
    // The map is stored sparsely, as [input cell, output cell, count] for the non-zero cells. [80,
    // 86, 12] means 12 windows with an input from -20 to -19 dBFS and an output from -14 to -13
    // dBFS.
    for (int i = 0; i < ReportCollector::kMapCells; ++i)
        for (int o = 0; o < ReportCollector::kMapCells; ++o)
            if (const int64_t n = map[static_cast<size_t>(i * ReportCollector::kMapCells + o)]) cells.push_back({i, o, n});
    trace["level_map"] = {{"low_dbfs", ReportCollector::kMapLowDb}, {"step_db", 1}, {"cells", cells}};
    json wt = json::array(), dec = json::array(), sign = json::array(), weak = json::array(), st = json::array(),
         stLo = json::array(), lvl = json::array(), str = json::array();
    for (const auto &w : c.wind().points()) {
        wt.push_back(jsonNumber(w.endTime, 4));
        dec.push_back(w.decision());
        // Share of the point's frames with the flag set: 3 of 8 gives 0.375.
        sign.push_back(jsonNumber(static_cast<double>(w.windFrames) / w.frames, 3));
        weak.push_back(jsonNumber(static_cast<double>(w.weakFrames) / w.frames, 3));
        st.push_back(w.stateMax);
        stLo.push_back(w.stateMin);
        lvl.push_back(jsonNumber(w.levelSum / w.frames, 0));
        str.push_back(w.strengthMax);
    }
    trace["wind"] = {{"available", c.windSeen()}, {"point_frames", c.wind().span()}, {"time_s", wt},
                     {"decision", dec}, {"sign_test_wind", sign}, {"one_mic_weak", weak},
                     {"transition_state", st}, {"transition_state_min", stLo}, {"level", lvl}, {"strength", str}};
    const SpectrumSummary &sp = c.spectrumIn();
    trace["spectrogram"] = {{"transform", sp.size()},
                            {"column_seconds", static_cast<double>(sp.columnSamples()) / rate},
                            {"columns_in", sp.columnCount()},
                            {"columns_out", c.spectrumOut().columnCount()},
                            // Column k spans column_seconds from k x column_seconds; the
                            // transforms that would run past the end are not computed,
                            // so the last column is drawn on to the end of the recording.
                            {"end_s", static_cast<double>(r.frames) / rate}};
    trace["calibration"] = info.calibration;
    if (!info.calibrationNote.empty()) trace["calibration_note"] = info.calibrationNote;
    trace["stages"] = info.stagesTrace;
    // The contains test must come first, because info is const and reading a missing key of a
    // const JSON object is undefined. Other extra fields go to the summary only.
    if (info.extra.contains("scene")) trace["scene"] = info.extra["scene"];
    const std::string tracePath = dir + "/trace.json";
    return writeTextFileAtomically(tracePath, trace.dump() + "\n");
}

namespace {
// Both values are used to build the band edges and are also passed to the script as options, so
// the data and its reading stay in step when they are changed here.
constexpr int kBands = 160;
constexpr double kLowestBandHz = 40.0;

// The spectrograms in log-spaced bands as float32 dB, input columns then
// output columns, for the plotting script.
void writeSpectra(const std::string &path, const ReportCollector &c, const std::vector<double> &edges) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw ToolError("cannot write temporary file '" + path + "'");
    bool ok = true;
    for (const SpectrumSummary *s : {&c.spectrumIn(), &c.spectrumOut()})
        for (const auto &col : s->columns()) {
            std::vector<float> b = toBands(col, s->size(), c.rate(), edges);
            // The small offset keeps an empty band finite: zero power becomes -150 dB instead of
            // minus infinity.
            for (float &v : b) v = static_cast<float>(10.0 * std::log10(v + 1e-15));
            // The values go out in the machine's own byte order and without a header. The column
            // counts that separate input from output are in the trace. After a failed write ok
            // stays false and no more is written, but the file is still closed.
            ok = ok && std::fwrite(b.data(), sizeof(float), b.size(), f) == b.size();
        }
    // fclose flushes buffered data, so a full disk may show up only here; its result counts as
    // much as that of the writes.
    if (std::fclose(f) != 0 || !ok) throw ToolError("cannot write temporary file '" + path + "'");
}

std::string fileName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

FigureResult drawFigure(const std::string &dir, const ReportCollector &c, const std::string &tracePath,
                        const ReportInfo &info) {
    FigureResult res;
    const std::string png = dir + "/report.png";
    const std::string tmp = makeTempDir();
    const std::string script = tmp + "/plot_report.py", spectra = tmp + "/spectra.f32";
    // Runs on return and on exceptions alike. The files go before the folder because rmdir removes
    // only an empty one, and the names are unregistered after the removal.
    struct Cleanup {
        std::string dir, a, b;
        ~Cleanup() {
            unlink(a.c_str());
            unlink(b.c_str());
            rmdir(dir.c_str());
            unregisterTemporary(a);
            unregisterTemporary(b);
            unregisterTemporary(dir);
        }
    } cleanup{tmp, script, spectra};
    // Registered before the files are created, so there is no moment when one exists unregistered.
    registerTemporary(script);
    registerTemporary(spectra);
    const std::vector<double> edges = logBandEdges(kLowestBandHz, c.rate(), kBands);
    writeSpectra(spectra, c, edges);
    {
        // The inner block closes the stream, and so flushes the script to disk, before the
        // interpreter opens it.
        std::ofstream s(script);
        s << kPlotReportScript;
        if (!s) throw ToolError("cannot write the plotting script to '" + script + "'");
    }
    AtomicOutput tmpPng(png);
    // The script writes the picture by its path, so the descriptor opened for it here is not
    // needed.
    close(tmpPng.releaseFd());
    const std::string name = info.inputPath == "-" ? std::string("standard input") : fileName(info.inputPath);
    const std::string title = info.command + " " + name + ": " + std::to_string(c.rate()) + " Hz " +
                              (c.channels() == 1 ? "mono" : "stereo") + ", tuning " +
                              (info.settings.contains("tuning_file") && info.settings["tuning_file"].is_string()
                                   ? fileName(info.settings["tuning_file"].get<std::string>())
                                   : std::string("none (defaults)"));
    std::string why;
    // Each value joined to its option: a file name or title that starts
    // with '-' is not taken for an option of its own.
    const int rc = runPython({script, "--trace=" + tracePath, "--spectra=" + spectra,
                              "--band-low=" + std::to_string(kLowestBandHz), "--bands=" + std::to_string(kBands),
                              "--title=" + title, "--subtitle=" + info.settingsText, "--png=" + tmpPng.tempPath()},
                             why);
    if (rc == 0) {
        // Reached only after exit status 0, so an incomplete picture is not committed as
        // report.png.
        tmpPng.commit();
        res.path = png;
    } else if (rc == -1 || rc == 3) {
        // A missing interpreter or missing packages do not fail the run: the path stays empty, the
        // reason goes into note, and the other report files are still written.
        res.note = rc == 3 ? "matplotlib or numpy is not installed for /usr/bin/python3" : why;
        std::fprintf(stderr,
                     "tavrorec: warning: report figure not drawn: %s; install python3-matplotlib and "
                     "python3-numpy (the summary is in %s/summary.json)\n",
                     res.note.c_str(), dir.c_str());
    } else {
        // Recorded instead of thrown, so that writeReport can still call writeSummary; it raises
        // the error afterwards.
        res.failure = "the report figure could not be drawn (plotting script exit status " + std::to_string(rc) + ")";
        res.note = "plotting script failed";
    }
    return res;
}

void writeSummary(const std::string &dir, const ReportCollector &c, const RunResult &r, const ReportInfo &info,
                  const FigureResult &figure) {
    using nlohmann::json;
    const int rate = c.rate();
    auto levels = [](const Levels &l) {
        return json{{"peak_dbfs", jsonNumber(l.peakDbfs())}, {"rms_dbfs", jsonNumber(l.rmsDbfs())}};
    };
    const double duration = static_cast<double>(r.frames) / rate;
    json s;
    s["command"] = info.command;
    s["input"] = {{"path", info.inputPath}, {"format", info.input.format}, {"rate", rate},
                  {"channels", info.input.channels}, {"frames", r.frames}, {"duration_s", jsonNumber(duration, 4)}};
    // update adds the level fields to the object built just above; it must follow that assignment,
    // which would replace them.
    s["input"].update(levels(r.in));
    s["output"] = {{"path", info.outputPath}, {"format", info.outputFormat}, {"rate", rate},
                   {"channels", info.input.channels}, {"frames", r.frames},
                   {"full_scale_samples", c.fullScaleSamples()}};
    s["output"].update(levels(r.out));
    s["settings"] = info.settings;
    // Works on the summary's copy, so info stays unchanged. The settings must be a JSON object or
    // null here, as text keys cannot be added to other types.
    s["settings"]["ran"] = info.settingsText;
    json parts = json::object();
    for (const auto &p : r.latency.parts) parts[p.name] = p.pairs;
    s["latency"] = {{"pairs", r.latency.total}, {"ms", jsonNumber(1000.0 * r.latency.total / rate, 3)},
                    {"parts", parts}, {"compensated", r.aligned}};
    if (info.delayFigure >= 0) s["sampling_rate_config_delay_values"] = info.delayFigure;
    // The factor is recording time over processing time: 60 s handled in 1.5 s gives 40. It is
    // null when either time is zero, which also avoids the division by zero.
    s["processing"] = {{"seconds", jsonNumber(r.seconds, 4)},
                       {"real_time_factor", duration > 0 && r.seconds > 0 ? jsonNumber(duration / r.seconds, 1)
                                                                          : json(nullptr)}};
    if (c.windSeen()) {
        // Turns frame counts into time: 250 frames of 480 pairs at 48000 Hz are 2.5 s.
        const double frameS = static_cast<double>(c.procFrame()) / rate;
        s["wind"] = {{"detected_s", jsonNumber(c.windTotal().windFrames * frameS, 3)},
                     {"suppression_active_s", jsonNumber(c.windTotal().activeFrames * frameS, 3)}};
    }
    if (!info.stages.is_null()) s["stages"] = info.stages;
    s["warnings"] = info.warnings;
    // Extra fields are copied last but one, so they replace earlier entries of the same name,
    // while the report entry set below replaces an extra field called "report".
    for (auto it = info.extra.begin(); it != info.extra.end(); ++it) s[it.key()] = it.value();
    s["report"] = {{"figure", figure.path.empty() ? json(nullptr) : json("report.png")}, {"trace", "trace.json"}};
    if (!figure.note.empty()) s["report"]["note"] = "figure not drawn: " + figure.note;
    writeTextFileAtomically(dir + "/summary.json", s.dump(2) + "\n");
}

std::string writeReport(const std::string &dir, const ReportCollector &c, const RunResult &r, const ReportInfo &info) {
    // The folder must exist before the three writers below, which all build their file names from
    // it.
    makeDirectories(dir);
    // The returned path is where the trace can be read at this point, which need not be its final
    // name, so it is handed on to drawFigure instead of being rebuilt there.
    const std::string tracePath = writeTrace(dir, c, r, info);
    const FigureResult figure = drawFigure(dir, c, tracePath, info);
    writeSummary(dir, c, r, info, figure);
    if (!figure.failure.empty()) throw ToolError(figure.failure + "; nothing was written");
    return figure.path;
}

}  // namespace tavrorec_tool
