// The plugins in a small lilv host: the same samples as the tool, whatever
// the host's blocks; the tuning file through the worker; the state; the
// latency port; the rates and the one chain per process; and no allocation
// in run().
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/counting_allocator.h"
#include "sample_rates.h"
#include "tavrorec_chain.h"
#include "tavrorec_mbc.h"
#include "test_host.h"
#include "tuning.h"

using namespace lv2test;

namespace {

World &world() {
    static World w;
    return w;
}

const std::string kExampleTuning = std::string(TAVROREC_SOURCE_DIR) + "/tools/examples/tuning-example.json";

std::string writeFile(const std::string &name, const std::string &text) {
    const std::string path = tempDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// The first frame where two interleaved streams differ, for the message.
std::string firstDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels) {
    if (a.size() != b.size()) return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "frame " + std::to_string(i / channels) + " channel " + std::to_string(i % channels) + ": " +
                   std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "none";
}

#define EXPECT_SAME_AUDIO(a, b, ch) EXPECT_TRUE((a) == (b)) << "first difference: " << firstDifference(a, b, ch)

struct Case {
    const char *uri;
    int rate;
    Controls controls;
    std::vector<std::string> toolOptions;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> c = {
        {kStereo, 48000, {{"chain", 0}, {"ns_level", 2}}, {"--ns-level", "2"}},
        {kStereo, 48000, {{"chain", 0}, {"ns_level", 4}, {"wind", 0}}, {"--ns-level", "4", "--wind", "off"}},
        {kStereo, 48000, {{"chain", 1}}, {"--chain", "interview"}},
        {kStereo, 48000, {{"chain", 2}, {"low_volume_db", 3}}, {"--chain", "low-volume", "--low-volume-db", "3"}},
        {kStereo, 16000, {{"chain", 0}, {"ns_level", 1}, {"calibration", 0}},
         {"--ns-level", "1", "--calibration", "off"}},
        {kMono, 16000, {{"chain", 0}, {"ns_level", 3}}, {"--ns-level", "3"}},
        {kMono, 8000, {{"chain", 1}}, {"--chain", "interview"}},
        {kMono, 44100, {{"chain", 2}}, {"--chain", "low-volume"}},
    };
    return c;
}

}  // namespace

// Blocks of every kind a host gives (1 frame, odd lengths, lengths that
// change, one longer than an entry-point call takes) give the tool's
// samples with its fixed block: the front end's re-framing makes the stream
// independent of the blocks.
TEST(Lv2Plugin, SameSamplesAsTheToolWhateverTheBlocks) {
    const std::vector<uint32_t> blocks = {1, 480, 7, 1024, 333, 20000, 1, 1, 2, 4095, 64, 999};
    for (const Case &c : cases()) {
        SCOPED_TRACE(std::string(c.uri) + " at " + std::to_string(c.rate));
        Instance p(world(), c.uri, c.rate);
        ASSERT_TRUE(p.ok());
        p.set(c.controls);
        p.activate();
        const std::vector<int16_t> in = recording(c.rate, p.channels(), 3.0);
        const std::vector<int16_t> out = p.process(in, blocks);
        const ToolRun tool = runTool(in, c.rate, p.channels(), c.rate / 100, c.toolOptions);
        ASSERT_EQ(tool.status, 0) << tool.output;
        EXPECT_SAME_AUDIO(out, tool.audio, p.channels());
        EXPECT_TRUE(p.log().empty()) << p.log().front();
    }
}

