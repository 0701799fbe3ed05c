// End-to-end properties over long deterministic recordings: the output
// stream does not depend on how the host cuts it into blocks, and after
// set-up it depends only on the calls and input since that set-up.
#include <gtest/gtest.h>

#include <climits>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"

using namespace chaintest;

namespace {

struct Scenario {
    const char *name;
    Chain chain;
    int16_t code;
    int16_t mode;
    int32_t rate;
};

const Scenario kScenarios[] = {
    {"standard 48k stereo", Chain::Standard, 0, 2, 48000},
    {"standard 48k mono", Chain::Standard, 0, 1, 48000},
    {"standard 16k mono", Chain::Standard, 5, 1, 16000},
    {"standard 8k stereo", Chain::Standard, 6, 2, 8000},
    {"interview 44.1k stereo", Chain::Interview, 1, 2, 44100},
    {"low volume 48k stereo", Chain::LowVolume, 0, 2, 48000},
};

std::vector<int16_t> recording(const Scenario &s, uint32_t seed) {
    // 0.8 s: voice, a pause, digital silence, a wind stretch in the middle.
    const size_t pairs = static_cast<size_t>(s.rate) * 8 / 10;
    const std::vector<int16_t> st = stereoScene(pairs, s.rate, seed, pairs / 8, pairs * 7 / 8);
    return s.mode == 2 ? st : channel(st, 0);
}

SetupArgs everything() {
    SetupArgs s = fullSetup();
    s.polarityWord = -1;
    s.calibSwitch = 1;
    s.gainStepWord = 7;
    return s;
}

}  // namespace

TEST(ChainProperties, BlockSizeInvariance) {
    // One reference with blocks of exactly one frame; then many random block
    // sequences (tiny, medium and large blocks, in place and not) must give
    // the same stream, bit for bit.
    for (const Scenario &sc : kScenarios) {
        const std::vector<int16_t> in = recording(sc, 3);
        RunArgs run;
        run.code = sc.code;
        run.mode = sc.mode;
        initChain(everything());
        const std::vector<int16_t> ref =
            process(sc.chain, in, run, Blocks::fixed(frameValues(sc.code, 1)));
        struct Seq {
            int32_t lo, hi;
        };
        const Seq seqs[] = {{1, 7}, {1, 600}, {200, 1100}, {1, 3000}, {2000, 16383}, {1, 16383}};
        uint32_t seed = 1;
        for (const Seq &q : seqs) {
            for (bool inPlace : {false, true}) {
                run.inPlace = inPlace;
                initChain(everything());
                const std::vector<int16_t> out = process(sc.chain, in, run, Blocks::random(seed++, q.lo, q.hi));
                ASSERT_EQ(out, ref) << sc.name << ", blocks " << q.lo << ".." << q.hi
                                    << (inPlace ? " in place" : "");
            }
        }
        // Fixed odd lengths and a pattern straddling frame boundaries.
        for (Blocks b : {Blocks::fixed(1), Blocks::fixed(333), Blocks::pattern({511, 1, 512, 2, 1023})}) {
            initChain(everything());
            ASSERT_EQ(process(sc.chain, in, run, b), ref) << sc.name;
        }
    }
}

TEST(ChainProperties, DeterministicAfterReinitialisation) {
    // Each scenario once after set-up; then a stretch of other use (other
    // rates and modes, polarity, bypass, every chain, close); then set-up
    // again and the same calls must give the same output.
    std::vector<std::vector<int16_t>> first;
    for (const Scenario &sc : kScenarios) {
        RunArgs run;
        run.code = sc.code;
        run.mode = sc.mode;
        initChain(everything());
        first.push_back(process(sc.chain, recording(sc, 8), run, Blocks::random(5, 1, 2000)));
    }

    // Other use, leaving every stage in some other state.
    {
        SetupArgs other = fullSetup();
        other.nsLevelWord = 4;
        other.firTaps = 300;
        initChain(other);
        const std::vector<int16_t> noisy = noise(48000, 99);
        RunArgs a;
        process(Chain::Standard, noisy, a, Blocks::random(6, 1, 900));
        a.code = 6;
        process(Chain::Interview, noisy, a, Blocks::random(7, 1, 900));
        a.code = 3;
        a.mode = 1;
        process(Chain::LowVolume, noisy, a, Blocks::random(8, 1, 900));
        std::vector<int16_t> blk(700, 1234);
        TavroRecConfigAll(0, 350, blk.data(), blk.data(), 2);
        TavroRecExe(0, 0, 0, 0, 0, 0, 0, 0);
        TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0);
        TavroRecClose();
        TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0);
    }

    size_t i = 0;
    for (const Scenario &sc : kScenarios) {
        RunArgs run;
        run.code = sc.code;
        run.mode = sc.mode;
        initChain(everything());
        EXPECT_EQ(process(sc.chain, recording(sc, 8), run, Blocks::random(5, 1, 2000)), first[i++])
            << sc.name;
    }
}

namespace {

// Lag (in pairs) at which the output best matches the input, from the
// integer cross-correlation of one channel over a window well after start-up.
int32_t bestLag(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int ch,
                int32_t maxLag) {
    const size_t start = 24000, window = 3000;
    int32_t best = -1;
    int64_t bestSum = INT64_MIN;
    for (int32_t lag = 0; lag <= maxLag; ++lag) {
        int64_t sum = 0;
        for (size_t i = start; i < start + window; ++i) {
            sum += static_cast<int64_t>(in[2 * i + ch]) * out[2 * (i + lag) + ch];
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

}  // namespace

TEST(ChainProperties, LatencyOfEachChainAt48kHz) {
    // The front end's frame (512 pairs), the record stage's look-ahead (512),
    // wind noise reduction in buffered mode (512) and the compressor (384):
    // 1920 pairs, 40 ms, when every stage of the standard chain runs.
    struct Case {
        Chain chain;
        int32_t nsLevel;
        int32_t windNr;
        int32_t lag;
    };
    const Case cases[] = {
        {Chain::Standard, 0, 0, 1024}, {Chain::Standard, 2, 0, 1408},
        {Chain::Standard, 0, 1, 1536}, {Chain::Standard, 2, 1, 1920},
        {Chain::Interview, 2, 1, 1024}, {Chain::LowVolume, 2, 1, 512},
    };
    std::vector<int16_t> in = noise(2 * 48000, 5);
    for (int16_t &x : in) x = static_cast<int16_t>(x / 4);
    for (const Case &k : cases) {
        SetupArgs s;
        s.calibSwitch = 0;
        s.nsLevelWord = k.nsLevel;
        s.windNrSwitch = k.windNr;
        initChain(s);
        const std::vector<int16_t> out = process(k.chain, in, RunArgs{}, Blocks::fixed(480));
        EXPECT_EQ(bestLag(in, out, 0, 2200), k.lag) << nameOf(k.chain) << " level " << k.nsLevel
                                                    << " wind " << k.windNr;
        EXPECT_EQ(bestLag(in, out, 1, 2200), k.lag) << nameOf(k.chain);
    }
}
