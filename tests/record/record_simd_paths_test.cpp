// Every accelerated path of the record level control against the portable
// path, at every level this build and processor can run: kernel by kernel on
// random and extreme data (full-range coefficients and states whose sums
// wrap, -32768 samples, odd lengths), and the whole stage over seconds of
// audio with every piece of state compared after each frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "common/digest.h"
#include "common/simd_level.h"
#include "common/simd_levels.h"
#include "miccal/stereo_sections.h"
#include "record/drc_internal.h"
#include "record_test_support.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record.h"
#include "tavrorec_record_stage.h"

// Every kernel of the struct has its parity test in this program (eight kernels and the seriesAhead flag, padded):
// a kernel added to the struct fails here until its test is written. The
// pre-booster's sections are the calibration's (tests/miccal/biquad_paths_test.cpp).
static_assert(sizeof(tavro::record::simd_kernels::Kernels) == 9 * sizeof(void *), "a kernel without a parity test");

namespace {

using tavro::simd::Level;

using tavrotest::acceleratedLevels;

// Runs f at the portable level and at each accelerated level, restoring the
// level in force afterwards; f gets the level and returns what it produced.
template <typename T>
void expectSameAtEveryLevel(const std::function<T()> &f) {
    const Level saved = tavro::simd::level();
    tavro::simd::setLevel(Level::Portable);
    const T want = f();
    for (Level l : acceleratedLevels()) {
        tavro::simd::setLevel(l);
        EXPECT_TRUE(f() == want) << "level " << tavro::simd::levelName(l);
    }
    tavro::simd::setLevel(saved);
}

int16_t extremeSample(tavrotest::Rng &rng) {
    switch (rng.next() % 8) {
        case 0: return -32768;
        case 1: return 32767;
        case 2: return static_cast<int16_t>(rng.range(-2, 2));
        default: return rng.sample();
    }
}

int32_t extremeWord(tavrotest::Rng &rng) {
    switch (rng.next() % 6) {
        case 0: return INT32_MIN;
        case 1: return INT32_MAX;
        default: return static_cast<int32_t>(rng.next());
    }
}

std::vector<int16_t> randomSamples(tavrotest::Rng &rng, int n, bool extreme) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int16_t &x : v) x = extreme ? extremeSample(rng) : static_cast<int16_t>(rng.range(-3000, 3000));
    return v;
}

TEST(RecordSimdPaths, PreBoosterSectionsOnBothChannels) {
    // One section, and two in a row (high-pass, then shelf), on both
    // channels; the exported section on one channel is the reference.
    // fullScale: every coefficient and state word INT32_MIN or INT32_MAX,
    // so that the accumulators reach past +-2^61 and wrap (their top bits
    // decide the saturated outputs).
    struct Case {
        int pairs;
        bool tableCoefficients, extreme, fullScale;
    };
    const Case cases[] = {{1, true, false, false},   {1, false, true, false},  {2, false, true, false},
                          {7, false, true, false},   {8, false, true, false},  {9, true, true, false},
                          {17, false, true, false},  {512, true, false, false}, {512, true, true, false},
                          {513, false, true, false}, {9, false, true, true},   {64, false, true, true},
                          {64, true, true, true},    {16, false, true, false}, {25, false, true, false},
                          {33, true, true, false}};
    uint32_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pairs << " pairs" << (c.extreme ? ", extreme" : ""));
        tavrotest::Rng rng(seed++);
        const std::vector<int16_t> in = randomSamples(rng, 2 * c.pairs, c.extreme);
        auto word = [&] { return c.fullScale ? ((rng.next() & 1) != 0 ? INT32_MIN : INT32_MAX) : extremeWord(rng); };
        int32_t coef[2][5];
        for (auto &set : coef)
            for (int32_t &w : set) w = word();
        if (c.tableCoefficients) {
            std::memcpy(coef[0], fCoeff_48k, sizeof coef[0]);
            std::memcpy(coef[1], fCoeff_48k2, sizeof coef[1]);
        }
        BiquadBlock blocks[2] = {};
        for (BiquadBlock &b : blocks)
            for (int s = 1; s <= 2; ++s)
                for (int w = 0; w < 5; ++w) b.state[s][w] = c.extreme ? word() : 0;
        for (int sections : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << sections << " sections");
            std::vector<int16_t> want = in;
            BiquadBlock wantBlocks[2] = {blocks[0], blocks[1]};
            for (int u = 0; u < sections; ++u) {
                Mevo_BQ_narrow_sh2sh(want.data(), c.pairs, coef[u], wantBlocks[u].state[1]);
                Mevo_BQ_narrow_sh2sh(want.data() + 1, c.pairs, coef[u], wantBlocks[u].state[2]);
            }
            expectSameAtEveryLevel<bool>([&] {
                std::vector<int16_t> y = in;
                BiquadBlock b[2] = {blocks[0], blocks[1]};
                if (sections == 1) {
                    tavro::record::stereoBiquad(y.data(), c.pairs, coef[0], b[0].state[1], b[0].state[2]);
                } else {
                    tavro::record::stereoBiquadCascade(y.data(), c.pairs, coef[0], b[0].state[1], b[0].state[2],
                                                       coef[1], b[1].state[1], b[1].state[2]);
                }
                return y == want && std::memcmp(b, wantBlocks, sizeof b) == 0;
            });
        }
    }
}

