// The tuning file through patch:Set and the worker, a host without a worker,
// and the session through lilv's state API.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_common.h"

using namespace lv2test;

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
