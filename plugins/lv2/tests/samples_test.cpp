// The plugins give the tool's samples whatever the host's blocks, and a
// control change takes effect at the next block boundary through the chain's
// own switching.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sample_rates.h"
#include "tavrorec_chain.h"
#include "tavrorec_mbc.h"
#include "test_common.h"
#include "tuning.h"

using namespace lv2test;

namespace {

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
