// Golden digests of the three chains through the exported entry points:
// fixed deterministic recordings at 48, 44.1, 16 and 8 kHz, mono and
// stereo, calibration and wind noise reduction on and off, random block
// lengths. The same digests hold on x86-64 and ARM.
#include <gtest/gtest.h>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"

using namespace chaintest;

namespace {

struct GoldenCase {
    const char *name;
    Chain chain;
    int16_t code;
    int16_t mode;
    int32_t calib;   // calibration switch after set-up
    int32_t windNr;  // wind noise reduction switch after set-up
    int16_t firTaps;
    int32_t nsLevel;
    int32_t polarity;
    int32_t gainStep;
    const char *digest;
};

const GoldenCase kCases[] = {
    {"standard 48k stereo, all on", Chain::Standard, 0, 2, 1, 1, 24, 2, 0, 0, "3f2f4444a3334590"},
    {"standard 48k stereo, inverted right, 512-tap FIR", Chain::Standard, 0, 2, 1, 1, 512, 4, -1, 0, "e83823da99f13c3f"},
    {"standard 48k stereo, calibration and wind off", Chain::Standard, 0, 2, 0, 0, 24, 0, 0, 0, "e249f99d3b33bce9"},
    {"standard 48k mono, all on", Chain::Standard, 0, 1, 1, 1, 24, 1, 0, 0, "5eab907910324d35"},
    {"standard 44.1k stereo", Chain::Standard, 1, 2, 1, 1, 24, 3, 0, 0, "a1fdff12c051883e"},
    {"standard 16k mono", Chain::Standard, 5, 1, 1, 0, 24, 2, 0, 0, "585c541b311bc60f"},
    {"standard 8k stereo", Chain::Standard, 6, 2, 1, 1, 24, 4, 0, 0, "a13db04b993e453a"},
    {"interview 48k stereo", Chain::Interview, 0, 2, 1, 1, 24, 2, -1, 0, "d1b1accdbf5280bc"},
    {"interview 44.1k mono", Chain::Interview, 1, 1, 1, 0, 24, 0, 0, 0, "6a72236b03a61b26"},
    {"interview 16k stereo, calibration off", Chain::Interview, 5, 2, 0, 0, 24, 0, 0, 0, "058c0f4cde278004"},
    {"interview 8k mono", Chain::Interview, 6, 1, 1, 0, 24, 0, 0, 0, "2266a36c1f9b4b3a"},
    {"low volume 48k stereo, +3 dB, inverted right", Chain::LowVolume, 0, 2, 1, 1, 24, 0, -1, 8, "5bae86a30d0976eb"},
    {"low volume 44.1k mono, -8 dB", Chain::LowVolume, 1, 1, 1, 0, 24, 0, 0, -3, "960c8502cdb77e73"},
    {"low volume 16k stereo, -5 dB", Chain::LowVolume, 5, 2, 0, 0, 24, 0, 0, 0, "883bc8a19601d942"},
    {"low volume 8k mono, +2 dB", Chain::LowVolume, 6, 1, 1, 0, 24, 0, 0, 7, "018707ef490c6192"},
};

int32_t rateOf(int16_t code) {
    static const int32_t r[7] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};
    return r[code];
}

}  // namespace

TEST(ChainGolden, DigestsOfAllThreeChains) {
    uint32_t seed = 1;
    for (const GoldenCase &g : kCases) {
        SetupArgs s;
        s.firOnL = 1;
        s.firOnR = 1;
        s.iirOn = 1;
        s.firTaps = g.firTaps;
        s.nsLevelWord = g.nsLevel;
        s.polarityWord = g.polarity;
        s.gainStepWord = g.gainStep;
        s.calibSwitch = g.calib;
        s.windNrSwitch = g.windNr;
        initChain(s);
        // 1.2 s: voice with pauses, digital silence, a loud passage reaching
        // full scale, and a wind stretch.
        const int32_t rate = rateOf(g.code);
        const size_t pairs = static_cast<size_t>(rate) * 12 / 10;
        const std::vector<int16_t> st = stereoScene(pairs, rate, 40u + seed, pairs / 5, pairs * 4 / 5);
        const std::vector<int16_t> in = g.mode == 2 ? st : channel(st, 1);
        RunArgs run;
        run.code = g.code;
        run.mode = g.mode;
        const std::vector<int16_t> out = process(g.chain, in, run, Blocks::random(seed, 1, 1500));
        tavrotest::Digest d;
        d.add(out.data(), out.size());
        EXPECT_DIGEST(d, g.digest) << g.name;
        ++seed;
    }
}