TEST(RecordSimdPaths, PeakRmsPowerAndInputGain) {
    tavrotest::Rng rng(77);
    for (int n : {0, 1, 7, 8, 15, 16, 17, 33, 1024, 1023}) {
        for (bool extreme : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << (extreme ? ", extreme" : ""));
            const std::vector<int16_t> x = randomSamples(rng, n, extreme);
            expectSameAtEveryLevel<int16_t>([&] { return detectPeakVal(x.data(), n); });
            expectSameAtEveryLevel<std::vector<int32_t>>([&] {
                int16_t ip = 0, frac = 0;
                const int32_t v = getRMSPowerFpOp(x.data(), n, &ip, &frac);
                return std::vector<int32_t>{v, ip, frac};
            });
            // The sum itself, bit for bit: the level rounds most differences away.
            expectSameAtEveryLevel<uint32_t>([&] {
                float sum = 0.0f;
                if (tavro::simd::level() == Level::Portable) {
                    for (int k = 0; k < n / 2; ++k) {
                        const int16_t l = x[2 * static_cast<size_t>(k)], r = x[2 * static_cast<size_t>(k) + 1];
                        const int16_t louder = std::abs(l) > std::abs(r) ? l : r;
                        const float v = static_cast<float>(louder) * 3.0517578125e-05f;
                        sum = sum + v * v;
                    }
                } else {
                    sum = tavro::record::simd_kernels::kernels().louderSquares(x.data(), n / 2);
                }
                uint32_t bits;
                std::memcpy(&bits, &sum, sizeof bits);
                return bits;
            });
            for (int16_t gain : {int16_t{32767}, int16_t{-32768}, int16_t{1}, rng.sample()}) {
                expectSameAtEveryLevel<std::vector<int16_t>>([&] {
                    std::vector<int16_t> y = x;
                    tavro::record::applyInputGain(y.data(), n, gain);
                    return y;
                });
            }
        }
    }
    // Pairs whose magnitudes tie (the right sample counts) and one quiet
    // value among loud ones: the louder sample and the order of the sum.
    {
        std::vector<int16_t> x = recordtest::constantPairs(-12345, 12345, 1030);
        x[500] = 1;
        x[7] = -32768;
        expectSameAtEveryLevel<std::vector<int32_t>>([&] {
            int16_t ip = 0, frac = 0;
            const int32_t v = getRMSPowerFpOp(x.data(), 1030, &ip, &frac);
            return std::vector<int32_t>{v, ip, frac};
        });
    }
    // A lone -32768 anywhere in a long frame reads 32767 on every path.
    for (int at : {0, 9, 1023}) {
        std::vector<int16_t> x(1024, 5);
        x[static_cast<size_t>(at)] = -32768;
        expectSameAtEveryLevel<int16_t>([&] { return detectPeakVal(x.data(), 1024); });
        EXPECT_EQ(detectPeakVal(x.data(), 1024), 32767);
    }
}

