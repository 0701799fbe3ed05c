// The chain's own per-frame loops: every accelerated path against the
// portable one at every level this build and processor can run (kernel by
// kernel on random and extreme data, and whole chains over long signals),
// and the copies between the host's block, the frame buffers and the work
// frame when a host makes them overlap: the value-by-value order decides
// what such a copy leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chain/chain_harness.h"
#include "chain/chain_kernels.h"
#include "chain/chain_signals.h"
#include "chain/chain_state.h"
#include "common/simd_paths.h"

using namespace chaintest;
namespace tc = tavro::chain;
namespace tk = tavro::chain::kernels;
using tavro::simd::Level;

// Every kernel of the struct has its parity test in this program:
// a kernel added to the struct fails here until its test is written.
static_assert(sizeof(tavro::chain::kernels::Kernels) == 2 * sizeof(void *), "a kernel without a parity test");

namespace {

constexpr int16_t kSentinel = 0x5A5A;

// Random values, a quarter of them the extremes and their neighbours.
std::vector<int16_t> mixed(size_t n, uint32_t seed) {
    tavrotest::Rng rng(seed);
    const int16_t edges[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
    std::vector<int16_t> v(n);
    for (int16_t &x : v) x = rng.range(0, 3) == 0 ? edges[rng.range(0, 6)] : rng.sample();
    return v;
}

}  // namespace

TEST(ChainPaths, NegateRightAtEveryLevel) {
    tavrotest::LevelGuard guard;
    for (int32_t pairs : {0, 1, 3, 4, 5, 7, 8, 9, 255, 256, 512}) {
        const std::vector<int16_t> in = mixed(2 * static_cast<size_t>(pairs), 11u + pairs);
        std::vector<int16_t> want(2 * static_cast<size_t>(pairs) + 8, kSentinel);
        tk::negateRightPortable(want.data(), in.data(), pairs);
        for (int32_t k = 0; k < pairs; ++k) {
            ASSERT_EQ(want[2 * k], in[2 * k]);
            const int32_t r = -static_cast<int32_t>(in[2 * k + 1]);
            ASSERT_EQ(want[2 * k + 1], r > 32767 ? 32767 : r) << "saturated negation";
        }
        for (Level l : tavrotest::runnableLevels()) {
            tavro::simd::setLevel(l);
            std::vector<int16_t> got(want.size(), kSentinel);
            tk::kernelsFor(l).negateRight(got.data(), in.data(), pairs);
            EXPECT_EQ(got, want) << tavro::simd::levelName(l) << ", " << pairs << " pairs";
        }
    }
}

TEST(ChainPaths, GainQ14AtEveryLevel) {
    tavrotest::LevelGuard guard;
    // Every gain of the low-volume table, and the 16-bit extremes, whose
    // products reach the ends of 32 bits and saturate either way.
    std::vector<int16_t> gains(lowVolumeGainTable, lowVolumeGainTable + TAVROREC_LOW_VOLUME_STEPS);
    for (int16_t g : {-32768, -32767, -16384, -1, 0, 1, 32767}) gains.push_back(g);
    for (int32_t n : {0, 1, 7, 8, 9, 15, 16, 17, 1023, 1024}) {
        for (int16_t g : gains) {
            const std::vector<int16_t> x = mixed(static_cast<size_t>(n), 31u + n);
            std::vector<int16_t> want = x;
            want.push_back(kSentinel);
            tk::gainQ14Portable(want.data(), n, g);
            for (int32_t i = 0; i < n; ++i) {
                const int64_t p = (static_cast<int64_t>(x[i]) * g) >> 14;
                ASSERT_EQ(want[i], std::clamp<int64_t>(p, -32768, 32767)) << "gain " << g;
            }
            for (Level l : tavrotest::runnableLevels()) {
                tavro::simd::setLevel(l);
                std::vector<int16_t> got = x;
                got.push_back(kSentinel);
                tk::kernelsFor(l).gainQ14(got.data(), n, g);
                EXPECT_EQ(got, want) << tavro::simd::levelName(l) << ", n " << n << ", gain " << g;
            }
        }
    }
}

TEST(ChainPaths, WholeChainsAtEveryLevelWithAnInvertedRightMicrophone) {
    // Seconds of audio through each chain, right microphone inverted, random
    // blocks: the same stream at every level.
    tavrotest::LevelGuard guard;
    struct Case {
        Chain chain;
        int16_t code, mode;
        int32_t gainStep;
    };
    const Case cases[] = {
        {Chain::Standard, 0, 2, 0},  {Chain::Interview, 0, 2, 0}, {Chain::LowVolume, 0, 2, 8},
        {Chain::LowVolume, 5, 2, -10}, {Chain::LowVolume, 1, 1, 3},
    };
    for (const Case &k : cases) {
        const int32_t rate = k.code == 5 ? 16000 : (k.code == 1 ? 44100 : 48000);
        const size_t pairs = static_cast<size_t>(rate) * 12 / 10;
        // Loud enough to reach full scale, so that both saturations occur.
        const std::vector<int16_t> st = stereoScene(pairs, rate, 7u, pairs / 4, pairs * 3 / 4);
        const std::vector<int16_t> in = k.mode == 2 ? st : channel(st, 1);
        RunArgs run;
        run.code = k.code;
        run.mode = k.mode;
        SetupArgs s = fullSetup();
        s.polarityWord = -1;
        s.calibSwitch = 1;
        s.gainStepWord = k.gainStep;
        std::vector<int16_t> want;
        for (Level l : tavrotest::runnableLevels()) {
            tavro::simd::setLevel(l);
            initChain(s);
            const std::vector<int16_t> got = process(k.chain, in, run, Blocks::random(5, 1, 1200));
            if (l == Level::Portable) {
                want = got;
            } else {
                EXPECT_EQ(got, want) << nameOf(k.chain) << " code " << k.code << " mode " << k.mode
                                     << " at " << tavro::simd::levelName(l);
            }
        }
    }
}

namespace {

// The re-framing step as the value-by-value definition states it, on one
// array holding the host's block and both frame buffers at the given
// offsets: returns 1 when a frame must be processed.
struct Layout {
    int32_t in, out, frameIn, frameOut;
};
struct Positions {
    int32_t in = 0, out = 0, fill = 0, handed = 0;
};
int32_t referenceStep(std::vector<int16_t> &m, const Layout &at, int32_t total, int32_t frame,
                      Positions &q) {
    int16_t *in = m.data() + at.in, *out = m.data() + at.out;
    int16_t *frameIn = m.data() + at.frameIn, *frameOut = m.data() + at.frameOut;
    if (total - q.in < frame - q.fill) {
        while (q.in < total) frameIn[q.fill++] = in[q.in++];
        for (; q.out < q.in; ++q.out) out[q.out] = frameOut[q.handed++];
        return 0;
    }
    while (q.fill < frame) frameIn[q.fill++] = in[q.in++];
    for (int32_t h = q.handed; q.out < q.in; ++q.out) out[q.out] = frameOut[h++];
    q.handed = 0;
    q.fill = 0;
    return 1;
}

}  // namespace

TEST(ChainPaths, ReframingCopiesBetweenOverlappingBuffersKeepTheValueOrder) {
    // A host may point the context's frame buffers anywhere, also into its
    // own block: each layout overlaps one copy in one direction or the other.
    const Layout layouts[] = {
        {0, 0, 1100, 2300},      // disjoint frame buffers, in place
        {0, 3000, 5, 4000},      // frame being gathered 5 values past the block
        {7, 3000, 0, 4000},      // ... 7 values before it
        {0, 9, 3000, 0},         // output 9 values past the last frame
        {0, 0, 3000, 13},        // in place, last frame 13 values past the block
        {2000, 0, 2003, 1},      // both overlapping
    };
    for (const Layout &at : layouts) {
        SetupArgs s;
        s.gainStepWord = 5;
        initChain(s);
        std::vector<int16_t> mem = mixed(8000, 91u), ref = mem;
        TavroRecConfigAll(0, 1400, mem.data() + at.in, mem.data() + at.out, 2);
        TavroRecContext &c = TavroRecstr;
        int16_t *const savedIn = c.frameIn, *const savedOut = c.frameOut;
        c.frameIn = mem.data() + at.frameIn;
        c.frameOut = mem.data() + at.frameOut;
        Positions want;
        // A block of 1400 values against frames of 1024: one partial step,
        // one that completes a frame, one more partial one.
        for (int step = 0; step < 4; ++step) {
            const int32_t wantReady = referenceStep(ref, at, 1400, 1024, want);
            const int32_t gotReady = recBuffering();
            ASSERT_EQ(gotReady, wantReady) << "layout " << at.in << "," << at.out << " step " << step;
            ASSERT_EQ(c.inPos, want.in);
            ASSERT_EQ(c.outPos, want.out);
            ASSERT_EQ(c.frameFill, want.fill);
            ASSERT_EQ(c.frameOutPos, want.handed);
            ASSERT_EQ(mem, ref) << "layout " << at.in << "," << at.out << "," << at.frameIn << ","
                                << at.frameOut << " step " << step;
            // The next block starts at position 0, as every processing call does.
            if (c.inPos >= 1400) {
                c.inPos = c.outPos = 0;
                want.in = want.out = 0;
            }
        }
        c.frameIn = savedIn;
        c.frameOut = savedOut;
    }
}

TEST(ChainPaths, WideningAndNarrowingOverlappingTheWorkFrameKeepTheValueOrder) {
    // Frame buffers pointed into the work frame: widening reads values it
    // has already written when the frame lies ahead of it, and narrowing a
    // stereo frame into the work frame a few values on overwrites what it
    // reads next.
    for (int16_t polarity : {1, -1}) {
        for (int32_t d : {0, 1, 2, 3, 8}) {
            SetupArgs s;
            s.gainStepWord = 5;
            s.polarityWord = polarity == -1 ? -1 : 0;
            s.calibSwitch = 1;
            initChain(s);
            int16_t dummy[4] = {};
            TavroRecConfigAll(0, 4, dummy, dummy, 2);
            ASSERT_EQ(tc::micPolarityActive, polarity);
            const int32_t n = tc::procFrameSize;
            const std::vector<int16_t> start = mixed(tc::kWorkFrameSize, 200u + d);
            int16_t *const savedIn = TavroRecstr.frameIn, *const savedOut = TavroRecstr.frameOut;

            std::vector<int16_t> ref = start;
            for (int32_t k = 0; k < n; ++k) {
                ref[2 * k] = ref[d + 2 * k];
                const int32_t r = polarity * ref[d + 2 * k + 1];
                ref[2 * k + 1] = static_cast<int16_t>(r > 32767 ? 32767 : r);
            }
            std::copy(start.begin(), start.end(), tc::workFrame);
            TavroRecstr.frameIn = tc::workFrame + d;
            tc::widenFrame();
            EXPECT_TRUE(std::equal(ref.begin(), ref.end(), tc::workFrame))
                << "widening, polarity " << polarity << ", frame " << d << " values on";

            ref = start;
            for (int32_t k = 0; k < 2 * n; ++k) ref[d + k] = ref[k];
            std::copy(start.begin(), start.end(), tc::workFrame);
            TavroRecstr.frameOut = tc::workFrame + d;
            tc::narrowFrame();
            EXPECT_TRUE(std::equal(ref.begin(), ref.end(), tc::workFrame))
                << "narrowing, frame " << d << " values on";

            TavroRecstr.frameIn = savedIn;
            TavroRecstr.frameOut = savedOut;
        }
    }
}
