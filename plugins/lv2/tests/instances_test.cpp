// Instances: the latency port's figure, one chain per process, the rates.
#include <string>
#include <vector>

#include "test_common.h"

using namespace lv2test;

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