TEST(RecordSimdPaths, GainStagesWithTheirState) {
    tavrotest::Rng rng(5);
    for (int n : {2, 14, 128, 130, 1024, 8192}) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial);
            const bool extreme = trial % 2 == 1;
            const std::vector<int16_t> x = randomSamples(rng, n, extreme);
            const std::vector<int16_t> delay = randomSamples(rng, n, extreme);
            const int32_t g0 = extreme ? extremeWord(rng) : rng.range(0, 1 << 28);
            const int16_t rise = extreme ? rng.sample() : static_cast<int16_t>(rng.range(1, 16384));
            const int16_t fall = extreme ? rng.sample() : static_cast<int16_t>(rng.range(1, 16384));
            const int row = trial % 4;
            const int16_t inputGain = extreme ? rng.sample() : int16_t{32767};
            using Out = std::vector<int32_t>;
            auto pack = [](const std::vector<int16_t> &a, const std::vector<int16_t> &b, int32_t g) {
                Out o(a.begin(), a.end());
                o.insert(o.end(), b.begin(), b.end());
                o.push_back(g);
                return o;
            };
            expectSameAtEveryLevel<Out>([&] {
                std::vector<int16_t> y = x;
                int32_t g = g0;
                SimplifiedPeakValDRC(y.data(), n, 32767, row, rise, fall, &g);
                return pack(y, {}, g);
            });
            expectSameAtEveryLevel<Out>([&] {
                std::vector<int16_t> y = x, d = delay;
                int32_t g = g0;
                RMSPowerBasedDynamicRangeControl(y.data(), d.data(), n, inputGain,
                                                 drcLevelCurves[11], rise, fall, &g);
                return pack(y, d, g);
            });
        }
    }
}

