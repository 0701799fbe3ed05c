// tavrorec: runs recordings through the TavroRec chain or one of its stages
// exactly as a host would, makes the demo recording, and writes reports.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "audio_file.h"
#include "calibrate_command.h"
#include "processing.h"
#include "report.h"
#include "scene.h"
#include "tavrorec_chain.h"
#include "tool_error.h"
#include "tuning.h"

using namespace tavrorec_tool;

namespace {

std::string fmt(const char *f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

std::string db(double v) {
    if (!std::isfinite(v)) return "-inf";
    return fmt("%.1f", std::fabs(v) < 0.05 ? 0.0 : v);
}

std::string channelsText(int ch) { return ch == 1 ? "mono" : "stereo"; }

int procFrameFor(int rate) {
    return rateCode(rate) == TAVROREC_CHAIN_CODE_8000 ? TAVROREC_CHAIN_PROC_FRAME_8K : TAVROREC_CHAIN_PROC_FRAME;
}

// The one-line summary printed at the end of a run.
void printSummary(const std::string &what, const AudioInfo &info, const RunResult &r) {
    const double duration = static_cast<double>(r.frames) / info.rate;
    std::string s = "tavrorec: " + fmt("%.2f", duration) + " s, " + std::to_string(info.rate) + " Hz " +
                    channelsText(info.channels) + ", " + what + "; input peak " + db(r.in.peakDbfs()) +
                    " dBFS, RMS " + db(r.in.rmsDbfs()) + " dBFS; output peak " + db(r.out.peakDbfs()) +
                    " dBFS, RMS " + db(r.out.rmsDbfs()) + " dBFS; processed in " + fmt("%.3f", r.seconds) + " s";
    if (duration > 0)
        s += ", real-time factor " + fmt("%.4f", r.seconds / duration) +
             (r.seconds > 0 ? " (" + fmt("%.0f", duration / r.seconds) + "x faster than real time)" : "");
    std::cout << s << std::endl;
}

void printLatency(const Processor &p, int rate, bool raw) {
    std::cout << "tavrorec: latency " << p.latency().text(rate)
              << (raw ? "; written as produced (--raw-latency)" : "; compensated, output aligned with input")
              << std::endl;
}

struct Overrides {
    std::string tuningPath;
    int nsLevel = -1;
    int lowVolumeDb = 99;
};

Tuning loadTuning(const Overrides &o) {
    Tuning t;
    if (!o.tuningPath.empty()) t = readTuningFile(o.tuningPath);
    if (o.nsLevel >= 0) t.nsLevel = o.nsLevel;
    if (o.lowVolumeDb != 99) t.lowVolumeGainDb = o.lowVolumeDb;
    return t;
}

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

// process IN OUT
int runProcess(const std::string &in, const std::string &out, ChainOptions c, bool raw, const std::string &reportDir,
               const std::string &command, const nlohmann::json &extra) {
    AudioReader reader(in);
    const AudioInfo info = reader.info();
    auto p = makeChainProcessor(c, info.rate, info.channels);
    WavWriter writer(out, info.rate, info.channels);
    printLatency(*p, info.rate, raw);
    std::unique_ptr<ReportCollector> collector;
    if (!reportDir.empty()) {
        const bool windRuns = c.chain == ChainKind::Standard && c.wind && rateCode(info.rate) == 0;
        collector = std::make_unique<ReportCollector>(info.rate, info.channels, procFrameFor(info.rate), windRuns);
    }
    const RunResult r = runProcessor(reader, writer, *p, raw, collector.get(), true);
    writer.commit();
    printSummary(p->describe(), info, r);
    if (collector) {
        ReportInfo ri;
        ri.command = command;
        ri.inputPath = in;
        ri.outputPath = out;
        ri.input = info;
        ri.settingsText = p->describe();
        ri.settings = settingsJson(c, p->blockPairs());
        ri.extra = extra;
        ri.delayFigure = p->delayFigure();
        const std::string png = writeReport(reportDir, *collector, r, ri);
        std::cout << "tavrorec: report: " << (png.empty() ? std::string("(no figure)") : png) << ", " << reportDir
                  << "/summary.json, " << reportDir << "/trace.json" << std::endl;
    }
    return kExitOk;
}

int runStage(const std::string &name, const std::string &in, const std::string &out, const Tuning &t, bool raw) {
    AudioReader reader(in);
    const AudioInfo info = reader.info();
    StageOptions o;
    o.stage = name;
    o.tuning = t;
    auto p = makeStageProcessor(o, info.rate, info.channels);
    WavWriter writer(out, info.rate, info.channels);
    printLatency(*p, info.rate, raw);
    const RunResult r = runProcessor(reader, writer, *p, raw, nullptr, true);
    writer.commit();
    printSummary(p->describe(), info, r);
    return kExitOk;
}

int runDemo(const std::string &dir) {
    makeDirectories(dir);
    const auto t0 = std::chrono::steady_clock::now();
    const Scene sc = makeDemoScene();
    const std::string scenePath = dir + "/scene.wav", enhancedPath = dir + "/enhanced.wav";
    {
        WavWriter w(scenePath, sc.rate, 2);
        w.write(sc.pairs.data(), static_cast<int64_t>(sc.pairs.size() / 2));
        w.commit();
    }
    std::cout << "tavrorec: demo scene: " << fmt("%.1f", sc.pairs.size() / 2.0 / sc.rate) << " s, "
              << sc.rate << " Hz stereo, generated in "
              << fmt("%.2f", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) << " s"
              << std::endl;
    ChainOptions c;
    c.chain = ChainKind::Standard;
    c.wind = true;
    c.calibration = true;
    c.tuning.nsLevel = 2;
    nlohmann::json scene = nlohmann::json::array();
    for (const auto &s : sc.segments)
        scene.push_back({{"start", s.start}, {"end", s.end}, {"label", s.label}});
    runProcess(scenePath, enhancedPath, c, false, dir, "demo", {{"scene", scene}});
    std::cout << "tavrorec: demo results in " << dir << "/: scene.wav (input), enhanced.wav (output), "
              << "report.png, summary.json, trace.json" << std::endl;
    return kExitOk;
}

std::string oneLine(std::string s) {
    for (char &ch : s)
        if (ch == '\n') ch = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    // calibrate is the Python design command; it takes its own arguments.
    if (argc >= 2 && std::string(argv[1]) == "calibrate") return runCalibrateCommand(argc - 2, argv + 2);
    installTempFileCleanup();
    CLI::App app{"tavrorec: runs recordings through the TavroRec recording-enhancement chain or one of its "
                 "stages, makes the demo recording and writes reports.",
                 "tavrorec"};
    app.footer("Also: tavrorec calibrate MEASUREMENT [--reference REF] --out TUNING.json [--report DIR] "
               "designs the microphone calibration from a measurement (tavrorec calibrate --help).");
    app.require_subcommand(1);

    // ---- process
    std::string in, out, chain = "standard", wind = "on", calibration = "on", reportDir;
    Overrides ov;
    int block = 0;
    bool raw = false;
    CLI::App *proc = app.add_subcommand("process", "Run a recording through a chain exactly as a host would.");
    proc->add_option("IN", in, "Input file: any format libsndfile reads, mono or stereo, at 48000, 44100, "
                               "32000, 24000, 22050, 16000 or 8000 Hz")->required();
    proc->add_option("OUT", out, "Output file: 16-bit PCM WAV, same rate and channels")->required();
    proc->add_option("--chain", chain, "standard | interview | low-volume")
        ->check(CLI::IsMember({"standard", "interview", "low-volume"}))->capture_default_str();
    proc->add_option("--ns-level", ov.nsLevel, "Noise-suppression level 0..4 (default: the tuning file's, else 0)")
        ->check(CLI::Range(0, 4));
    proc->add_option("--wind", wind, "Wind noise reduction on | off (runs at 48 kHz only)")
        ->check(CLI::IsMember({"on", "off"}))->capture_default_str();
    proc->add_option("--calibration", calibration, "Microphone calibration on | off")
        ->check(CLI::IsMember({"on", "off"}))->capture_default_str();
    proc->add_option("--block", block, "Host block length in pairs (default: 10 ms)")->check(CLI::Range(1, 16383));
    proc->add_option("--tuning", ov.tuningPath, "Tuning file (JSON): calibration filters and tuning words");
    proc->add_option("--low-volume-db", ov.lowVolumeDb, "Low-volume chain gain in dB, -15..3 (default -5)")
        ->check(CLI::Range(-15, 3));
    proc->add_flag("--raw-latency", raw, "Write exactly what the chain produced (no latency compensation)");
    proc->add_option("--report", reportDir, "Write a report (report.png, summary.json, trace.json) into DIR");

    // ---- stage
    std::string stageName, sIn, sOut;
    Overrides sov;
    bool sRaw = false;
    CLI::App *stage = app.add_subcommand("stage", "Run one stage alone through its exported functions.");
    stage->add_option("NAME", stageName, "calibration | wind | record | record-interview | mbc | low-volume")
        ->required()
        ->check(CLI::IsMember({"calibration", "wind", "record", "record-interview", "mbc", "low-volume"}));
    stage->add_option("IN", sIn, "Input file (as for process)")->required();
    stage->add_option("OUT", sOut, "Output file: 16-bit PCM WAV")->required();
    stage->add_option("--tuning", sov.tuningPath, "Tuning file (calibration filters, ns level, low-volume gain)");
    stage->add_option("--ns-level", sov.nsLevel, "Noise-suppression level 0..4 for mbc")->check(CLI::Range(0, 4));
    stage->add_option("--low-volume-db", sov.lowVolumeDb, "Gain of low-volume in dB, -15..3")->check(CLI::Range(-15, 3));
    stage->add_flag("--raw-latency", sRaw, "Write exactly what the stage produced");

    // ---- demo
    std::string demoDir = "./tavrorec-demo";
    CLI::App *demo = app.add_subcommand(
        "demo", "Generate the built-in two-microphone scene, enhance it with the standard chain (wind noise "
                "reduction on, noise suppression level 2) and write the recordings and a report.");
    demo->add_option("--out", demoDir, "Output folder")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "tavrorec: error: " << oneLine(e.what()) << " (see tavrorec --help)" << std::endl;
        return kExitUsage;
    }

    try {
        if (*proc) {
            ChainOptions c;
            c.chain = chain == "interview" ? ChainKind::Interview
                                           : (chain == "low-volume" ? ChainKind::LowVolume : ChainKind::Standard);
            c.wind = wind == "on";
            c.calibration = calibration == "on";
            c.blockPairs = block;
            c.tuning = loadTuning(ov);
            return runProcess(in, out, c, raw, reportDir, "process", nlohmann::json::object());
        }
        if (*stage) return runStage(stageName, sIn, sOut, loadTuning(sov), sRaw);
        if (*demo) return runDemo(demoDir);
    } catch (const ToolError &e) {
        std::cerr << "tavrorec: error: " << oneLine(e.what()) << std::endl;
        return e.status();
    } catch (const std::exception &e) {
        std::cerr << "tavrorec: error: " << oneLine(e.what()) << std::endl;
        return kExitFailure;
    }
    return kExitUsage;
}