// The latency port gives the tool's figure for the rate, chain, switches and
// tuning (a calibration FIR), and follows a change at the next block.
TEST(Lv2Plugin, LatencyPortGivesTheToolsFigure) {
    struct Row {
        int rate;
        Controls controls;
        bool tuning;
        std::vector<std::string> options;
    };
    const std::vector<Row> rows = {
        {48000, {{"ns_level", 2}}, false, {"--ns-level", "2"}},
        {48000, {{"ns_level", 0}}, false, {}},
        {48000, {{"ns_level", 2}, {"wind", 0}}, true, {"--ns-level", "2", "--wind", "off"}},
        {48000, {{"ns_level", 1}}, true, {"--ns-level", "1"}},
        {48000, {{"ns_level", 1}, {"calibration", 0}}, true, {"--ns-level", "1", "--calibration", "off"}},
        {48000, {{"chain", 1}}, true, {"--chain", "interview"}},
        {48000, {{"chain", 2}}, true, {"--chain", "low-volume"}},
        {32000, {{"ns_level", 4}}, true, {"--ns-level", "4"}},
        {16000, {{"ns_level", 3}}, false, {"--ns-level", "3"}},
        {8000, {{"ns_level", 3}}, true, {"--ns-level", "3"}},
        {8000, {{"chain", 2}}, false, {"--chain", "low-volume"}},
    };
    const std::vector<int16_t> silence(4800 * 2);
    std::vector<int16_t> out(silence.size());
    for (const Row &r : rows) {
        std::vector<std::string> options = r.options;
        if (r.tuning) options.insert(options.end(), {"--tuning", kExampleTuning});
        const int expected = toolLatency(r.rate, 2, options);
        SCOPED_TRACE("rate " + std::to_string(r.rate) + ", tool: " + std::to_string(expected));
        Instance p(world(), kStereo, r.rate);
        ASSERT_TRUE(p.ok());
        p.set(r.controls);
        p.activate();
        if (r.tuning) {
            p.setTuning(kExampleTuning);
            p.run(silence.data(), out.data(), 480);  // the worker reads it
            p.run(silence.data(), out.data(), 480);  // and sets the chain up
        }
        p.run(silence.data(), out.data(), 480);
        EXPECT_EQ(p.latency(), expected);
    }
    // A change shows at the next block; the bypass has no delay.
    Instance p(world(), kStereo, 48000);
    p.activate();
    p.run(silence.data(), out.data(), 480);
    EXPECT_EQ(p.latency(), 512 + 512 + 512);
    p.set("ns_level", 3);
    p.run(silence.data(), out.data(), 480);
    EXPECT_EQ(p.latency(), 512 + 512 + 512 + 384);
    p.set("chain", 2);
    p.run(silence.data(), out.data(), 480);
    EXPECT_EQ(p.latency(), 512);
    p.set("enabled", 0);
    p.run(silence.data(), out.data(), 480);
    EXPECT_EQ(p.latency(), 0);
}

// The tuning file through patch:Set: read and checked on the worker, set up
// at a block boundary (the block of the set-up is silent, the chain starts
// from rest after it), then the tool's samples with that tuning. A broken
// file is refused with the tool's message through the log and changes
// nothing: the tuning running goes on without a gap.
TEST(Lv2Plugin, TuningFileLoadsOnTheWorker) {
    const int rate = 48000, block = 480;
    Instance p(world(), kStereo, rate);
    ASSERT_TRUE(p.ok());
    p.set("ns_level", 2);
    p.activate();
    const std::vector<int16_t> in = recording(rate, 2, 4.0);
    std::vector<int16_t> out(in.size());
    const size_t frames = in.size() / 2;
    const std::string bad = writeFile("broken.json", "{\"tuning\": {\"ns_level\": 1, \"ns_level\": 2}}");
    const ToolRun badTool = runTool(in, rate, 2, block, {"--tuning", bad});
    ASSERT_NE(badTool.status, 0);
    const std::string toolMessage = badTool.output.substr(0, badTool.output.find('\n'));

    const size_t loadAt = 20, brokenAt = 150;
    std::vector<std::string> notified;
    for (size_t k = 0; k * block < frames; ++k) {
        if (k == loadAt) p.setTuning(kExampleTuning);
        if (k == brokenAt) p.setTuning(bad);
        p.run(in.data() + 2 * k * block, out.data() + 2 * k * block, block);
        for (const std::string &n : p.notified()) notified.push_back(std::to_string(k) + ":" + n);
    }
    // Block loadAt: the load is scheduled; loadAt + 1: the set-up, silent.
    const size_t fresh = loadAt + 2;
    for (size_t i = 2 * (fresh - 1) * block; i < 2 * fresh * block; ++i) ASSERT_EQ(out[i], 0) << "value " << i;
    const std::vector<int16_t> rest(in.begin() + 2 * fresh * block, in.end());
    const ToolRun tool = runTool(rest, rate, 2, block, {"--ns-level", "2", "--tuning", kExampleTuning});
    ASSERT_EQ(tool.status, 0) << tool.output;
    const std::vector<int16_t> outRest(out.begin() + 2 * fresh * block, out.end());
    EXPECT_SAME_AUDIO(outRest, tool.audio, 2);
    ASSERT_NE(tool.audio, runTool(rest, rate, 2, block, {"--ns-level", "2"}).audio) << "the tuning changes nothing";
    // The tuning before the set-up ran as the defaults: the tool without one.
    const std::vector<int16_t> before(in.begin(), in.begin() + 2 * (fresh - 1) * block);
    const ToolRun toolBefore = runTool(before, rate, 2, block, {"--ns-level", "2"});
    EXPECT_SAME_AUDIO(std::vector<int16_t>(out.begin(), out.begin() + 2 * (fresh - 1) * block), toolBefore.audio, 2);

    ASSERT_EQ(p.log().size(), 1u);
    EXPECT_EQ(p.log()[0], toolMessage + "; the previous tuning stays\n");
    EXPECT_EQ(notified, std::vector<std::string>{std::to_string(fresh) + ":" + kExampleTuning});
    p.getTuning();
    p.run(in.data(), out.data(), block);
    EXPECT_EQ(p.notified(), std::vector<std::string>{kExampleTuning});
}