// The gain passes against the stage's loops with the target, the gain
// state and the coefficients chosen freely: at and around the bounds where
// the distance T - G saturates or the gain wraps, coefficients that are 0,
// negative or full scale, ramps that never pass or pass at once, frames
// where the gain settles and where it never does.
TEST(RecordSimdPaths, GainPassesAtTheirBounds) {
    using tavro::record::gainStep;
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    struct Case {
        int32_t T, G;
        int16_t rise, fall;
        int32_t ramp;
    };
    const Case cases[] = {
        {1 << 27, 0, 2731, 683, 33},          {0, 1 << 27, 2731, 683, 33},
        {1 << 27, (1 << 27) + 5, 5, 28, 33},  {1 << 27, (1 << 27) - 70000, 32767, 32767, 33},
        {2127233024, 0, 11, 7, 33},           {2127233024, kMin, 5, 28, 33},
        {kMax, 0, 16384, 4096, 33},           {kMax, -1, 16384, 4096, 33},
        {kMin + (1 << 17), 0, 100, 100, 33},  {kMin + (1 << 17) - 1, kMin, 100, 100, 33},
        {kMin + (1 << 17), kMax, 32767, 1, 1}, {-5, kMax - 6, 32767, 32767, 0},
        {1 << 30, -(1 << 30), 0, 0, 33},      {1 << 30, -(1 << 30) + 1, 7, 0, 33},
        {1 << 30, kMin, 0, 9, 33}, {12345, 12345 + 32768, 3, 3, 33},
        {12345, 12345 - 32768, 32767, 32767, 40000}, {777, 778, 32767, 32767, 33},
        {-(1 << 29), 1 << 29, -1, 50, 33},    {1 << 29, 0, 50, -32768, 33},
        {1 << 29, -(1 << 29), -32768, -32768, 33}, {kMin, kMax, -32768, -32768, 33},
        {kMax, kMin, 32767, -32768, 33},      {kMin + 10, kMin + 20, 32767, 32767, 40000},
        {kMin + 1000, kMin + 40000, 30000, 30000, 33}, {kMin + (1 << 17), kMin + (1 << 17) + 3, 32767, 32767, 40000},      {1 << 28, 1 << 10, 2731, 683, -5},
        // Below the target with a zero fall coefficient (the distance stays
        // below 0), and from below it across 0 within the ramp.
        {0, 1 << 20, 2731, 0, 33},            {0, 1 << 20, 0, 683, 0},
        {1 << 27, (1 << 27) + 40000, 30000, 20000, 33},
        // Distances at and past 2^29 (the bound of 32-bit targets).
        {1 << 29, 0, 2731, 683, 33},          {(1 << 29) + 1, 0, 2731, 683, 33},
        {0, 1 << 29, 5, 28, 33},              {0, (1 << 29) + 1, 5, 28, 33},
        // Ramps whose coefficient ramp x m passes 2^31 within a frame of
        // 8192 values (above 524,288 per pair).
        {1 << 27, 0, 2731, 683, 600000},      {0, 1 << 27, 2731, 683, 600000},
        {kMin + 10, kMin + 20, 32767, 32767, 600000}, {kMin + 1000, kMin + 40000, 30000, 30000, 600000},
        {12345, 12345 - 32768, 32767, 32767, 600000}, {kMax, kMin, 32767, -32768, kMax},
    };
    tavrotest::Rng rng(31);
    for (const Case &c : cases) {
        for (int n : {2, 130, 1024, 8192}) {
            SCOPED_TRACE(::testing::Message() << "T " << c.T << " G " << c.G << " rise " << c.rise << " fall "
                                              << c.fall << " ramp " << c.ramp << " n " << n);
            const std::vector<int16_t> x = randomSamples(rng, n, true);
            const std::vector<int16_t> delay = randomSamples(rng, n, true);
            using Out = std::vector<int32_t>;
            expectSameAtEveryLevel<Out>([&] {
                std::vector<int16_t> y = x;
                int32_t G = c.G;
                if (!tavro::record::acceleratedSimpleDrc(y.data(), n, c.T, c.rise, c.fall, c.ramp, &G)) {
                    for (int m = 0; 2 * m < n; ++m) {
                        int32_t k = c.T > G ? c.rise : c.fall;
                        if (int64_t{c.ramp} * m < k) k = static_cast<int32_t>(int64_t{c.ramp} * m);
                        G = gainStep(G, c.T, static_cast<int16_t>(k), static_cast<int16_t>(k));
                        const int16_t g = static_cast<int16_t>(tavro::shr32(G, 16));
                        for (int ch = 0; ch < 2; ++ch)
                            y[2 * m + ch] = tavro::sat16(tavro::mulShr16(y[2 * m + ch], g, 11));
                    }
                }
                Out o(y.begin(), y.end());
                o.push_back(G);
                return o;
            });
            expectSameAtEveryLevel<Out>([&] {
                std::vector<int16_t> y = x, d = delay;
                int32_t G = c.G;
                if (!tavro::record::acceleratedRmsDrc(y.data(), d.data(), n, c.T, c.rise, c.fall, 0.717, &G)) {
                    for (int k = 0; k < n; k += 2) {
                        G = gainStep(G, c.T, c.rise, c.fall);
                        const int16_t a = static_cast<int16_t>(0.717 * static_cast<double>(tavro::shr32(G, 16)));
                        for (int ch = 0; ch < 2; ++ch) {
                            const int16_t out = tavro::sat16(tavro::mulShr16(d[k + ch], a, 11));
                            d[k + ch] = y[k + ch];
                            y[k + ch] = out;
                        }
                    }
                }
                Out o(y.begin(), y.end());
                o.insert(o.end(), d.begin(), d.end());
                o.push_back(G);
                return o;
            });
        }
    }
}

// The one-pass input gain, peak and sum of squares, where a level has it,
// against the three portable kernels one after the other: random and
// extreme values (-32768, gains that wrap the low 16 bits), even lengths
// around the vector widths and a whole frame.
TEST(RecordSimdPaths, GainedLevelsInOnePass) {
    using namespace tavro::record::simd_kernels;
    tavrotest::Rng rng(41);
    int checked = 0;
    for (Level l : acceleratedLevels()) {
        const Kernels k = kernelsFor(l);
        if (k.gainedLevels == nullptr) continue;
        for (int n : {2, 6, 8, 10, 16, 18, 30, 32, 34, 1024, 8192}) {
            for (int trial = 0; trial < 6; ++trial) {
                SCOPED_TRACE(::testing::Message() << "level " << tavro::simd::levelName(l) << " n " << n << " trial "
                                                  << trial);
                const bool extreme = trial % 2 == 1;
                const std::vector<int16_t> x = randomSamples(rng, n, extreme);
                const int16_t gain = trial < 2 ? int16_t{32767} : trial < 4 ? rng.sample() : int16_t{-32768};
                std::vector<int16_t> want = x, got = x;
                inputGainPortable(want.data(), n, gain);
                const int16_t peak = peakPortable(want.data(), n);
                const float squares = louderSquaresPortable(want.data(), n / 2);
                const FrameLevels f = k.gainedLevels(got.data(), n, gain);
                EXPECT_EQ(got, want);
                EXPECT_EQ(f.peak, peak);
                EXPECT_EQ(std::memcmp(&f.squares, &squares, sizeof squares), 0) << f.squares << " " << squares;
                ++checked;
            }
        }
    }
    // Every accelerated level (SSE2 and up, NEON) has the one-pass form.
    if (!acceleratedLevels().empty()) {
        EXPECT_GT(checked, 0);
    }
}

