// Golden digests of the compressor's output, mono and stereo, at every
// noise-suppression level, over a deterministic recording fed in calls of
// varying length. The same digests hold on x86-64 and ARMv7.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mbc_signals.h"
#include "tavrorec_mbc.h"

namespace {

// Runs one configuration from a cleared state and reduces the result to a hex string, which the
// test compares with the stored table. The random call lengths and both recordings come from fixed
// seeds, so a digest changes only when the processing or these inputs change. The level also picks
// the recordings, so digests of different levels do not share an input.
std::string digestOf(int channels, int level, bool shaped) {
    std::memset(&mbcParam, 0, sizeof mbcParam);
    MBCInit(&mbcParam, 48000, channels);
    setNSLevel(&mbcParam, level);
    if (shaped) {
        // The curve is shaped after MBCInit and before the first sample, so the whole recording
        // passes through it.
        setGain(&mbcParam, 3000, 2000, -6);
        setGain(&mbcParam, 9000, 6000, 9);
        setGain(&mbcParam, 9000, 6000, 9);
        setLimit(&mbcParam, 5000, 3000, -10);
    }
    const int frames = 24000;
    const auto l = mbctest::recording(frames, 1000 + level, 1600);
    const auto r = mbctest::recording(frames, 2000 + level, 1300);
    std::vector<int16_t> buf = channels == 2 ? mbctest::interleave(l, r) : l;
    tavrotest::Rng rng(77);
    tavrotest::Digest d;
    for (int pos = 0; pos < frames;) {
        int n = rng.range(1, 900);
        if (n > frames - pos) n = frames - pos;
        MBCExe(&mbcParam, n, buf.data() + static_cast<size_t>(pos) * channels);
        pos += n;
    }
    d.add(buf.data(), buf.size());
    // The smoothed gains are added after the samples, so a change in this state shows even where
    // the output is still equal.
    d.add(mbcParam.channel[0].smoothGain, 128);
    return d.hex();
}

struct Golden {
    int channels, level;
    bool shaped;
    const char *hex;
};

const Golden kGolden[] = {
    {1, 0, false, "99a1f63b58052ae8"}, {1, 1, false, "8633f3e3154c5995"},
    {1, 2, false, "8178ce9367e15423"}, {1, 3, false, "1831999c1000624f"},
    {1, 4, false, "ce5f2fe1dfec9685"}, {2, 0, false, "dce26e3acbf2145a"},
    {2, 1, false, "038828da6cd01f78"}, {2, 2, false, "3a6dd6e48be6ff92"},
    {2, 3, false, "9a6b70db089a7ab7"}, {2, 4, false, "b9404e03207d8d81"},
    {2, 2, true, "e4ecf3efce9b019e"},
};

TEST(MbcGolden, OutputDigests) {
    for (const Golden &g : kGolden) {
        // A non-fatal check, so one run reports every configuration that differs.
        EXPECT_EQ(digestOf(g.channels, g.level, g.shaped), std::string(g.hex))
            << g.channels << " channels, level " << g.level << (g.shaped ? ", shaped curve" : "");
    }
}

}  // namespace