// Without the worker (lv2apply offers none) a tuning file is not read in
// run(): nothing changes and nothing is scheduled.
TEST(Lv2Plugin, WithoutAWorkerTheTuningMessageIsIgnored) {
    Instance p(world(), kStereo, 48000, false);
    ASSERT_TRUE(p.ok());
    p.activate();
    const std::vector<int16_t> in = recording(48000, 2, 1.0);
    p.setTuning(kExampleTuning);
    const std::vector<int16_t> out = p.process(in, {480});
    const ToolRun tool = runTool(in, 48000, 2, 480, {});
    EXPECT_SAME_AUDIO(out, tool.audio, 2);
}

// A session saved through lilv's state API (the controls and the tuning
// file) and restored into a new instance sounds as the tool does with the
// same options; a state whose tuning file has become broken is refused with
// the tool's message and leaves the instance as it was.
TEST(Lv2Plugin, StateRestoresTheSession) {
    const int rate = 48000, block = 256;
    const std::string tuning = writeFile("session.json", [] {
        std::ifstream f(kExampleTuning);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }());
    std::string saved;
    {
        Instance a(world(), kStereo, rate);
        ASSERT_TRUE(a.ok());
        a.set({{"ns_level", 3}, {"wind", 0}, {"chain", 0}});
        a.activate();
        std::vector<int16_t> out(2 * block);
        a.setTuning(tuning);
        for (int k = 0; k < 4; ++k) a.run(recording(rate, 2, 0.1).data(), out.data(), block);
        saved = a.saveState();
    }
    EXPECT_NE(saved.find(tuning), std::string::npos) << saved;
    const std::vector<int16_t> in = recording(rate, 2, 3.0);
    {
    Instance b(world(), kStereo, rate);
    ASSERT_TRUE(b.ok());
    b.restoreState(saved);
    EXPECT_EQ(b.get("ns_level"), 3);
    EXPECT_EQ(b.get("wind"), 0);
    b.activate();
    const std::vector<int16_t> out = b.process(in, {block});
    const ToolRun tool = runTool(in, rate, 2, block, {"--ns-level", "3", "--wind", "off", "--tuning", tuning});
    ASSERT_EQ(tool.status, 0) << tool.output;
    EXPECT_SAME_AUDIO(out, tool.audio, 2);
    EXPECT_TRUE(b.log().empty());
    }

    // The file broken after the session was saved.
    writeFile("session.json", "{\"calibration\": {\"left\": {\"fir\": {\"on\": true}}}}");
    const ToolRun badTool = runTool(in, rate, 2, block, {"--tuning", tuning});
    Instance c(world(), kStereo, rate);
    ASSERT_TRUE(c.ok());
    c.restoreState(saved);
    ASSERT_EQ(c.log().size(), 1u);
    EXPECT_EQ(c.log()[0], badTool.output.substr(0, badTool.output.find('\n')) + "; the previous tuning stays\n");
    c.activate();
    const std::vector<int16_t> cOut = c.process(in, {block});
    const ToolRun plain = runTool(in, rate, 2, block, {"--ns-level", "3", "--wind", "off"});
    EXPECT_SAME_AUDIO(cOut, plain.audio, 2);
}