// The Q11 gain pass with its output's peak, where a level has it, against
// the portable pass and peak: extreme values and gains (-32768, outputs
// that saturate), pair counts around the vector width, peaks carried in.
TEST(RecordSimdPaths, GainPassWithItsPeak) {
    using namespace tavro::record::simd_kernels;
    tavrotest::Rng rng(47);
    int checked = 0;
    for (Level l : acceleratedLevels()) {
        const Kernels k = kernelsFor(l);
        if (k.gainQ11Peak == nullptr) continue;
        for (int pairs : {1, 7, 8, 9, 15, 16, 17, 64, 4096}) {
            for (int trial = 0; trial < 6; ++trial) {
                SCOPED_TRACE(::testing::Message() << "level " << tavro::simd::levelName(l) << " pairs " << pairs
                                                  << " trial " << trial);
                const std::vector<int16_t> x = randomSamples(rng, 2 * pairs, trial % 2 == 1);
                std::vector<int16_t> g = randomSamples(rng, pairs, trial >= 2);
                if (trial >= 4)
                    for (int16_t &v : g) v = static_cast<int16_t>(rng.range(0, 300));  // quiet outputs
                const int16_t carried = trial < 2 ? int16_t{0} : static_cast<int16_t>(rng.range(0, 32767));
                std::vector<int16_t> want(x.size()), got(x.size());
                gainQ11Portable(x.data(), g.data(), want.data(), pairs);
                const int16_t p = peakPortable(want.data(), 2 * pairs);
                EXPECT_EQ(k.gainQ11Peak(x.data(), g.data(), got.data(), pairs, carried), p > carried ? p : carried);
                EXPECT_EQ(got, want);
                ++checked;
            }
        }
    }
    for (Level l : acceleratedLevels())
        if (l == Level::Avx2) {
            EXPECT_GT(checked, 0);
        }
}

