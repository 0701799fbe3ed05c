#include "report.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "audio_file.h"
#include "tool_error.h"

extern char **environ;

namespace tavrorec_tool {

// The plotting script, embedded at build time from tools/report/plot_report.py.
extern const char kPlotReportScript[];

nlohmann::json jsonNumber(double v, int decimals) {
    if (!std::isfinite(v)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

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
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            throw ToolError("cannot create directory '" + partial + "': " + std::strerror(errno));
    }
}

namespace {
std::string makeTempDir() {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tavrorec-report-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw ToolError("cannot create a temporary directory: " + std::string(std::strerror(errno)));
    return buf.data();
}
}  // namespace

ReportCollector::ReportCollector(int rate, int channels, int procFrame, bool inspectWind)
    : rate_(rate), channels_(channels), procFrame_(procFrame), window_(rate / 100), inspectWind_(inspectWind) {
    dir_ = makeTempDir();
    inPath_ = dir_ + "/input.s16";
    outPath_ = dir_ + "/output.s16";
    inMix_ = std::fopen(inPath_.c_str(), "wb");
    outMix_ = std::fopen(outPath_.c_str(), "wb");
    if (!inMix_ || !outMix_) throw ToolError("cannot write temporary files in '" + dir_ + "'");
}

ReportCollector::~ReportCollector() {
    closeSignals();
    unlink(inPath_.c_str());
    unlink(outPath_.c_str());
    unlink((dir_ + "/plot_report.py").c_str());
    rmdir(dir_.c_str());
}

void ReportCollector::closeSignals() {
    if (inMix_) std::fclose(inMix_);
    if (outMix_) std::fclose(outMix_);
    inMix_ = outMix_ = nullptr;
}

// Accumulates 10 ms RMS windows over both channels, and writes the mid
// signal (mean of the channels) for the spectrograms.
void ReportCollector::addTo(Envelope &e, FILE *mix, const int16_t *frames, int64_t count) {
    std::vector<int16_t> mono(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        int s = 0;
        for (int c = 0; c < channels_; ++c) {
            const int v = frames[i * channels_ + c];
            s += v;
            e.sum += static_cast<double>(v) * v;
        }
        mono[static_cast<size_t>(i)] = static_cast<int16_t>(s / channels_);
        if (++e.count == window_) {
            const double ms = e.sum / (static_cast<double>(window_) * channels_);
            e.rmsDb.push_back(ms > 0 ? 10.0 * std::log10(ms / (32768.0 * 32768.0)) : -INFINITY);
            e.sum = 0;
            e.count = 0;
        }
    }
    if (mix && std::fwrite(mono.data(), sizeof(int16_t), mono.size(), mix) != mono.size())
        throw ToolError("cannot write temporary files in '" + dir_ + "'");
}

void ReportCollector::onInput(const int16_t *frames, int64_t count) { addTo(in_, inMix_, frames, count); }
void ReportCollector::onOutput(const int16_t *frames, int64_t count) { addTo(out_, outMix_, frames, count); }

void ReportCollector::afterBlock(int64_t pairsFed) {
    if (!inspectWind_) return;
    // Frames are processed as soon as they are complete, so after this call
    // the stages have seen every whole frame of the input fed so far.
    const int64_t frames = pairsFed / procFrame_;
    if (frames == framesSeen_) return;
    framesSeen_ = frames;
    const Velmira_WindNR *w = chainWindObject();
    if (!w) return;
    wind_.push_back({static_cast<double>(frames * procFrame_) / rate_, inspectWind(*w)});
}

namespace {

// Runs the plotting script; returns its exit status, or -1 when the
// interpreter could not be started (message in why).
int runPython(const std::vector<std::string> &args, std::string &why) {
    const char *py = std::getenv("TAVROREC_PYTHON");
    const std::string interpreter = py && *py ? py : "/usr/bin/python3";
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
        if (v.rfind("PYTHONPATH=", 0) == 0 || v.rfind("PYTHONHOME=", 0) == 0 || v.rfind("MPLBACKEND=", 0) == 0)
            continue;
        envs.push_back(v);
    }
    envs.push_back("MPLBACKEND=Agg");
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, interpreter.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        why = interpreter + " cannot be run (" + std::strerror(rc) + ")";
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            why = "waiting for " + interpreter + " failed";
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        why = interpreter + " was stopped by a signal";
        return 1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

std::string writeReport(const std::string &dir, ReportCollector &c, const RunResult &r, const ReportInfo &info) {
    using nlohmann::json;
    makeDirectories(dir);
    c.closeSignals();
    const int rate = c.rate();

    // ---- trace: the time series the figure shows
    json trace;
    trace["rate"] = rate;
    trace["window_pairs"] = c.windowPairs();
    trace["window_seconds"] = static_cast<double>(c.windowPairs()) / rate;
    json inDb = json::array(), outDb = json::array(), gain = json::array();
    const size_t nw = std::min(c.input().rmsDb.size(), c.output().rmsDb.size());
    for (size_t i = 0; i < c.input().rmsDb.size(); ++i) inDb.push_back(jsonNumber(c.input().rmsDb[i]));
    for (size_t i = 0; i < c.output().rmsDb.size(); ++i) outDb.push_back(jsonNumber(c.output().rmsDb[i]));
    for (size_t i = 0; i < nw; ++i) {
        const double a = c.input().rmsDb[i], b = c.output().rmsDb[i];
        // The gain is shown where the input is above the noise of 16-bit
        // rounding; elsewhere it is undefined.
        gain.push_back(std::isfinite(a) && std::isfinite(b) && a > -80.0 ? jsonNumber(b - a) : json(nullptr));
    }
    trace["input_rms_dbfs"] = inDb;
    trace["output_rms_dbfs"] = outDb;
    trace["gain_db"] = gain;
    trace["aligned"] = r.aligned;
    trace["latency_pairs"] = r.latency.total;
    json wt = json::array(), dec = json::array(), sign = json::array(), bal = json::array(), st = json::array(),
         lvl = json::array(), str = json::array();
    double windSeconds = 0, activeSeconds = 0, prevT = 0;
    for (const auto &w : c.wind()) {
        wt.push_back(jsonNumber(w.time, 4));
        dec.push_back(w.s.decision);
        sign.push_back(w.s.signTestWind);
        bal.push_back(w.s.balance);
        st.push_back(w.s.transitionState);
        lvl.push_back(w.s.level);
        str.push_back(w.s.strength);
        if (w.s.signTestWind) windSeconds += w.time - prevT;
        if (w.s.active) activeSeconds += w.time - prevT;
        prevT = w.time;
    }
    trace["wind"] = {{"available", !c.wind().empty()}, {"time_s", wt}, {"decision", dec}, {"sign_test_wind", sign},
                     {"balance", bal}, {"transition_state", st}, {"level", lvl}, {"strength", str}};
    if (info.extra.contains("scene")) trace["scene"] = info.extra["scene"];
    const std::string tracePath = dir + "/trace.json";
    writeTextFileAtomically(tracePath, trace.dump() + "\n");

    // ---- figure
    const std::string png = dir + "/report.png";
    std::string figure, note, failure;
    {
        AtomicOutput tmpPng(png);
        close(tmpPng.releaseFd());
        const std::string script = c.tempDir() + "/plot_report.py";
        {
            std::ofstream s(script);
            s << kPlotReportScript;
            if (!s) throw ToolError("cannot write the plotting script to '" + script + "'");
        }
        char title[512];
        std::snprintf(title, sizeof title, "%s: %s", info.command.c_str(), info.settingsText.c_str());
        std::string why;
        const int rc = runPython({script, "--trace", tracePath, "--input-signal", c.inputSignalPath(),
                                  "--output-signal", c.outputSignalPath(), "--rate", std::to_string(rate),
                                  "--title", title, "--png", tmpPng.tempPath()},
                                 why);
        if (rc == 0) {
            tmpPng.commit();
            figure = png;
        } else if (rc == -1 || rc == 3) {
            note = rc == 3 ? "matplotlib or numpy is not installed for /usr/bin/python3" : why;
            std::fprintf(stderr,
                         "tavrorec: warning: report figure not drawn: %s; install python3-matplotlib and "
                         "python3-numpy (the summary is in %s/summary.json)\n",
                         note.c_str(), dir.c_str());
        } else {
            failure = "the report figure could not be drawn (plotting script exit status " + std::to_string(rc) + ")";
            note = "plotting script failed";
        }
    }

    // ---- summary
    auto levels = [](const Levels &l) {
        return json{{"peak_dbfs", jsonNumber(l.peakDbfs())}, {"rms_dbfs", jsonNumber(l.rmsDbfs())}};
    };
    const double duration = static_cast<double>(r.frames) / rate;
    json s;
    s["command"] = info.command;
    s["input"] = {{"path", info.inputPath}, {"format", info.input.format}, {"rate", rate},
                  {"channels", info.input.channels}, {"frames", r.frames}, {"duration_s", jsonNumber(duration, 4)}};
    s["input"].update(levels(r.in));
    s["output"] = {{"path", info.outputPath}, {"format", "WAV, Signed 16 bit PCM"}, {"rate", rate},
                   {"channels", info.input.channels}, {"frames", r.frames}};
    s["output"].update(levels(r.out));
    s["settings"] = info.settings;
    json parts = json::object();
    for (const auto &p : r.latency.parts) parts[p.name] = p.pairs;
    s["latency"] = {{"pairs", r.latency.total}, {"ms", jsonNumber(1000.0 * r.latency.total / rate, 3)},
                    {"parts", parts}, {"compensated", r.aligned}};
    if (info.delayFigure >= 0) s["latency"]["chain_delay_figure"] = info.delayFigure;
    s["processing"] = {{"seconds", jsonNumber(r.seconds, 4)},
                       {"real_time_factor", jsonNumber(duration > 0 ? r.seconds / duration : 0.0, 5)}};
    if (!c.wind().empty())
        s["wind"] = {{"detected_s", jsonNumber(windSeconds, 3)}, {"suppression_active_s", jsonNumber(activeSeconds, 3)}};
    for (auto it = info.extra.begin(); it != info.extra.end(); ++it) s[it.key()] = it.value();
    s["report"] = {{"figure", figure.empty() ? json(nullptr) : json("report.png")}, {"trace", "trace.json"}};
    if (!note.empty()) s["report"]["note"] = "figure not drawn: " + note;
    writeTextFileAtomically(dir + "/summary.json", s.dump(2) + "\n");
    if (!failure.empty()) throw ToolError(failure + "; the summary is in " + dir + "/summary.json");
    return figure;
}

}  // namespace tavrorec_tool