// One chain per process: a second instance is refused with one log line
// while the first lives (and the first runs on unharmed); once the first is
// gone, a new one is made.
TEST(Lv2Plugin, SecondInstanceIsRefused) {
    const std::vector<int16_t> in = recording(48000, 2, 2.0);
    const ToolRun tool = runTool(in, 48000, 2, 480, {"--ns-level", "2"});
    {
        Instance first(world(), kStereo, 48000);
        ASSERT_TRUE(first.ok());
        first.set("ns_level", 2);
        first.activate();
        const std::vector<int16_t> half(in.begin(), in.begin() + in.size() / 2);
        std::vector<int16_t> out = first.process(half, {480});
        for (const char *uri : {kStereo, kMono}) {
            Instance second(world(), uri, 48000);
            EXPECT_FALSE(second.ok());
            ASSERT_EQ(second.log().size(), 1u);
            EXPECT_NE(second.log()[0].find("one chain per process"), std::string::npos) << second.log()[0];
        }
        const std::vector<int16_t> rest = first.process(std::vector<int16_t>(in.begin() + in.size() / 2, in.end()), {480});
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_SAME_AUDIO(out, tool.audio, 2);
    }
    Instance again(world(), kMono, 48000);
    EXPECT_TRUE(again.ok());
    EXPECT_TRUE(again.log().empty());
}

// Rates: the chain's seven are taken; any other fails instantiate with one
// log line naming them.
TEST(Lv2Plugin, RatesOutsideTheChainsAreRefused) {
    for (double rate : {8000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0}) {
        Instance p(world(), kMono, rate);
        EXPECT_TRUE(p.ok()) << rate;
    }
    for (double rate : {96000.0, 88200.0, 11025.0, 12000.0, 44100.5, 0.0}) {
        Instance p(world(), kStereo, rate);
        EXPECT_FALSE(p.ok()) << rate;
        ASSERT_EQ(p.log().size(), 1u) << rate;
        EXPECT_NE(p.log()[0].find("supported rates: 48000, 44100, 32000, 24000, 22050, 16000, 8000 Hz"),
                  std::string::npos)
            << p.log()[0];
    }
}

// run() allocates nothing: blocks of every length from 1 to 1100 and long
// ones, every control change (the low-volume gain and a tuning file hand a
// set-up to the worker, which runs outside the counted calls), patch:Get.
TEST(Lv2Plugin, RunAllocatesNothing) {
    long made = 0;
    {
        tavrotest::CountingScope scope;
        Instance probe(world(), kStereo, 48000);
        made = scope.count();
    }
    ASSERT_GT(made, 0) << "the counter does not see the plugin's allocations";

    for (const char *uri : {kStereo, kMono}) {
        Instance p(world(), uri, 48000);
        ASSERT_TRUE(p.ok());
        p.activate();
        const std::vector<Controls> changes = {
            {{"ns_level", 2}}, {{"wind", 0}}, {{"calibration", 0}}, {{"chain", 1}}, {{"enabled", 0}},
            {{"enabled", 1}},  {{"chain", 2}}, {{"low_volume_db", 2}}, {{"chain", 0}}, {{"ns_level", 4}},
            {{"wind", 1}},     {{"calibration", 1}}, {{"ns_level", 0}}};
        long allocations = 0;
        uint32_t n = 1;
        for (int step = 0; step < 1200; ++step) {
            if (step % 90 == 0) p.set(changes[static_cast<size_t>(step / 90) % changes.size()]);
            if (step == 500) p.setTuning(kExampleTuning);
            if (step == 700) p.getTuning();
            const uint32_t len = step < 1100 ? n++ : (step % 2 ? 16383u : 20000u);
            {
                tavrotest::CountingScope scope;
                p.runOnly(len);
                allocations += scope.count();
            }
            p.runWorker();
        }
        EXPECT_EQ(allocations, 0) << uri;
        EXPECT_TRUE(p.log().empty());
    }
}

// ---------------------------------------------------------------- switching
namespace {

// The chain driven here directly, with the calls a host makes for each
// change at a block boundary: the switches' setters, the compressor's
// level, the entry point of the chain, processOn 0 for the bypass.
class DirectChain {
public:
    DirectChain(const tavrorec_tool::Tuning &t, int rate, int channels, int block)
        : channels_(channels), args_(tavrorec_tool::buildSetupArgs(t, rate)),
          in_(static_cast<size_t>(block * channels)), out_(in_.size()) {
        const tavrorec_tool::SetupArgs &a = args_;
        TavroRecInit(a.firOn[0], a.firTaps[0], a.firTable[0].data(), a.firOn[1], a.firTaps[1], a.firTable[1].data(),
                     a.iirOn[0][0], a.iirCoef[0][0].data(), a.iirOn[0][1], a.iirCoef[0][1].data(),
                     a.iirOn[1][0], a.iirCoef[1][0].data(), a.iirOn[1][1], a.iirCoef[1][1].data(),
                     a.iirOn[2][0], a.iirCoef[2][0].data(), a.iirOn[2][1], a.iirCoef[2][1].data());
        TavroRecConfigAll(static_cast<int16_t>(tavrorec_tool::rateCode(rate)), static_cast<int16_t>(2 * block),
                          in_.data(), out_.data(), static_cast<int16_t>(channels));
        TavroRecMicCalibrationConfig(1);
        TavroRecWindNoiseReductionConfig(1);
        TavroRecSamplingRateConfig(static_cast<int16_t>(tavrorec_tool::rateCode(rate)));
        block_ = block;
    }
    ~DirectChain() { TavroRecClose(); }

