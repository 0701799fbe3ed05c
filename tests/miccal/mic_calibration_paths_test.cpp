// The calibration stage at every level this machine runs: seconds of a
// two-microphone recording (and of mono) through FIR and sections, frame by
// frame, give the portable level's bytes and leave the same filter state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/simd_paths.h"
#include "signals.h"
#include "tavrorec_miccal.h"

namespace {

using tavro::simd::Level;

struct StageRun {
    std::vector<int16_t> out;
    MicCalibState state;
};

StageRun runStage(Level level, int mode, int taps, const std::vector<int16_t> &input, const std::vector<int16_t> &fir,
             const std::vector<int32_t> &sec, bool rightSection2Off) {
    tavro::simd::setLevel(level);
    StageRun r;
    std::memset(&r.state, 0, sizeof r.state);
    const int16_t t = static_cast<int16_t>(taps);
    MicCalibrationInit(&r.state, 1, t, fir.data(), 1, t, fir.data() + 7 * taps, 1, sec.data(), 1, sec.data() + 40,
                       1, sec.data() + 80, rightSection2Off ? 0 : 1, sec.data() + 120, 1, sec.data() + 160, 1,
                       sec.data() + 200);
    r.out = input;
    const int frame = 480;  // pairs (or samples) per call
    for (size_t pos = 0; pos + static_cast<size_t>(frame * mode) <= r.out.size(); pos += static_cast<size_t>(frame * mode)) {
        MicCalibrationConfigAll(&r.state, 3, static_cast<int16_t>(2 * frame), static_cast<int16_t>(mode), r.out.data() + pos);
        MicCalibrationExe(&r.state);
    }
    return r;
}

TEST(MicCalibrationPaths, StageGivesThePortableBytesAndStateAtEveryLevel) {
    tavrotest::LevelGuard guard;
    const size_t seconds = 2, rate = 48000;
    for (int taps : {1, 37, 512}) {
        auto fir = miccaltest::noise(static_cast<size_t>(14 * taps), 5u + static_cast<uint32_t>(taps));
        for (auto &c : fir) c = static_cast<int16_t>(c / 16);
        fir[static_cast<size_t>(3 * taps)] = 16384;  // rate code 3, left: a unit first tap
        std::vector<int32_t> sec(240);
        for (size_t i = 0; i < sec.size(); ++i) sec[i] = miccaltest::kHighPass[i % 5];
        for (int mode : {2, 1}) {
            for (bool oneOff : {false, true}) {
                const auto input = miccaltest::bursts(seconds * rate * static_cast<size_t>(mode), 77u);
                const StageRun want = runStage(Level::Portable, mode, taps, input, fir, sec, oneOff);
                for (Level l : tavrotest::runnableLevels()) {
                    const StageRun got = runStage(l, mode, taps, input, fir, sec, oneOff);
                    const char *name = tavro::simd::levelName(l);
                    EXPECT_EQ(got.out, want.out) << name << " taps " << taps << " mode " << mode;
                    for (int ch = 0; ch < 2; ++ch) {
                        EXPECT_EQ(0, std::memcmp(got.state.fir[ch].history, want.state.fir[ch].history,
                                                 sizeof want.state.fir[ch].history)) << name << " FIR history";
                        for (int u = 0; u < 3; ++u)
                            EXPECT_EQ(0, std::memcmp(&got.state.iir[u][ch], &want.state.iir[u][ch], sizeof(BiquadBlock)))
                                << name << " section " << u << " channel " << ch;
                    }
                }
            }
        }
    }
}

// Every combination of the six section switches (the value 2 counting as
// off), stereo, over calls of changing length (including lengths that are
// no multiple of any lane count): each level gives the portable bytes and
// leaves the same six biquad blocks.
TEST(MicCalibrationPaths, EverySectionCombinationAtEveryLevel) {
    tavrotest::LevelGuard guard;
    tavrotest::Rng r(404);
    std::vector<int32_t> sec(240);
    for (size_t i = 0; i < sec.size(); ++i) {
        // Sections of differing gains per section and channel, and in one
        // section random full-range words.
        const size_t block = i / 40;
        sec[i] = block == 4 ? static_cast<int32_t>(r.next())
                            : static_cast<int32_t>(miccaltest::kHighPass[i % 5] / (i % 5 == 0 || i % 5 == 2 ? 1 + block % 3 : 1));
    }
    const auto input = miccaltest::bursts(2 * 1300, 9u);
    const int lengths[] = {480, 37, 1, 5, 512, 8, 13, 240};
    auto run = [&](Level level, unsigned mask, MicCalibState &st) {
        tavro::simd::setLevel(level);
        std::memset(&st, 0, sizeof st);
        int16_t on[6];
        for (int b = 0; b < 6; ++b) on[b] = static_cast<int16_t>((mask >> b) & 1 ? 1 : (b % 2 ? 2 : 0));
        const int16_t none[1] = {0};
        MicCalibrationInit(&st, 0, 1, none, 0, 1, none, on[0], sec.data(), on[1], sec.data() + 40, on[2],
                           sec.data() + 80, on[3], sec.data() + 120, on[4], sec.data() + 160, on[5], sec.data() + 200);
        std::vector<int16_t> out = input;
        size_t pos = 0;
        for (int l : lengths) {
            MicCalibrationConfigAll(&st, 0, static_cast<int16_t>(2 * l), 2, out.data() + pos);
            MicCalibrationExe(&st);
            pos += 2 * static_cast<size_t>(l);
        }
        return out;
    };
    for (unsigned mask = 0; mask < 64; ++mask) {
        MicCalibState want, got;
        const auto expected = run(Level::Portable, mask, want);
        for (Level l : tavrotest::runnableLevels()) {
            EXPECT_EQ(run(l, mask, got), expected) << tavro::simd::levelName(l) << " switches " << mask;
            EXPECT_EQ(0, std::memcmp(got.iir, want.iir, sizeof want.iir)) << tavro::simd::levelName(l) << " switches " << mask;
        }
    }
}

}  // namespace
