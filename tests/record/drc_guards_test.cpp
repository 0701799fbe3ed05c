// The frame-size and argument guards of every gain stage, as one table:
// frames outside 2..8192 values and rows outside 0..3 leave frame and state
// untouched; an odd count processes count - 1 values and leaves the last.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "common/digest.h"
#include "tavrorec_record.h"

namespace {

// Everything a stage may change: the frame, a record and a gain state.
struct World {
    // The 8 values beyond the longest frame let the comparison catch a write just past its end.
    std::vector<int16_t> frame = std::vector<int16_t>(TAVROREC_DRC_MAX_FRAME + 8);
    DynamicRangeControlParameter rec;
    int32_t gain = 0;

    // Equal seeds build equal worlds, so a test can run a stage on one and keep the other as
    // reference.
    explicit World(uint32_t seed) {
        tavrotest::Rng rng(seed);
        for (auto &v : frame) v = static_cast<int16_t>(rng.range(-20000, 20000));
        initDynamicRangeControlParameter(&rec, 1, 1024, 32767);
        rec.drcRiseCoef = 12;
        rec.drcFallCoef = 8;
        // The upper half holds a gain of 1500 and the low half a nonzero fraction, so a change to
        // either part shows.
        rec.gainState = 1500 * 65536 + 77;
        rec.historyIndex = 9;
        rec.longTermLevel = 4000;
        for (int i = 0; i < TAVROREC_DRC_MAX_FRAME; ++i) rec.delayLine[i] = static_cast<int16_t>(rng.range(-9000, 9000));
        for (int i = 0; i < TAVROREC_DRC_HISTORY; ++i) rec.levelHistory[i] = static_cast<int16_t>(rng.range(0, 9000));
        gain = 1700 * 65536 + 123;
    }
    bool operator==(const World &o) const {
        return frame == o.frame && gain == o.gain && std::memcmp(&rec, &o.rec, sizeof rec) == 0;
    }
};

using Stage = std::function<void(World &, int count)>;

struct NamedStage { const char *name; Stage run; };

// The wrappers give all stages one signature. Stages that take a bare gain use w.gain, while the
// pre-boosting ones keep theirs in w.rec; comparing whole worlds covers both.
const NamedStage kStages[] = {
    {"RMSPowerBasedDynamicRangeControl", [](World &w, int n) {
         RMSPowerBasedDynamicRangeControl(w.frame.data(), w.rec.delayLine, n, 32767, drcLevelCurves[11], 6, 32, &w.gain);
     }},
    {"RMSPowBasedRecPreBoosting", [](World &w, int n) { RMSPowBasedRecPreBoosting(w.frame.data(), n, 0, &w.rec); }},
    {"RMSPowBasedRecPreBoostingFixGain", [](World &w, int n) { RMSPowBasedRecPreBoostingFixGain(w.frame.data(), n, 0, &w.rec); }},
    {"PeakValBasedDynamicRangeControl", [](World &w, int n) {
         PeakValBasedDynamicRangeControl(w.frame.data(), w.rec.delayLine, n, 32767, drcLevelCurves[0], 6, 32, &w.gain);
     }},
    {"PeakValBasedRecPreBoosting", [](World &w, int n) { PeakValBasedRecPreBoosting(w.frame.data(), n, 0, &w.rec); }},
    {"SimplifiedPeakValDRC", [](World &w, int n) { SimplifiedPeakValDRC(w.frame.data(), n, 32767, 2, 2972, 743, &w.gain); }},
    {"PeakValCompressor", [](World &w, int n) { PeakValCompressor(w.frame.data(), n, 32767, -30, 16384, 6, 32, &w.gain); }},
};

TEST(DrcGuards, CountsOutsideTheFrameTouchNothing) {
    for (const auto &s : kStages) {
        // The range check has to see the raw count: dropping the odd value first would turn 8193
        // into 8192, a valid frame. INT_MIN and INT_MAX catch arithmetic that overflows before the
        // check.
        for (int count : {8193, 8194, 10000, 1, 0, -1, -2, INT_MIN, INT_MAX}) {
            World w(5), before(5);
            s.run(w, count);
            EXPECT_TRUE(w == before) << s.name << " count " << count;
        }
        // in range, every stage does something
        World w(5), before(5);
        // Without this counter-check, a stage that did nothing at all would pass the loop above.
        s.run(w, 8192);
        EXPECT_FALSE(w == before) << s.name;
    }
}

TEST(DrcGuards, OddCountsUseWholePairs) {
    for (const auto &s : kStages) {
        for (int odd : {3, 1023, 8191}) {
            World a(6), b(6);
            // The marker exceeds the random range of +-20000 and is set in both worlds, so they
            // differ only if the odd run reads or writes it.
            a.frame[odd - 1] = b.frame[odd - 1] = 32767;  // would change the peak if read
            s.run(a, odd);
            s.run(b, odd - 1);
            EXPECT_TRUE(a == b) << s.name << " count " << odd;
            // The comparison alone would also hold if both runs had altered the marker in the same
            // way.
            EXPECT_EQ(a.frame[odd - 1], 32767) << s.name;
        }
    }
}

TEST(DrcGuards, SimplifiedRowsOutsideTheTable) {
    // -1 and 4 are the nearest rows outside the table, and the extremes would overflow a careless
    // offset calculation.
    for (int row : {-1, 4, 5, 1000, INT_MIN, INT_MAX}) {
        World w(7), before(7);
        // The count of 1024 is valid, so only the row can make the stage return early.
        SimplifiedPeakValDRC(w.frame.data(), 1024, 32767, row, 2972, 743, &w.gain);
        EXPECT_TRUE(w == before) << "row " << row;
    }
}

}  // namespace