    void run(const int16_t *in, int16_t *out, const Controls &changes) {
        for (const auto &kv : changes) {
            const int v = static_cast<int>(kv.second);
            if (kv.first == "wind") TavroRecWindNoiseReductionConfig(v);
            else if (kv.first == "calibration") TavroRecMicCalibrationConfig(v);
            else if (kv.first == "ns_level") setNSLevel(&mbcParam, v);
            else if (kv.first == "chain") chain_ = v;
            else if (kv.first == "enabled") on_ = v;
        }
        std::copy(in, in + block_ * channels_, in_.begin());
        if (chain_ == 0) TavroRecExe(on_, 0, 0, 0, 0, 0, 0, 0);
        else if (chain_ == 1) TavroRecExeForInterview(on_, 0, 0, 0, 0, 0, 0, 0);
        else TavroRecExeLowVolume(on_, 0, 0, 0, 0, 0, 0, 0);
        std::copy(out_.begin(), out_.end(), out);
    }

private:
    int channels_, block_ = 0, chain_ = 0, on_ = 1;
    tavrorec_tool::SetupArgs args_;
    std::vector<int16_t> in_, out_;
};

// A session holding the example tuning, for an instance to start from.
std::string sessionWithTuning(const char *uri, int rate) {
    Instance a(world(), uri, rate);
    a.activate();
    std::vector<int16_t> buf(2 * 480);
    a.setTuning(kExampleTuning);
    a.run(buf.data(), buf.data(), 480);
    a.run(buf.data(), buf.data(), 480);
    return a.saveState();
}

}  // namespace

// A control change takes effect at the next block boundary through the
// chain's own switching (a stage that comes back starts from rest): the
// plugin's output equals the chain driven directly with that change at that
// block, and differs from the run without it.
TEST(Lv2Plugin, ControlChangesTakeEffectAtTheBlockBoundary) {
    struct Scenario {
        const char *name;
        std::map<size_t, Controls> at;  // block -> changes
    };
    const std::vector<Scenario> scenarios = {
        {"noise suppression on and off", {{90, {{"ns_level", 3}}}, {250, {{"ns_level", 0}}}, {300, {{"ns_level", 1}}}}},
        {"wind noise reduction off and on", {{120, {{"wind", 0}}}, {200, {{"wind", 1}}}}},
        {"calibration off and on", {{60, {{"calibration", 0}}}, {170, {{"calibration", 1}}}}},
        {"chains in turn", {{80, {{"chain", 1}}}, {160, {{"chain", 2}}}, {240, {{"chain", 0}}}}},
        {"bypass and back", {{100, {{"enabled", 0}}}, {131, {{"enabled", 1}}}}},
        {"several at once", {{77, {{"ns_level", 2}, {"wind", 0}, {"chain", 1}}}, {201, {{"chain", 0}, {"wind", 1}}}}},
    };
    const int rate = 48000, block = 480;
    // The controls' defaults in place of the file's words, as the plugin has them.
    tavrorec_tool::Tuning tuning = tavrorec_tool::readTuningFile(kExampleTuning);
    tuning.nsLevel = 0;
    tuning.lowVolumeGainDb = -5;
    const std::string session = sessionWithTuning(kStereo, rate);
    const std::vector<int16_t> in = recording(rate, 2, 4.0);
    const size_t blocks = in.size() / 2 / block;
    for (const Scenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        std::vector<int16_t> plugin(in.size()), unswitched(in.size()), direct(in.size());
        {
            Instance p(world(), kStereo, rate);
            ASSERT_TRUE(p.ok());
            p.restoreState(session);
            p.activate();
            for (size_t k = 0; k < blocks; ++k) {
                const auto it = sc.at.find(k);
                if (it != sc.at.end()) p.set(it->second);
                p.run(in.data() + 2 * k * block, plugin.data() + 2 * k * block, block);
            }
            EXPECT_TRUE(p.log().empty());
        }
        {
            Instance p(world(), kStereo, rate);
            p.restoreState(session);
            p.activate();
            unswitched = p.process(in, {static_cast<uint32_t>(block)});
        }
        {
            DirectChain d(tuning, rate, 2, block);
            for (size_t k = 0; k < blocks; ++k) {
                const auto it = sc.at.find(k);
                d.run(in.data() + 2 * k * block, direct.data() + 2 * k * block, it != sc.at.end() ? it->second : Controls{});
            }
        }
        plugin.resize(2 * blocks * block);
        direct.resize(plugin.size());
        unswitched.resize(plugin.size());
        EXPECT_SAME_AUDIO(plugin, direct, 2);
        EXPECT_NE(plugin, unswitched);
        // Nothing changes before the first switch.
        const size_t first = 2 * sc.at.begin()->first * block;
        EXPECT_TRUE(std::equal(plugin.begin(), plugin.begin() + first, unswitched.begin()));
    }
}