// The pre-booster's two sections with the input gain and the levels in
// the same pass, where a level has that form, against the sections, then
// the portable input gain, peaks and sum one after the other: frames
// around the pass's blocks (below its lag, tails of every length) and a
// whole one, extreme samples (-32768, 32767) and full-range states whose
// sums wrap and saturate the outputs.
TEST(RecordSimdPaths, SectionsWithLevelsInOnePass) {
    using namespace tavro::record::simd_kernels;
    tavrotest::Rng rng(43);
    int checked = 0;
    for (Level l : acceleratedLevels()) {
        const Kernels k = kernelsFor(l);
        if (k.sectionsLevels == nullptr) continue;
        for (int pairs : {1, 2, 11, 12, 13, 14, 15, 16, 17, 19, 20, 64, 511, 512, 513, 4096}) {
            for (int trial = 0; trial < 8; ++trial) {
                SCOPED_TRACE(::testing::Message() << "level " << tavro::simd::levelName(l) << " pairs " << pairs
                                                  << " trial " << trial);
                const bool extreme = trial % 2 == 1;
                std::vector<int16_t> x = randomSamples(rng, 2 * pairs, extreme);
                const int16_t gain = 32767;  // the stage's input gain, the form's only one
                int32_t coef[2][5];
                std::memcpy(coef[0], fCoeff_48k, sizeof coef[0]);
                std::memcpy(coef[1], fCoeff_48k2, sizeof coef[1]);
                if (trial >= 4 && trial < 6)
                    for (auto &set : coef)
                        for (int32_t &w : set) w = extremeWord(rng);
                if (trial >= 6) {
                    // Sections that pass the frame unchanged (b0 = 1 in
                    // Q30), over values of one sign only with -32768 or
                    // 32767 in them: each peak comes from one side.
                    for (auto &set : coef) {
                        for (int32_t &w : set) w = 0;
                        set[0] = 1 << 30;
                    }
                    for (int16_t &v : x) v = static_cast<int16_t>(trial == 6 ? -1 - (v & 0x7FFF) : v & 0x7FFF);
                    x[rng.next() % x.size()] = trial == 6 ? int16_t{-32768} : int16_t{32767};
                }
                int32_t state[4][5];
                for (auto &s : state)
                    for (int32_t &w : s) w = extreme && trial < 6 ? extremeWord(rng) : 0;
                std::vector<int16_t> want = x, got = x;
                int32_t wantState[4][5], gotState[4][5];
                std::memcpy(wantState, state, sizeof state);
                std::memcpy(gotState, state, sizeof state);
                tavro::record::stereoBiquadCascade(want.data(), pairs, coef[0], wantState[0], wantState[1], coef[1],
                                                   wantState[2], wantState[3]);
                const int16_t peak = peakPortable(want.data(), 2 * pairs);
                inputGainPortable(want.data(), 2 * pairs, gain);
                const int16_t gainedPeak = peakPortable(want.data(), 2 * pairs);
                const float squares = louderSquaresPortable(want.data(), pairs);
                const tavro::miccal::SectionsLevels f =
                    k.sectionsLevels(got.data(), pairs, {{coef[0], coef[0]}, {gotState[0], gotState[1]}},
                                     {{coef[1], coef[1]}, {gotState[2], gotState[3]}});
                EXPECT_EQ(got, want);
                EXPECT_EQ(std::memcmp(gotState, wantState, sizeof gotState), 0);
                EXPECT_EQ(f.peak, peak);
                EXPECT_EQ(f.gainedPeak, gainedPeak);
                EXPECT_EQ(std::memcmp(&f.squares, &squares, sizeof squares), 0) << f.squares << " " << squares;
                ++checked;
            }
        }
    }
    // The form exists at AVX2; fail loudly if this processor reaches AVX2
    // and the map lost it.
    for (Level l : acceleratedLevels())
        if (l == Level::Avx2) {
            EXPECT_GT(checked, 0);
        }
}

