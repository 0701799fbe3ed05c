// The chain processes mono as two identical channels, and the calibration
// stage computes a frame whose channels mirror each other (same samples,
// same filters, same state) once for both. Over long signals, at every
// level, for tunings with the same and with different microphones: the
// output stream and the calibration's whole state block must be those of
// the two-channel computation, whatever the host's block lengths; with
// the microphones tuned alike a mono stream must be each channel of the
// same stream fed as identical stereo;
// and a stereo stream whose channels part and meet again mid-stream must
// give the two-channel bytes throughout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "common/simd_paths.h"
#include "miccal/mirror_cascade.h"
#include "tavrorec_miccal.h"

using namespace chaintest;
using tavro::simd::Level;

namespace {

struct SharingGuard {
    ~SharingGuard() { tavro::miccal::shareMirroredChannels = true; }
};

struct Tuning {
    const char *name;
    int16_t firOn, firTaps;
    bool sameMicrophones;
    bool secondSectionLeftOnly;
};

// Set-up with both microphones tuned alike (the right microphone's FIR
// row and biquad sets on the left too) or as the harness tunes them
// (different coefficients per microphone).
void setUp(const Tuning &t) {
    SetupArgs s;
    s.firOnL = s.firOnR = t.firOn;
    s.firTaps = t.firTaps;
    s.iirOn = 1;
    s.nsLevelWord = 2;
    initChain(s);
    if (t.sameMicrophones) {
        std::memcpy(tables().firL, tables().firR, sizeof tables().firL);
        for (int u = 0; u < 3; ++u) {
            std::memcpy(micCalibstr.iir[u][0].coef, micCalibstr.iir[u][1].coef, sizeof micCalibstr.iir[u][0].coef);
        }
    }
    if (t.secondSectionLeftOnly) micCalibstr.iirOn[1][1] = 0;
}

std::vector<uint8_t> calibrationState() {
    const auto *p = reinterpret_cast<const uint8_t *>(&micCalibstr);
    return std::vector<uint8_t>(p, p + sizeof micCalibstr);
}

struct Result {
    std::vector<int16_t> out;
    std::vector<uint8_t> state;
};

Result run(const Tuning &t, const std::vector<int16_t> &in, int16_t code, int16_t mode, bool share, Blocks blocks) {
    tavro::miccal::shareMirroredChannels = share;
    setUp(t);
    RunArgs r;
    r.code = code;
    r.mode = mode;
    Result res;
    res.out = process(Chain::Standard, in, r, std::move(blocks));
    res.state = calibrationState();
    return res;
}

const Tuning kTunings[] = {
    {"biquads, same microphones", 0, 1, true, false},
    {"FIR of 24 taps and biquads, same microphones", 1, 24, true, false},
    {"FIR of 512 taps and biquads, same microphones", 1, 512, true, false},
    {"microphones differ", 1, 24, false, false},
    {"second section on the left microphone only", 0, 1, true, true},
};

}  // namespace

TEST(ChainMonoMirror, MonoGivesTheTwoChannelBytesAtEveryLevel) {
    tavrotest::LevelGuard levelGuard;
    SharingGuard sharingGuard;
    for (const int16_t code : {int16_t{5}, int16_t{0}}) {
        const int32_t rate = code == 5 ? 16000 : 48000;
        const size_t samples = static_cast<size_t>(rate) * (code == 5 ? 2 : 1);
        const std::vector<int16_t> mono = channel(stereoScene(samples, rate, 21u, samples / 3, samples / 2), 0);
        const std::vector<int16_t> twice = interleave(mono, mono);
        for (const Tuning &t : kTunings) {
            if (t.firTaps == 512 && code != 5) continue;  // the long FIR once
            for (Level l : tavrotest::runnableLevels()) {
                tavro::simd::setLevel(l);
                SCOPED_TRACE(::testing::Message() << t.name << ", code " << code << ", " << tavro::simd::levelName(l));
                // Shared in random blocks, two-channel in blocks of 10 ms.
                const Result shared = run(t, mono, code, 1, true, Blocks::random(9, 1, 1300));
                const Result apart = run(t, mono, code, 1, false, Blocks::fixed(rate / 100));
                EXPECT_EQ(shared.out, apart.out);
                EXPECT_TRUE(shared.state == apart.state) << "calibration state differs";
                // Microphones tuned apart part the channels at the first
                // filter; nothing is shared then, and the joint stages mix
                // the two. Tuned alike, the same signal as identical stereo
                // gives the mono output in both channels.
                if (!t.sameMicrophones || t.secondSectionLeftOnly) continue;
                const Result stereo = run(t, twice, code, 2, true, Blocks::random(4, 1, 700));
                EXPECT_EQ(stereo.out, interleave(apart.out, apart.out));
                EXPECT_TRUE(stereo.state == apart.state) << "calibration state differs in stereo";
            }
        }
    }
}

TEST(ChainMonoMirror, ChannelsThatPartAndMeetAgainGiveTheTwoChannelBytes) {
    tavrotest::LevelGuard levelGuard;
    SharingGuard sharingGuard;
    const int32_t rate = 16000;
    const size_t samples = 3 * static_cast<size_t>(rate);
    const std::vector<int16_t> left = channel(stereoScene(samples, rate, 33u), 0);
    const std::vector<int16_t> other = channel(stereoScene(samples, rate, 34u), 1);
    // Rows: the stretch (in samples) where the right microphone differs.
    struct Stretch {
        size_t from, to;
    };
    const Stretch stretches[] = {{12000, 12001}, {8000, 20000}, {0, 700}};
    for (const Stretch &st : stretches) {
        std::vector<int16_t> right = left;
        for (size_t i = st.from; i < st.to; ++i) right[i] = other[i];
        const std::vector<int16_t> in = interleave(left, right);
        for (Level l : tavrotest::runnableLevels()) {
            tavro::simd::setLevel(l);
            SCOPED_TRACE(::testing::Message() << "apart in [" << st.from << ", " << st.to << "), "
                                              << tavro::simd::levelName(l));
            const Result shared = run(kTunings[1], in, 5, 2, true, Blocks::random(st.from + 1, 1, 900));
            const Result apart = run(kTunings[1], in, 5, 2, false, Blocks::fixed(160));
            EXPECT_EQ(shared.out, apart.out);
            EXPECT_TRUE(shared.state == apart.state) << "calibration state differs";
        }
    }
}
