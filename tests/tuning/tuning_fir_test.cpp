// FIR rows of tuning files: the input level from which the calibration FIR's
// 32-bit accumulator wraps, checked against the kernel itself, and the
// warning a tuning with such a row loads with; the bulk delays of the two
// microphones in every tuning file the project ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_rates.h"
#include "tavrorec_miccal.h"
#include "tuning.h"

namespace {

using tavrorec_tool::firBulkDelay;
using tavrorec_tool::firWrapLevel;
using tavrorec_tool::parseTuning;
using tavrorec_tool::Tuning;

// The kernel's output for the one input that drives the accumulator
// furthest: every tap meets an input of magnitude `a` with the tap's sign
// (`up`), or with the opposite sign, each end clipped to the 16-bit range.
// Returns the output and, in `exact`, what an accumulator without wrapping
// would give (shifted and saturated as the kernel does).
int16_t extremeOutput(const std::vector<int16_t> &h, int a, bool up, int16_t &exact) {
    const int k = static_cast<int>(h.size());
    std::vector<int16_t> x(static_cast<size_t>(k)), history(static_cast<size_t>(std::max(k - 1, 1)), 0);
    int64_t sum = 0;
    for (int j = 0; j < k; ++j) {
        const bool plus = (h[static_cast<size_t>(j)] >= 0) == up;
        const int v = plus ? std::min(a, 32767) : -std::min(a, 32768);
        x[static_cast<size_t>(k - 1 - j)] = static_cast<int16_t>(v);  // h[j] applies to sample i - j
        sum += static_cast<int64_t>(h[static_cast<size_t>(j)]) * v;
    }
    exact = static_cast<int16_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, sum >> 14)));
    FIRFilterExe_m(x.data(), k, k, h.data(), history.data());
    return x[static_cast<size_t>(k - 1)];
}

// At the level given the kernel's output is wrong for one of the two
// extreme inputs; one step below it (or at full scale, for level 0) it is
// right for both, so no input within that peak can wrap it.
TEST(TuningFir, WrapLevelIsWhereTheKernelStartsToWrap) {
    const struct {
        const char *what;
        std::vector<int16_t> taps;
        int level;
    } cases[] = {
        {"three full-scale taps (+30000 comes out negative)", {32767, 32767, 32767}, 21847},
        {"unity", {16384}, 0},
        {"magnitudes summing to 65535", {32767, -32767, 1}, 0},
        {"65536 in positive taps: only -32768 reaches -2^31, which fits", {32767, 32767, 2}, 0},
        {"65536 in negative taps: -32768 on each gives +2^31", {-32768, -32768}, 32768},
        {"65537 in positive taps: -32768 on each goes below -2^31", {32767, 32767, 3}, 32768},
        {"a long row of moderate taps", std::vector<int16_t>(64, 3000), 11185},
        {"mixed signs", {20000, -20000, 20000, -20000}, 26844},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(firWrapLevel(c.taps), c.level);
        int16_t exact = 0;
        const int below = c.level == 0 ? 32768 : c.level - 1;
        for (bool up : {true, false}) {
            EXPECT_EQ(extremeOutput(c.taps, below, up, exact), exact) << "peak " << below << (up ? " up" : " down");
        }
        if (c.level != 0) {
            int16_t exactUp = 0, exactDown = 0;
            const int16_t gotUp = extremeOutput(c.taps, c.level, true, exactUp);
            const int16_t gotDown = extremeOutput(c.taps, c.level, false, exactDown);
            EXPECT_TRUE(gotUp != exactUp || gotDown != exactDown) << "peak " << c.level;
        }
    }
    // The case: a constant +30000 through three full-scale taps.
    std::vector<int16_t> x(3, 30000), history(2, 0);
    const std::vector<int16_t> h{32767, 32767, 32767};
    FIRFilterExe_m(x.data(), 3, 3, h.data(), history.data());
    EXPECT_EQ(x[2], -32768);
}

std::string firTuning(bool on, const std::string &rows) {
    return "{ \"calibration\": { \"right\": { \"fir\": { \"on\": " + std::string(on ? "true" : "false") +
           ", \"taps\": 3, \"rows\": " + rows + " } } } }";
}

// A wrapping row of an FIR that is on loads, with one warning naming the
// file, the row and the input level; rows that cannot wrap, and any row of
// an FIR that is off, give none.
TEST(TuningFir, AWrappingRowLoadsWithAWarningNamingTheLevel) {
    const Tuning t = parseTuning(
        firTuning(true, "{ \"48000\": [32767, 32767, 32767], \"16000\": [16384, 0, 0], \"8000\": [-32768, -32768, 0] }"),
        "phone.json");
    EXPECT_EQ(t.mic[1].fir.rows.at(48000), (std::vector<int16_t>{32767, 32767, 32767}));
    ASSERT_EQ(t.warnings.size(), 2u);
    EXPECT_EQ(t.warnings[0],
              "tuning file 'phone.json': calibration.right.fir.rows.8000: the FIR's 32-bit accumulator can wrap (the "
              "magnitudes of the taps sum to 65536, 4.00 in Q14): an input peak of 32768 (0.0 dBFS) or more can come "
              "out with the wrong sign; loaded as it is (taps whose magnitudes sum below 65536, 4.0 in Q14, are "
              "safe for every input)");
    EXPECT_EQ(t.warnings[1],
              "tuning file 'phone.json': calibration.right.fir.rows.48000: the FIR's 32-bit accumulator can wrap (the "
              "magnitudes of the taps sum to 98301, 6.00 in Q14): an input peak of 21847 (-3.5 dBFS) or more can come "
              "out with the wrong sign; loaded as it is (taps whose magnitudes sum below 65536, 4.0 in Q14, are "
              "safe for every input)");
    EXPECT_TRUE(parseTuning(firTuning(false, "{ \"48000\": [32767, 32767, 32767] }"), "").warnings.empty());
    EXPECT_TRUE(parseTuning(firTuning(true, "{ \"48000\": [32767, -32767, 1] }"), "").warnings.empty());
}

// Every tuning file the project ships: tools/examples/*.json.
std::vector<std::string> shippedTunings() {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(TAVROREC_SOURCE_DIR "/tools/examples"))
        if (e.path().extension() == ".json") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Both microphones of every shipped tuning have the same bulk delay at
// every rate (a microphone without an FIR has none), and it is the 16
// samples the chain and the tool count as a calibration FIR's latency, so
// that the two channels stay aligned with each other and with the input.
// The file loads without warnings.
TEST(TuningFir, ShippedTuningsDelayBothMicrophonesAlike) {
    const std::vector<std::string> files = shippedTunings();
    ASSERT_FALSE(files.empty()) << "no tuning file under tools/examples";
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const Tuning t = tavrorec_tool::readTuningFile(file);
        EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
        for (int rate : tavrorec_tool::supportedRates()) {
            SCOPED_TRACE(rate);
            int delay[2] = {0, 0};
            for (int m = 0; m < 2; ++m) {
                const tavrorec_tool::FirTuning &fir = t.mic[m].fir;
                if (!fir.on) continue;
                ASSERT_EQ(fir.rows.count(rate), 1u) << (m ? "right" : "left") << " microphone";
                delay[m] = firBulkDelay(fir.rows.at(rate));
                EXPECT_EQ(delay[m], 16) << (m ? "right" : "left") << " microphone";
            }
            EXPECT_EQ(delay[0], delay[1]);
        }
    }
}

}  // namespace
