// No heap allocation inside any per-block call after set-up. This test
// executable links the counting allocator (tests/common), which replaces the
// global allocation functions with counting ones.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "common/counting_allocator.h"
#include "tavrorec_mbc.h"

using namespace chaintest;

namespace {
using Counting = tavrotest::CountingScope;
}  // namespace

TEST(ChainAllocation, TheCounterSeesAllocations) {
    // The counter is live: an allocation by the test itself and the two the
    // library makes at set-up (the wind noise reduction object and its handle)
    // are seen.
    {
        Counting c;
        int *p = new int(3);
        EXPECT_EQ(c.count(), 1);
        delete p;
    }
    if (tavrotest::countsMalloc()) {
        Counting c;
        void *volatile p = std::malloc(16);  // volatile: the pair may not be elided
        EXPECT_EQ(c.count(), 1);
        std::free(p);
    }
    Counting c;
    initChain(fullSetup());
    EXPECT_GE(c.count(), 2);
}

TEST(ChainAllocation, NoneInsideAnyPerBlockCall) {
    const std::vector<int16_t> scene = stereoScene(512 * 20, 48000, 21, 1024, 6000);
    const std::vector<int16_t> mono = channel(scene, 1);
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    s.polarityWord = -1;
    initChain(s);  // set-up may allocate

    std::vector<int16_t> in(32768), out(32768);
    tavrotest::Rng rng(4);
    struct Step {
        Chain chain;
        int16_t code;
        int16_t mode;
        int processOn;
    };
    // Every chain, rates with and without wind noise reduction, 8 kHz,
    // mono and stereo, bypass, and returns to stages that were skipped (which
    // restart them from rest).
    const Step steps[] = {
        {Chain::Standard, 0, 2, 1},  {Chain::Standard, 0, 1, 1},   {Chain::Interview, 0, 2, 1},
        {Chain::Standard, 0, 2, 1},  {Chain::LowVolume, 1, 2, 1},  {Chain::Standard, 1, 2, 1},
        {Chain::Standard, 0, 2, 0},  {Chain::Standard, 0, 2, 1},   {Chain::Interview, 5, 1, 1},
        {Chain::Standard, 6, 2, 1},  {Chain::LowVolume, 6, 1, 1},  {Chain::Standard, 0, 2, 1},
    };
    long total = 0;
    for (const Step &st : steps) {
        const std::vector<int16_t> &src = st.mode == 2 ? scene : mono;
        size_t pos = 0;
        for (int b = 0; b < 12; ++b) {
            const int32_t samples = rng.range(1, 2000);
            const size_t values = static_cast<size_t>(samples) * st.mode;
            for (size_t i = 0; i < values; ++i) in[i] = src[(pos + i) % src.size()];
            pos += values;
            Counting c;
            TavroRecConfigAll(st.code, static_cast<int16_t>(2 * samples), in.data(), out.data(), st.mode);
            TavroRecWindNoiseReductionConfig(1);
            TavroRecMicCalibrationConfig(1);
            entryOf(st.chain)(st.processOn, 0, 0, 0, 0, 0, 0, 0);
            total += c.count();
        }
    }
    EXPECT_EQ(total, 0);

    // After close the chain still runs, without allocating.
    TavroRecClose();
    Counting c;
    TavroRecConfigAll(0, 1024, in.data(), out.data(), 2);
    TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(c.count(), 0);
}