// The three gain series side by side (the RMS-power DRC's and the two
// simplified stages', one per lane where a level has lanes) against the
// stage's own step, pair by pair, over frames of up to 4096 pairs in chunks
// of every size the callers use and odd ones: ramps that end early, late or
// never, distances that cross 0 inside a block of steps and right at a
// chunk's edge, coefficients 0 and 32767, distances at the form's bounds.
TEST(RecordSimdPaths, SideBySideSeriesAgainstTheStageStep) {
    using tavro::record::simd_kernels::SeriesLanes;
    using tavro::record::simd_kernels::kernelsFor;
    const int64_t big = sizeof(void *) == 8 ? int64_t{INT32_MAX} : int64_t{1} << 29;
    struct Case {
        int64_t d[3];
        int32_t rise[3], fall[3], ramp, pairs, chunk;
        double factor;
    };
    const Case cases[] = {
        {{1 << 24, 1 << 22, -(1 << 23)}, {11, 2731, 2731}, {7, 683, 683}, 33, 512, 64, 0.717},
        {{-(1 << 24), -70000, -40000}, {32767, 30000, 2731}, {32767, 20000, 32767}, 33, 512, 64, 0.717},
        {{-5, -1, -32768}, {1, 32767, 3}, {32767, 32767, 32767}, 1, 4096, 64, 0.717},
        {{big, -big, big}, {32767, 1, 0}, {1, 32767, 0}, 32767, 300, 37, 0.5},
        {{-big, big, -big}, {0, 0, 16384}, {16384, 0, 4096}, 0, 1000, 64, 1.0},
        {{123456, -123456, 65535}, {66, 16384, 8192}, {44, 4096, 2048}, 33, 4096, 1, 0.717},
        {{-(1 << 20), -(1 << 18), -(1 << 16)}, {22, 8192, 2731}, {33, 2048, 683}, 33, 777, 13, 0.717},
        // Whole frames in one call, as the stage makes it.
        {{-(1 << 24), -70000, -40000}, {32767, 30000, 2731}, {32767, 20000, 32767}, 33, 4096, 4096, 0.717},
        {{-(1 << 20), -(1 << 18), -(1 << 16)}, {22, 8192, 2731}, {33, 2048, 683}, 33, 3333, 3333, 0.717},
        {{-5, -1, -32768}, {1, 32767, 3}, {32767, 32767, 32767}, 1, 4096, 4096, 0.717},
    };
    const Level levels[] = {Level::Portable};
    std::vector<Level> all(levels, levels + 1);
    for (Level l : acceleratedLevels()) all.push_back(l);
    for (const Case &c : cases) {
        // Targets that leave every gain T - d within 32 bits: the extremes
        // for the largest distances (with the target's lower bound of the form).
        int32_t T[3] = {1 << 27, (1 << 27) + 12345, -(1 << 26)};
        for (int s = 0; s < 3; ++s) {
            if (c.d[s] >= int64_t{1} << 28) T[s] = INT32_MAX;
            if (c.d[s] <= -(int64_t{1} << 28)) T[s] = INT32_MIN + (1 << 17);
        }
        // The stage's step, one series at a time.
        std::vector<int16_t> want[3];
        int32_t G[3];
        for (int s = 0; s < 3; ++s) {
            G[s] = static_cast<int32_t>(T[s] - c.d[s]);
            for (int m = 0; m < c.pairs; ++m) {
                int32_t k = T[s] > G[s] ? c.rise[s] : c.fall[s];
                if (s > 0 && int64_t{c.ramp} * m < k) k = static_cast<int32_t>(int64_t{c.ramp} * m);
                G[s] = tavro::record::gainStep(G[s], T[s], static_cast<int16_t>(k), static_cast<int16_t>(k));
                const int16_t g = static_cast<int16_t>(tavro::shr32(G[s], 16));
                want[s].push_back(s > 0 ? g : static_cast<int16_t>(static_cast<int32_t>(c.factor * g)));
            }
        }
        for (Level l : all) {
            SCOPED_TRACE(::testing::Message() << "level " << tavro::simd::levelName(l) << " d " << c.d[0] << " "
                                              << c.d[1] << " " << c.d[2] << " ramp " << c.ramp << " chunk " << c.chunk);
            SeriesLanes lanes{{c.d[0], c.d[1], c.d[2]},
                              {T[0], T[1], T[2]},
                              {c.rise[0], c.rise[1], c.rise[2]},
                              {c.fall[0], c.fall[1], c.fall[2]},
                              c.ramp};
            std::vector<int16_t> got[3];
            for (auto &g : got) g.assign(static_cast<size_t>(c.pairs), 0);
            for (int m0 = 0; m0 < c.pairs; m0 += c.chunk) {
                int16_t *const out[3] = {got[0].data() + m0, got[1].data() + m0, got[2].data() + m0};
                kernelsFor(l).seriesSteps(&lanes, m0, std::min(c.chunk, c.pairs - m0), out, c.factor);
            }
            for (int s = 0; s < 3; ++s) {
                EXPECT_EQ(got[s], want[s]) << "series " << s;
                EXPECT_EQ(static_cast<int32_t>(T[s] - lanes.d[s]), G[s]) << "series " << s;
            }
        }
    }
}

// Seconds of a recording that sweeps from quiet to loud and back, with a
// burst of full-scale square wave and a stretch of digital silence.
std::vector<int16_t> sweepRecording(int pairs) {
    std::vector<int16_t> v(2 * static_cast<size_t>(pairs));
    tavrotest::Rng rng(9);
    for (int i = 0; i < pairs; ++i) {
        const double t = static_cast<double>(i) / pairs;
        const double amp = 30000.0 * (t < 0.5 ? 2 * t : 2 - 2 * t);
        const double s = recordtest::portableSin(2 * 3.14159265358979 * 220.0 * i / 48000.0);
        int32_t l = static_cast<int32_t>(amp * s) + rng.range(-300, 300);
        int32_t r = static_cast<int32_t>(0.8 * amp * s) + rng.range(-300, 300);
        if (i % 48000 > 20000 && i % 48000 < 21000) l = r = ((i / 40) % 2) ? 32767 : -32768;
        if (i % 48000 > 30000 && i % 48000 < 33000) l = r = 0;
        v[2 * static_cast<size_t>(i)] = tavro::sat16(l);
        v[2 * static_cast<size_t>(i) + 1] = tavro::sat16(r);
    }
    return v;
}

