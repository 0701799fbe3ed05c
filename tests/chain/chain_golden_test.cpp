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
    {"standard 48k stereo, all on", Chain::Standard, 0, 2, 1, 1, 24, 2, 0, 0, "437eaf2bf33d178d"},
    {"standard 48k stereo, inverted right, 512-tap FIR", Chain::Standard, 0, 2, 1, 1, 512, 4, -1, 0, "18ba2c676522307f"},
    {"standard 48k stereo, calibration and wind off", Chain::Standard, 0, 2, 0, 0, 24, 0, 0, 0, "846b08b91849437e"},
    {"standard 48k mono, all on", Chain::Standard, 0, 1, 1, 1, 24, 1, 0, 0, "e2ca08328a273486"},
    {"standard 44.1k stereo", Chain::Standard, 1, 2, 1, 1, 24, 3, 0, 0, "f329989156fa97bb"},
    {"standard 16k mono", Chain::Standard, 5, 1, 1, 0, 24, 2, 0, 0, "7f46a116d8b8e9b6"},
    {"standard 8k stereo", Chain::Standard, 6, 2, 1, 1, 24, 4, 0, 0, "dd118c8869655aff"},
    {"interview 48k stereo", Chain::Interview, 0, 2, 1, 1, 24, 2, -1, 0, "77a1166ba9da8a97"},
    {"interview 44.1k mono", Chain::Interview, 1, 1, 1, 0, 24, 0, 0, 0, "dd91543fd51e80f0"},
    {"interview 16k stereo, calibration off", Chain::Interview, 5, 2, 0, 0, 24, 0, 0, 0, "d14bd6fdda69b9ab"},
    {"interview 8k mono", Chain::Interview, 6, 1, 1, 0, 24, 0, 0, 0, "70171bad2e657e76"},
    {"low volume 48k stereo, +3 dB, inverted right", Chain::LowVolume, 0, 2, 1, 1, 24, 0, -1, 8, "ff77a9c63c63c6ae"},
    {"low volume 44.1k mono, -8 dB", Chain::LowVolume, 1, 1, 1, 0, 24, 0, 0, -3, "a7bb6367a5f10121"},
    {"low volume 16k stereo, -5 dB", Chain::LowVolume, 5, 2, 0, 0, 24, 0, 0, 0, "a5196a877011e319"},
    {"low volume 8k mono, +2 dB", Chain::LowVolume, 6, 1, 1, 0, 24, 0, 0, 7, "e04fc6a24ae00de0"},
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
        const std::vector<int16_t> st = stereoScene(pairs, rate, 40u + seed, pairs / 5, pairs / 2);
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
