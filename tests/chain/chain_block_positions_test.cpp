// Block positions of a processing call whose block holds no whole pair
// (frame length 0 or 1, or negative): like every processing call it ends
// with inPos and outPos at 0, reads and writes no audio and leaves the frame
// being gathered and the frame being handed out as they were. A bypass call
// of such a block touches nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"

using namespace chaintest;

namespace {

constexpr int16_t kSentinel = 0x5A5A;

SetupArgs unityGain() {
    SetupArgs s;
    s.gainStepWord = 5;  // 0 dB in the low-volume chain
    return s;
}

}  // namespace

TEST(ChainBlockPositions, AnEmptyProcessingCallEndsWithBothPositionsAtZero) {
    struct Case {
        Chain chain;
        int16_t mode;
        int16_t frameLength;
    };
    const Case cases[] = {
        {Chain::Standard, 2, 0},  {Chain::Standard, 2, 1},  {Chain::Standard, 1, 1},
        {Chain::Interview, 2, 0}, {Chain::Interview, 1, 0}, {Chain::Interview, 2, -4},
        {Chain::LowVolume, 2, 1}, {Chain::LowVolume, 1, 0}, {Chain::LowVolume, 2, -32768},
    };
    for (const Case &k : cases) {
        for (int processOn : {1, 0}) {
            initChain(unityGain());
            // A block that ends part-way through a frame leaves every position
            // field away from 0.
            std::vector<int16_t> warm = noise(700, 3);
            TavroRecConfigAll(0, static_cast<int16_t>(700 / k.mode), warm.data(), warm.data(), k.mode);
            entryOf(k.chain)(1, 0, 0, 0, 0, 0, 0, 0);
            const TavroRecContext before = TavroRecstr;
            ASSERT_NE(before.inPos, 0);
            ASSERT_NE(before.outPos, 0);
            const std::vector<int16_t> frameIn(TavroRecstr.frameIn, TavroRecstr.frameIn + 2048);
            const std::vector<int16_t> frameOut(TavroRecstr.frameOut, TavroRecstr.frameOut + 2048);

            std::vector<int16_t> in(16, 1234), out(16, kSentinel);
            TavroRecConfigAll(0, k.frameLength, in.data(), out.data(), k.mode);
            EXPECT_EQ(entryOf(k.chain)(processOn, 0, 0, 0, 0, 0, 0, 0), 0);

            const TavroRecContext &c = TavroRecstr;
            const char *what = processOn ? "processing" : "bypass";
            EXPECT_EQ(c.inPos, processOn ? 0 : before.inPos) << nameOf(k.chain) << " " << what;
            EXPECT_EQ(c.outPos, processOn ? 0 : before.outPos) << nameOf(k.chain) << " " << what;
            EXPECT_EQ(c.frameFill, before.frameFill) << nameOf(k.chain) << " " << what;
            EXPECT_EQ(c.frameOutPos, before.frameOutPos) << nameOf(k.chain) << " " << what;
            for (int16_t v : out) ASSERT_EQ(v, kSentinel) << nameOf(k.chain) << " " << what;
            for (int16_t v : in) ASSERT_EQ(v, 1234);
            EXPECT_TRUE(std::equal(frameIn.begin(), frameIn.end(), TavroRecstr.frameIn));
            EXPECT_TRUE(std::equal(frameOut.begin(), frameOut.end(), TavroRecstr.frameOut));
        }
    }
}

TEST(ChainBlockPositions, EmptyCallsBetweenBlocksLeaveTheStreamAsItWas) {
    // The same recording in the same blocks, once plain and once with an
    // empty processing call (frame length 0, then 1) after every block: the
    // output streams are identical in every chain.
    for (Chain chain : {Chain::Standard, Chain::Interview, Chain::LowVolume}) {
        const std::vector<int16_t> rec = stereoScene(6000, 48000, 9);
        std::vector<std::vector<int16_t>> outputs;
        for (bool withEmpty : {false, true}) {
            SetupArgs s = fullSetup();
            s.calibSwitch = 1;
            initChain(s);
            tavrotest::Rng lengths(41);
            std::vector<int16_t> stream;
            size_t pos = 0;
            int emptyCall = 0;
            while (pos < rec.size()) {
                const size_t values = std::min<size_t>(2 * static_cast<size_t>(lengths.range(1, 800)), rec.size() - pos);
                std::vector<int16_t> in(rec.begin() + static_cast<long>(pos),
                                        rec.begin() + static_cast<long>(pos + values));
                std::vector<int16_t> out(values);
                TavroRecConfigAll(0, static_cast<int16_t>(values), in.data(), out.data(), 2);
                entryOf(chain)(1, 0, 0, 0, 0, 0, 0, 0);
                stream.insert(stream.end(), out.begin(), out.end());
                if (withEmpty) {
                    TavroRecConfigAll(0, static_cast<int16_t>(emptyCall++ % 2), in.data(), out.data(), 2);
                    entryOf(chain)(1, 0, 0, 0, 0, 0, 0, 0);
                }
                pos += values;
            }
            outputs.push_back(stream);
        }
        EXPECT_EQ(outputs[0], outputs[1]) << nameOf(chain);
    }
}