// process(frame) on each frame of pairs pairs of the recording in turn;
// returns a digest of every frame's output and of every piece of state
// after it.
template <typename Process>
std::vector<uint64_t> frameTrace(const std::vector<int16_t> &rec, int pairs, Process process) {
    std::vector<uint64_t> trace;
    std::vector<int16_t> frame(2 * static_cast<size_t>(pairs));
    for (size_t f = 0; (f + 1) * frame.size() <= rec.size(); ++f) {
        std::copy(rec.begin() + static_cast<long>(f * frame.size()),
                  rec.begin() + static_cast<long>((f + 1) * frame.size()), frame.begin());
        process(frame.data());
        const recordtest::Snapshot s = recordtest::Snapshot::take();
        tavrotest::Digest d;
        d.add(frame.data(), frame.size());
        d.bytes(&s, sizeof s);
        trace.push_back(d.value());
    }
    return trace;
}

// The simplified stages' gain series are formed ahead of each frame from
// the stages' blocks and last targets; a caller may hand one block as two
// stages' parameters, and each stage then starts from what the stage before
// it left. Frames of a recording (targets that repeat and that change),
// with the blocks distinct, the limiter and make-up stage sharing one, and
// the main stage and the limiter sharing one.
TEST(RecordSimdPaths, PreBoosterWithSharedStageBlocks) {
    constexpr int kPairs = 512;
    const std::vector<int16_t> rec = sweepRecording(48000);
    for (int shared : {0, 23, 12}) {
        SCOPED_TRACE(::testing::Message() << "shared " << shared);
        expectSameAtEveryLevel<std::vector<uint64_t>>([&] {
            initRecPreBooster(2 * kPairs, 48000, 0, 0, 0, &recpara, &para1, &para2, &para3);
            DynamicRangeControlParameter *p1 = &para1, *p2 = &para2, *p3 = shared == 23 ? &para2 : &para3;
            if (shared == 12) p2 = &para1;
            return frameTrace(rec, kPairs, [&](int16_t *frame) {
                exeRecPreBooster(frame, 2 * kPairs, 0, 100, &recpara, p1, p2, p3);
            });
        });
    }
}

TEST(RecordSimdPaths, WholeStageOverSecondsOfAudio) {
    constexpr int kPairs = 512;
    const std::vector<int16_t> rec = sweepRecording(3 * 48000);
    for (bool interview : {false, true}) {
        for (int16_t code : {int16_t{0}, int16_t{5}}) {
            SCOPED_TRACE(::testing::Message() << (interview ? "interview" : "standard") << " code " << code);
            TavroRecordInit(&TavroRecordstr);
            const recordtest::Snapshot start = recordtest::Snapshot::take();
            // Output of every frame and a digest of every piece of state after it.
            auto run = [&] {
                std::memcpy(&recpara, &start.rp, sizeof recpara);
                std::memcpy(&para1, &start.p[0], sizeof para1);
                std::memcpy(&para2, &start.p[1], sizeof para2);
                std::memcpy(&para3, &start.p[2], sizeof para3);
                std::memcpy(&iir32str, &start.hp, sizeof iir32str);
                std::memcpy(&iir32micCal, &start.shelf, sizeof iir32micCal);
                TavroRecordInit(&TavroRecordstr);
                return frameTrace(rec, kPairs, [&](int16_t *frame) {
                    TavroRecordConfigAll(&TavroRecordstr, frame, frame, code, 2 * kPairs, 2, 200, 6, 0);
                    if (interview) {
                        TavroRecordExeForInterview(&TavroRecordstr, 1);
                    } else {
                        TavroRecordExe(&TavroRecordstr, 1);
                    }
                });
            };
            expectSameAtEveryLevel<std::vector<uint64_t>>(run);
        }
    }
}

}  // namespace
