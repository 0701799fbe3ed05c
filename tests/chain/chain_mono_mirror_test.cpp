// The chain processes mono as two identical channels, and the calibration
// stage computes a frame whose channels mirror each other (same samples,
// same filters, same state) once for both. Over long signals, at every
// level, for tunings with the same and with different microphones: the
// output stream and the calibration's whole state block must be those of
// the two-channel computation, whatever the host's block lengths; with
// the microphones tuned alike a mono stream must be each channel of the
// same stream fed as identical stereo;
// and a stereo stream whose channels part and meet again mid-stream must
// give the two-channel bytes throughout. Where nothing runs between the
// calibration and the record stage (below 48 kHz), a mirrored frame also
// runs the record stage's high-pass in the calibration's kernel: the
// record stage's whole state must then be the two-channel one too, the
// level's kernel must have run it where it has one, and record filter
// states that differ between the channels must keep the two apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "chain/chain_harness.h"
#include "chain/chain_state.h"
#include "chain/chain_signals.h"
#include "common/simd_paths.h"
#include "miccal/miccal_kernels.h"
#include "miccal/mirror_cascade.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record_stage.h"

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
    int16_t iirOn = 1;
};

// Set-up with both microphones tuned alike (the right microphone's FIR
// row and biquad sets on the left too) or as the harness tunes them
// (different coefficients per microphone).
void setUp(const Tuning &t) {
    SetupArgs s;
    s.firOnL = s.firOnR = t.firOn;
    s.firTaps = t.firTaps;
    s.iirOn = t.iirOn;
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

template <typename T>
void appendBytes(std::vector<uint8_t> &v, const T &x) {
    const size_t at = v.size();
    v.resize(at + sizeof x);
    std::memcpy(v.data() + at, &x, sizeof x);
}

std::vector<uint8_t> calibrationState() {
    std::vector<uint8_t> v;
    appendBytes(v, micCalibstr);
    return v;
}

// The record stage's filters, gain stages and frame state.
std::vector<uint8_t> recordState() {
    std::vector<uint8_t> v;
    appendBytes(v, iir32str);
    appendBytes(v, iir32micCal);
    appendBytes(v, recpara);
    appendBytes(v, para1);
    appendBytes(v, para2);
    appendBytes(v, para3);
    appendBytes(v, TavroRecordstr);
    return v;
}

struct Result {
    std::vector<int16_t> out;
    std::vector<uint8_t> state, record;
    uint64_t fused;  // frames whose high-pass ran in the calibration's kernel
};

// nudge: halfway through the stream (the chain keeps its state between
// the halves), one bit of the record stage's left high-pass state flips,
// as a host writing the exported block would flip it.
Result run(const Tuning &t, const std::vector<int16_t> &in, int16_t code, int16_t mode, bool share, Blocks blocks,
           bool nudge = false) {
    tavro::miccal::shareMirroredChannels = share;
    setUp(t);
    RunArgs r;
    r.code = code;
    r.mode = mode;
    Result res;
    const uint64_t before = tavro::chain::stage::fusedFrames;
    if (!nudge) {
        res.out = process(Chain::Standard, in, r, std::move(blocks));
    } else {
        const size_t half = in.size() / 2 / static_cast<size_t>(mode) * static_cast<size_t>(mode);
        const std::vector<int16_t> first(in.begin(), in.begin() + static_cast<long>(half));
        const std::vector<int16_t> second(in.begin() + static_cast<long>(half), in.end());
        res.out = process(Chain::Standard, first, r, blocks);
        iir32str.state[1][0] ^= 1 << 8;
        const std::vector<int16_t> rest = process(Chain::Standard, second, r, std::move(blocks));
        res.out.insert(res.out.end(), rest.begin(), rest.end());
    }
    res.fused = tavro::chain::stage::fusedFrames - before;
    res.state = calibrationState();
    res.record = recordState();
    return res;
}

// The levels whose table holds the fused calibration and high-pass
// kernel (NEON, SSE2 and AVX2: not the portable level, nor AVX-512, whose
// two-channel cascade has no mirror cascade), checked against the table so
// that a level that lost its kernel fails here rather than running its
// mirrored frames apart unnoticed.
bool levelFuses(Level l) {
    const bool fuses = l == Level::Neon || l == Level::Sse2 || l == Level::Avx2;
    EXPECT_EQ(tavro::miccal::kernelsFor(l).mirrorCascadeTrail != nullptr, fuses) << tavro::simd::levelName(l);
    return fuses;
}

const Tuning kTunings[] = {
    {"biquads, same microphones", 0, 1, true, false},
    {"FIR of 24 taps and biquads, same microphones", 1, 24, true, false},
    {"FIR of 512 taps and biquads, same microphones", 1, 512, true, false},
    {"microphones differ", 1, 24, false, false},
    {"second section on the left microphone only", 0, 1, true, true},
    // No section: the calibration's output falls silent a few samples
    // after its input does, while the record stage's high-pass still rings.
    {"FIR of 24 taps alone, same microphones", 1, 24, true, false, 0},
};

}  // namespace