// ---------------------------------------------------------------- system calls
namespace {

// Every system call of one thread is trapped (a seccomp filter: SIGSYS, the
// call not made, -ENOSYS returned) and counted while the thread says so;
// only returning from the signal and ending the thread pass.
std::atomic<long> gTrappedCalls{0};
thread_local bool tCountCalls = false;

void onTrappedCall(int, siginfo_t *, void *context) {
    if (tCountCalls) gTrappedCalls.fetch_add(1, std::memory_order_relaxed);
    ucontext_t *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
#elif defined(__aarch64__)
    uc->uc_mcontext.regs[0] = static_cast<unsigned long>(-ENOSYS);
#else
#error "the system-call trap needs this architecture's return register"
#endif
}

bool trapSystemCalls() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

// run() makes no system call (no I/O, no sleeping or waking on a lock, no
// memory from the system): its calls run on a thread where every system call
// is trapped and counted, over blocks of many lengths and every control
// change; the host's side (controls, the worker's jobs) runs on the main
// thread between them. The thread ends with a bare exit: anything else
// would be a system call.
TEST(Lv2Plugin, RunMakesNoSystemCall) {
    struct sigaction sa {};
    sa.sa_sigaction = onTrappedCall;
    sa.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGSYS, &sa, nullptr), 0);

    Instance p(world(), kStereo, 48000);
    ASSERT_TRUE(p.ok());
    p.activate();
    std::atomic<int> turn{-1};  // -1: starting, 0: the host's, 1: run()'s, 2: the end
    std::atomic<uint32_t> length{0};
    std::atomic<bool> trapped{false};
    std::atomic<long> probe{-1};
    std::thread audio([&] {
        if (trapSystemCalls()) {
            trapped = true;
            // The trap is seen: one call, counted.
            gTrappedCalls = 0;
            tCountCalls = true;
            syscall(SYS_getpid);
            tCountCalls = false;
            probe = gTrappedCalls.exchange(0);
        }
        turn = 0;
        for (;;) {
            int t;
            while ((t = turn.load()) == 0) {
            }
            if (t == 2 || !trapped) break;
            tCountCalls = true;
            p.runOnly(length.load());
            tCountCalls = false;
            turn = 0;
        }
        syscall(SYS_exit, 0);
    });
    const std::vector<Controls> changes = {
        {{"ns_level", 2}}, {{"wind", 0}},   {{"calibration", 0}}, {{"chain", 1}},  {{"enabled", 0}},
        {{"enabled", 1}},  {{"chain", 2}},  {{"low_volume_db", 1}}, {{"chain", 0}}, {{"ns_level", 4}},
        {{"wind", 1}},     {{"calibration", 1}}};
    while (turn.load() == -1) {
    }
    for (int step = 0; step < 700 && trapped; ++step) {
        if (step % 50 == 0) p.set(changes[static_cast<size_t>(step / 50) % changes.size()]);
        if (step == 300) p.setTuning(kExampleTuning);
        if (step == 400) p.getTuning();
        length = step < 650 ? static_cast<uint32_t>(1 + 3 * step) : 16383u + 1000u * (step % 2);
        turn = 1;
        while (turn.load() == 1) {
        }
        p.runWorker();
    }
    turn = 2;
    audio.join();
    ASSERT_TRUE(trapped.load()) << "the seccomp filter could not be set";
    ASSERT_EQ(probe.load(), 1) << "the trap does not count system calls";
    EXPECT_EQ(gTrappedCalls.load(), 0);
    EXPECT_TRUE(p.log().empty());
}