TEST(ChainMonoMirror, MonoGivesTheTwoChannelBytesAtEveryLevel) {
    tavrotest::LevelGuard levelGuard;
    SharingGuard sharingGuard;
    for (const int16_t code : {int16_t{5}, int16_t{0}}) {
        const int32_t rate = code == 5 ? 16000 : 48000;
        const size_t samples = static_cast<size_t>(rate) * (code == 5 ? 2 : 1);
        std::vector<int16_t> mono = channel(stereoScene(samples, rate, 21u, samples / 3, samples / 2), 0);
        // Digital silence at the start and at the end: where the
        // calibration's output is silent too, the record stage's silence
        // test decides frames (and the stream ends with its verdict in the
        // stage's state).
        std::fill(mono.begin(), mono.begin() + static_cast<long>(samples / 5), int16_t{0});
        std::fill(mono.begin() + static_cast<long>(samples * 8 / 10), mono.end(), int16_t{0});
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
                // The record stage's frame length follows the host's blocks:
                // its state is compared with a two-channel run in the same blocks.
                const Result apartAlike = run(t, mono, code, 1, false, Blocks::random(9, 1, 1300));
                EXPECT_EQ(shared.out, apartAlike.out);
                EXPECT_TRUE(shared.record == apartAlike.record) << "record stage state differs";
                EXPECT_EQ(apart.fused, 0u);
                // Mirrored frames below 48 kHz run the high-pass in the
                // calibration's kernel at a level that has one.
                const bool mirrors = t.sameMicrophones && !t.secondSectionLeftOnly;
                if (code == 5 && mirrors && levelFuses(l)) {
                    EXPECT_GT(shared.fused, 0u);
                } else {
                    EXPECT_EQ(shared.fused, 0u);
                }
                // Microphones tuned apart part the channels at the first
                // filter; nothing is shared then, and the joint stages mix
                // the two. Tuned alike, the same signal as identical stereo
                // gives the mono output in both channels.
                if (!t.sameMicrophones || t.secondSectionLeftOnly) continue;
                const Result stereo = run(t, twice, code, 2, true, Blocks::random(4, 1, 700));
                EXPECT_EQ(stereo.out, interleave(apart.out, apart.out));
                EXPECT_TRUE(stereo.state == apart.state) << "calibration state differs in stereo";
                const Result stereoApart = run(t, twice, code, 2, false, Blocks::random(4, 1, 700));
                EXPECT_TRUE(stereo.record == stereoApart.record) << "record stage state differs in stereo";
                EXPECT_EQ(stereo.fused > 0, code == 5 && levelFuses(l));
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
            const Result apartAlike = run(kTunings[1], in, 5, 2, false, Blocks::random(st.from + 1, 1, 900));
            EXPECT_TRUE(shared.record == apartAlike.record) << "record stage state differs";
            // Two frames alike before the channels part: those ran in one kernel.
            if (levelFuses(l) && st.from >= 2 * 512) {
                EXPECT_GT(shared.fused, 0u);
            }
        }
    }
}

// The calibration's channels still mirror, but the record stage's
// high-pass states of the two channels differ (one bit of the left one
// flipped halfway): the frames from then on run the record stage on two
// channels, with the two-channel bytes.
TEST(ChainMonoMirror, RecordFilterStatesThatDifferKeepTheStagesApart) {
    tavrotest::LevelGuard levelGuard;
    SharingGuard sharingGuard;
    const int32_t rate = 16000;
    const size_t samples = 2 * static_cast<size_t>(rate);
    const std::vector<int16_t> mono = channel(stereoScene(samples, rate, 41u, samples / 4, samples / 2), 0);
    for (const Tuning &t : {kTunings[0], kTunings[1]}) {
        for (Level l : tavrotest::runnableLevels()) {
            tavro::simd::setLevel(l);
            SCOPED_TRACE(::testing::Message() << t.name << ", " << tavro::simd::levelName(l));
            const Result shared = run(t, mono, 5, 1, true, Blocks::random(77, 1, 1100), true);
            const Result apart = run(t, mono, 5, 1, false, Blocks::random(77, 1, 1100), true);
            const Result plain = run(t, mono, 5, 1, true, Blocks::random(77, 1, 1100));
            EXPECT_EQ(shared.out, apart.out);
            EXPECT_NE(shared.out, plain.out) << "the flipped bit changed nothing: no test";
            EXPECT_TRUE(shared.state == apart.state) << "calibration state differs";
            EXPECT_TRUE(shared.record == apart.record) << "record stage state differs";
            if (levelFuses(l)) {
                // The first half fused; the second (states apart) did not.
                EXPECT_GT(shared.fused, 0u);
                EXPECT_LT(shared.fused, plain.fused);
            }
        }
    }
}
