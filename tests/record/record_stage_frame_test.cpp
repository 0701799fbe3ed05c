// Frame processing of the record stage: the silence test, rejected and odd
// frame lengths, the frame layouts, the first frame after set-up, digital
// silence kept aligned with the pre-booster's one-frame delay, determinism
// after re-initialisation, and a golden digest at every rate code and
// layout on both entry points.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "../common/digest.h"
#include "tavrorec_record_stage.h"
#include "record/record_test_support.h"

namespace {

using Entry = int32_t (*)(TavroRecordState *, int);
// Pairs a stage entry with the pre-booster function that the silence test runs on its own as a
// reference, so both paths go through the same test bodies.
struct EntryPoint {
    const char *name;
    Entry run;
    int32_t (*preBooster)(int16_t *, int, int, int, RecPreBoosterParameter *,
                          DynamicRangeControlParameter *, DynamicRangeControlParameter *,
                          DynamicRangeControlParameter *);
};
// The order matters: some tests index this table directly, with 0 for the standard path and 1 for
// the interview path.
const EntryPoint kEntries[] = {{"standard", TavroRecordExe, exeRecPreBooster},
                               {"interview", TavroRecordExeForInterview, exeRecPreBoosterFixGain}};

using recordtest::portableSin;

// Deterministic stereo recording in frames of n interleaved values: two
// tones with a slowly changing level plus noise; frames listed in silent
// are digital silence.
struct Recording {
    int n;
    std::vector<std::vector<int16_t>> frames;
    // Entries of silent are frame indices below count; nothing checks them before they are used to
    // index frames.
    Recording(int n_, int count, uint32_t seed, std::vector<int> silent = {}) : n(n_) {
        tavrotest::Rng rng(seed);
        // The sample clock runs on across frames, so the tones continue without a phase jump at a
        // frame boundary.
        long t = 0;
        for (int f = 0; f < count; ++f) {
            std::vector<int16_t> x(static_cast<size_t>(n));
            // With a sine between -1 and 1 the level lies between 60 and 9060. The left channel
            // then peaks near 1.3 * 9060 = 11778 plus the noise, well inside 16 bits, so the casts
            // below do not overflow.
            const double level = 60.0 + 9000.0 * (0.5 + 0.5 * portableSin(0.37 * f + seed));
            for (int k = 0; k < n / 2; ++k, ++t) {
                const double l = level * portableSin(0.0523 * t) + 0.3 * level * portableSin(0.61 * t);
                // The right channel has its own tone and phase, so a layout that swaps or mixes
                // the channels changes the result.
                const double r = level * portableSin(0.0311 * t + 1.0);
                x[2 * k] = static_cast<int16_t>(l + rng.range(-40, 40));
                x[2 * k + 1] = static_cast<int16_t>(r + rng.range(-40, 40));
            }
            frames.push_back(x);
        }
        // Silence is written after all frames are generated, so the list does not shift the noise
        // sequence or the clock; the other frames stay the same for a given seed.
        for (int f : silent) frames[static_cast<size_t>(f)].assign(static_cast<size_t>(n), 0);
    }
};

// An empty frame counts as silent.
bool allZero(const std::vector<int16_t> &x) {
    for (int16_t v : x)
        if (v != 0) return false;
    return true;
}

// Stereo frame in the caller's layout (mode 1 takes the left channel).
std::vector<int16_t> toLayout(const std::vector<int16_t> &stereo, int mode) {
    // For the pairs (1, -1), (2, -2) mode 1 gives 1, 2, half the length of the stereo frame, and
    // mode 3 gives 1, 2, -1, -2. Other modes return the frame unchanged.
    const size_t pairs = stereo.size() / 2;
    std::vector<int16_t> x;
    if (mode == 1) {
        for (size_t k = 0; k < pairs; ++k) x.push_back(stereo[2 * k]);
    } else if (mode == 3) {
        for (size_t k = 0; k < pairs; ++k) x.push_back(stereo[2 * k]);
        for (size_t k = 0; k < pairs; ++k) x.push_back(stereo[2 * k + 1]);
    } else {
        x = stereo;
    }
    return x;
}

// Restarts the global state that all tests share, so each independent pass has to begin here. L
// counts interleaved stereo values: with L 1024, mode 1 takes 512 input values. The buffers are
// null until TavroRecordInOutConfig sets them, which must happen before a frame is run.
void setUp(int code, int L, int mode) {
    TavroRecordInit(&TavroRecordstr);
    TavroRecordConfigAll(&TavroRecordstr, nullptr, nullptr, static_cast<int16_t>(code),
                         static_cast<int16_t>(L), static_cast<int16_t>(mode), 200, 6, 0);
}

// One frame through the stage, in place.
int32_t runFrame(const EntryPoint &e, std::vector<int16_t> &x, int preBoostOn = 1) {
    // Input and output are the same buffer, so the caller's frame is overwritten; tests that need
    // the original again pass a copy.
    TavroRecordInOutConfig(&TavroRecordstr, x.data(), x.data());
    return e.run(&TavroRecordstr, preBoostOn);
}

// Copy of the whole record-stage and pre-booster state.
struct Snapshot {
    // Raw bytes of the globals in a fixed order, compared as a whole. Configuration calls change
    // this state too, so a snapshot meant to show that a frame left it alone is taken after them.
    std::vector<unsigned char> bytes;
    static Snapshot take() {
        Snapshot s;
        auto add = [&](const void *p, size_t n) {
            const unsigned char *b = static_cast<const unsigned char *>(p);
            s.bytes.insert(s.bytes.end(), b, b + n);
        };
        add(&TavroRecordstr, sizeof TavroRecordstr);
        add(&recpara, sizeof recpara);
        add(&para1, sizeof para1);
        add(&para2, sizeof para2);
        add(&para3, sizeof para3);
        add(&iir32str, sizeof iir32str);
        add(&iir32micCal, sizeof iir32micCal);
        return s;
    }
};

TEST(RecordStageFrame, IsAllZero) {
    int16_t x[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Is_All_Zero(x, 8), 1);
    EXPECT_EQ(Is_All_Zero(x, 0), 1);
    // A count of zero or less gives 1 without reading the pointer.
    EXPECT_EQ(Is_All_Zero(nullptr, -3), 1);
    x[7] = -1;
    EXPECT_EQ(Is_All_Zero(x, 8), 0);
    EXPECT_EQ(Is_All_Zero(x, 7), 1);  // only the first n values count
    x[7] = 0;
    x[0] = 1;
    EXPECT_EQ(Is_All_Zero(x, 1), 0);
    // The one 16-bit value whose negation does not fit in 16 bits, so a test built on absolute
    // values could miss it.
    x[0] = -32768;
    EXPECT_EQ(Is_All_Zero(x, 8), 0);
}

TEST(RecordStageFrame, RejectedFramesTouchNothing) {
    // Lengths of zero or less and from 8193 up give -1, even in copy mode. A length of 1 holds no
    // whole pair and modes 4, -1 and 100 are unknown; these give 0 and still leave everything
    // untouched.
    struct Case { int L; int mode; int32_t result; };
    const Case cases[] = {{0, 2, -1},    {-5, 2, -1},   {8193, 2, -1}, {8194, 3, -1},
                          {SHRT_MAX, 1, -1}, {-32768, 0, -1}, {9000, 0, -1}, {1, 2, 0},  {1, 0, 0},
                          {1024, 4, 0},  {1024, -1, 0}, {1024, 100, 0}};
    for (const EntryPoint &e : kEntries) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << e.name << " L " << c.L << " mode " << c.mode);
            setUp(0, 1024, 2);
            Recording rec(1024, 2, 4u);
            // A normal frame runs first so that the state holds real history; on fresh state, a
            // rejected frame that cleared something could go unnoticed.
            std::vector<int16_t> warm = rec.frames[0];
            runFrame(e, warm);
            // Length and mode are changed one by one, since setUp would wipe the history just
            // built up.
            TavroRecordFrameLengthConfig(&TavroRecordstr, static_cast<int16_t>(c.L));
            TavroRecordModeConfig(&TavroRecordstr, static_cast<int16_t>(c.mode));
            // The output is filled with -77, so any write shows. The longest case, SHRT_MAX,
            // exceeds these buffers and has to be turned away before any sample is accessed.
            std::vector<int16_t> in(9000, 1234), out(9000, -77);
            TavroRecordInOutConfig(&TavroRecordstr, in.data(), out.data());
            const Snapshot before = Snapshot::take();
            EXPECT_EQ(e.run(&TavroRecordstr, 1), c.result);
            EXPECT_EQ(Snapshot::take().bytes, before.bytes);
            EXPECT_EQ(out, std::vector<int16_t>(9000, -77));
        }
    }
}

TEST(RecordStageFrame, FirstFrameAfterSetUpIsSilent) {
    for (const EntryPoint &e : kEntries) {
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << e.name << " mode " << mode);
            setUp(1, 1024, mode);
            Recording rec(1024, 2, 6u);
            std::vector<int16_t> first = toLayout(rec.frames[0], mode);
            std::vector<int16_t> second = toLayout(rec.frames[1], mode);
            EXPECT_EQ(runFrame(e, first), 0);
            // Each call returns the audio of the call before it. The first call has no predecessor
            // and gives zeros; the second gives the audio of the first frame.
            EXPECT_TRUE(allZero(first));
            EXPECT_EQ(runFrame(e, second), 0);
            EXPECT_FALSE(allZero(second));
        }
    }
}

TEST(RecordStageFrame, CopyModeCopiesWithoutProcessing) {
    for (const EntryPoint &e : kEntries) {
        // 1025 covers an odd length and 2 a single pair. The buffers hold 1030 values, so writes
        // just past the frame hit the filler 5.
        for (int L : {1024, 1025, 2}) {
            SCOPED_TRACE(testing::Message() << e.name << " L " << L);
            setUp(0, L, 0);
            std::vector<int16_t> in(1030), out(1030, 5);
            tavrotest::Rng rng(3u);
            for (int16_t &v : in) v = rng.sample();
            TavroRecordInOutConfig(&TavroRecordstr, in.data(), out.data());
            const Snapshot before = Snapshot::take();
            EXPECT_EQ(e.run(&TavroRecordstr, 1), 0);
            EXPECT_EQ(Snapshot::take().bytes, before.bytes);  // no pre-booster, flag kept
            // Clearing the lowest bit drops an unpaired value: 1025 becomes 1024, while 1024 and 2
            // stay as they are.
            const int n = L & ~1;
            for (int i = 0; i < 1030; ++i) ASSERT_EQ(out[i], i < n ? in[i] : 5) << i;
        }
    }
}

TEST(RecordStageFrame, WithoutThePreBoosterLayoutsPassThrough) {
    for (const EntryPoint &e : kEntries) {
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << e.name << " mode " << mode);
            setUp(0, 1024, mode);
            // A silent frame, then audio: the audio is not held back.
            Recording rec(1024, 3, 12u, {0});
            for (const std::vector<int16_t> &f : rec.frames) {
                const std::vector<int16_t> in = toLayout(f, mode);
                // Four spare values catch writes past the end. In mode 1 the input has 512 values,
                // so this also shows that no second channel is appended.
                std::vector<int16_t> out(in.size() + 4, 99);
                // The configuration call wants a non-const pointer. The input is a const object,
                // so the cast holds only as long as the stage does not write to its input.
                TavroRecordInOutConfig(&TavroRecordstr, const_cast<int16_t *>(in.data()), out.data());
                EXPECT_EQ(e.run(&TavroRecordstr, 0), 0);
                EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + static_cast<long>(in.size())), in);
                for (size_t i = in.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 99);
            }
        }
    }
}

// Interleaved stereo output serves as the reference. Planar output must equal it after reordering,
// and mono output must equal the left channel of a stereo run with the left channel in both
// places.
TEST(RecordStageFrame, LayoutsProcessTheSamePairs) {
    for (const EntryPoint &e : kEntries) {
        for (int L : {8, 1024}) {
            SCOPED_TRACE(testing::Message() << e.name << " L " << L);
            Recording rec(L, 12, 31u, {4});
            // Mono: both channels carry the left channel.
            Recording mono = rec;
            for (std::vector<int16_t> &f : mono.frames)
                for (size_t k = 0; k + 1 < f.size(); k += 2) f[k + 1] = f[k];

            std::vector<std::vector<int16_t>> stereoOut, monoRef;
            setUp(0, L, 2);
            // The loop variable is a copy on purpose: runFrame overwrites it, and the recording is
            // needed again for the planar pass.
            for (std::vector<int16_t> f : rec.frames) { runFrame(e, f); stereoOut.push_back(f); }
            setUp(0, L, 2);
            for (std::vector<int16_t> f : mono.frames) { runFrame(e, f); monoRef.push_back(f); }

            // Every pass starts from setUp, because the delayed frame and the gain history of the
            // pass before would otherwise leak into the comparison.
            setUp(0, L, 3);
            for (size_t i = 0; i < rec.frames.size(); ++i) {
                std::vector<int16_t> f = toLayout(rec.frames[i], 3);
                runFrame(e, f);  // in place
                ASSERT_EQ(f, toLayout(stereoOut[i], 3)) << "planar frame " << i;
            }
            setUp(0, L, 1);
            for (size_t i = 0; i < mono.frames.size(); ++i) {
                const std::vector<int16_t> in = toLayout(mono.frames[i], 1);
                // The output is twice as long as the mono input, so a stage that wrote both
                // channels would overwrite the filler 55 in the second half.
                std::vector<int16_t> out(in.size() * 2, 55);
                TavroRecordInOutConfig(&TavroRecordstr, const_cast<int16_t *>(in.data()), out.data());
                e.run(&TavroRecordstr, 1);
                const std::vector<int16_t> left = toLayout(monoRef[i], 1);
                ASSERT_EQ(std::vector<int16_t>(out.begin(), out.begin() + static_cast<long>(in.size())), left)
                    << "mono frame " << i;
                for (size_t k = in.size(); k < out.size(); ++k) ASSERT_EQ(out[k], 55);
            }
        }
    }
}

TEST(RecordStageFrame, PlanarExampleOfEightValues) {
    // (l0..l3, r0..r3) is processed as the pairs (l0, r0) .. (l3, r3).
    setUp(0, 8, 3);
    std::vector<int16_t> warm = {100, 200, 300, 400, -100, -200, -300, -400};
    runFrame(kEntries[0], warm);
    // Planar input read pair-wise: compare the work frame before processing
    // through the copy path (pre-booster off).
    std::vector<int16_t> x = {1, 2, 3, 4, -1, -2, -3, -4};
    // With the pre-booster off the samples keep their values, so the work frame still shows the
    // bare reordering: 1 pairs with -1, 2 with -2, and so on. The output is then split back into
    // planar order.
    runFrame(kEntries[0], x, 0);
    const int16_t expectedWork[8] = {1, -1, 2, -2, 3, -3, 4, -4};
    EXPECT_EQ(std::memcmp(TavroRecordstr.work, expectedWork, sizeof expectedWork), 0);
    EXPECT_EQ(x, (std::vector<int16_t>{1, 2, 3, 4, -1, -2, -3, -4}));
}

// The fault this guards against: the silence test looked at the input frame
// while the pre-booster hands out the previous frame, so the last audio
// before digital silence was replaced by zeros.
TEST(RecordStageFrame, SilenceStaysAlignedWithTheDelayedAudio) {
    for (const EntryPoint &e : kEntries) {
        for (int code : {0, 6}) {
            SCOPED_TRACE(testing::Message() << e.name << " code " << code);
            const int n = code == 6 ? 512 : 1024;
            // ~3 s of audio with gaps of 7, 1 and 3 frames and a frame whose
            // only non-zero value is the last.
            const std::vector<int> gaps = {40, 41, 42, 43, 44, 45, 46, 80, 110, 111, 112, 130};
            Recording rec(n, 150, 57u, gaps);
            // Frame 130 was cleared through the gap list and now holds a single 3 at its end. The
            // silence test has to scan the whole frame, or the output of frame 131 would be
            // cleared.
            rec.frames[130][static_cast<size_t>(n - 1)] = 3;

            // The pre-booster alone on the same frames.
            initRecPreBooster(1024, 1, 0, 0, 0, &recpara, &para1, &para2, &para3);
            initRecPreBoosterSamplingrate(code, &recpara, &para1, &para2, &para3);
            std::vector<std::vector<int16_t>> boosted;
            for (std::vector<int16_t> f : rec.frames) {
                // Runs in place on a copy, so boosted[k] is what the pre-booster alone returns on
                // call k, already delayed by one frame.
                e.preBooster(f.data(), n, 0, 100, &recpara, &para1, &para2, &para3);
                boosted.push_back(f);
            }

            // Has to follow the reference pass, which leaves its history in the same globals
            // recpara and para1 to para3.
            setUp(code, n, 2);
            for (size_t k = 0; k < rec.frames.size(); ++k) {
                std::vector<int16_t> f = rec.frames[k];
                ASSERT_EQ(runFrame(e, f), 0);
                // For the gap 40 to 46, call 40 must still deliver the audio of frame 39 although
                // its own input is silent, and calls 41 to 47 must be zero. Frame 0 has no
                // predecessor and counts as following silence.
                const bool previousSilent = k == 0 || allZero(rec.frames[k - 1]);
                if (previousSilent) {
                    ASSERT_TRUE(allZero(f)) << "frame " << k;
                } else {
                    ASSERT_EQ(f, boosted[k]) << "frame " << k;
                    // Keeps the comparison meaningful: two zero frames would also be equal.
                    ASSERT_FALSE(allZero(f)) << "frame " << k;
                }
            }
        }
    }
}

TEST(RecordStageFrame, SilenceFlagFollowsThePreBoosterSwitchAndSkipsUnprocessedFrames) {
    for (const EntryPoint &e : kEntries) {
        SCOPED_TRACE(e.name);
        Recording rec(1024, 6, 91u);
        const std::vector<int16_t> zeros(1024, 0);

        // Audio, then a copy-mode frame and a rejected frame, then silence:
        // the flag still holds the audio frame's, so its audio comes out.
        setUp(0, 1024, 2);
        std::vector<int16_t> f = rec.frames[0];
        runFrame(e, f);
        f = rec.frames[1];
        runFrame(e, f);
        // The mode is switched without setUp, so the delayed audio and the silence flag survive.
        // The zeros sent in copy mode must not mark the stream as silent.
        TavroRecordModeConfig(&TavroRecordstr, 0);
        f = zeros;
        runFrame(e, f);
        TavroRecordModeConfig(&TavroRecordstr, 2);
        TavroRecordFrameLengthConfig(&TavroRecordstr, 9000);
        f = zeros;
        EXPECT_EQ(runFrame(e, f), -1);
        TavroRecordFrameLengthConfig(&TavroRecordstr, 1024);
        f = zeros;
        // The last frame really processed was rec.frames[1], so its audio is due here although
        // three zero frames have been handed in since.
        runFrame(e, f);
        EXPECT_FALSE(allZero(f));

        // Silence with the pre-booster off, then audio with it on: the
        // delay line holds the silence, so the output is cleared.
        setUp(0, 1024, 2);
        f = rec.frames[2];
        runFrame(e, f);
        f = rec.frames[3];
        runFrame(e, f);
        f = zeros;
        // A silent frame has to be recorded even with the pre-booster off: the next call, with it
        // on, must return zeros although its input is audio.
        runFrame(e, f, 0);
        EXPECT_TRUE(allZero(f));
        f = rec.frames[4];
        runFrame(e, f, 1);
        EXPECT_TRUE(allZero(f));
        // Audio with the pre-booster off after silence passes unchanged.
        f = zeros;
        runFrame(e, f, 1);
        f = rec.frames[5];
        // The preceding silence would clear this frame if the pre-booster were on; with it off
        // there is no delay, so the frame belongs to its own input.
        runFrame(e, f, 0);
        EXPECT_EQ(f, rec.frames[5]);
    }
}

TEST(RecordStageFrame, OddLengthUsesWholePairsOnly) {
    for (const EntryPoint &e : kEntries) {
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << e.name << " mode " << mode);
            Recording rec(1024, 5, 17u, {2});
            std::vector<std::vector<int16_t>> even;
            setUp(0, 1024, mode);
            for (const std::vector<int16_t> &s : rec.frames) {
                std::vector<int16_t> f = toLayout(s, mode);
                runFrame(e, f);
                even.push_back(f);
            }
            // The same recording with length 1025 must match the run with 1024. In planar mode the
            // right channel still has to start at index 512.
            setUp(0, 1025, mode);
            for (size_t i = 0; i < rec.frames.size(); ++i) {
                std::vector<int16_t> in = toLayout(rec.frames[i], mode);
                in.push_back(31000);  // the odd value, never read
                std::vector<int16_t> out(1025, -5);
                TavroRecordInOutConfig(&TavroRecordstr, in.data(), out.data());
                e.run(&TavroRecordstr, 1);
                // 512 values in mode 1 and 1024 in modes 2 and 3, so between 1 and 513 output
                // values must keep the filler -5.
                const size_t used = even[i].size();
                ASSERT_EQ(std::vector<int16_t>(out.begin(), out.begin() + static_cast<long>(used)), even[i]);
                for (size_t k = used; k < out.size(); ++k) ASSERT_EQ(out[k], -5);
            }
        }
    }
}

TEST(RecordStageFrame, ReinitialisationReproducesTheRecording) {
    for (const EntryPoint &e : kEntries) {
        for (int code : {0, 5}) {
            SCOPED_TRACE(testing::Message() << e.name << " code " << code);
            const int n = 1024;
            Recording rec(n, 90, 202u, {30, 31});  // ~2 s, ends loud
            std::vector<int16_t> first, second;
            // Both passes run the same recording. The second setUp meets the state left by loud
            // audio, so any gain or delayed frame that it failed to reset would make the two
            // outputs differ.
            for (std::vector<int16_t> *out : {&first, &second}) {
                setUp(code, n, 2);
                for (std::vector<int16_t> f : rec.frames) {
                    runFrame(e, f);
                    out->insert(out->end(), f.begin(), f.end());
                }
            }
            EXPECT_EQ(first, second);
        }
    }
}

TEST(RecordStageFrame, InterviewPathKeepsTheLongTermHistory) {
    Recording rec(1024, 20, 64u);
    std::vector<int16_t> standard, interview;
    setUp(0, 1024, 2);
    for (std::vector<int16_t> f : rec.frames) { runFrame(kEntries[0], f); standard.insert(standard.end(), f.begin(), f.end()); }
    // Checked before the next setUp, which resets para1. It proves that the standard path does
    // build up a long-term level, so the zero expected below is not trivial.
    EXPECT_GT(para1.longTermLevel, 0);
    setUp(0, 1024, 2);
    for (std::vector<int16_t> f : rec.frames) { runFrame(kEntries[1], f); interview.insert(interview.end(), f.begin(), f.end()); }
    // The interview path must leave the level and the history index at their values after setUp,
    // even after 20 frames of audio.
    EXPECT_EQ(para1.longTermLevel, 0);
    EXPECT_EQ(para1.historyIndex, 0);
    EXPECT_NE(standard, interview);
}

TEST(RecordStageFrame, GoldenDigestEveryRateAndLayout) {
    tavrotest::Digest all;
    for (const EntryPoint &e : kEntries) {
        for (int code = 0; code < 7; ++code) {
            const int n = code == 6 ? 512 : 1024;
            // One recording per rate code, shared by the four modes. The seed depends only on the
            // code, so both entry points get the same input.
            Recording rec(n, 24, 1000u + static_cast<uint32_t>(code), {9, 10, 17});
            for (int mode = 0; mode < 4; ++mode) {
                setUp(code, n, mode);
                for (const std::vector<int16_t> &s : rec.frames) {
                    std::vector<int16_t> f = toLayout(s, mode == 0 ? 2 : mode);
                    runFrame(e, f);
                    // Samples enter one digest in the order entry, code, mode, frame, 2 * 7 * 4 *
                    // 24 = 1344 frames in all. Changing the loop order, seeds, lengths or gaps
                    // changes the digest even if the stage behaves the same.
                    all.add(f.data(), f.size());
                }
            }
        }
    }
    // A mismatch does not tell which combination changed; the other tests narrow that down.
    // Replace the value only when a change of output is intended.
    EXPECT_DIGEST(all, "7e6ecb2b49584835");
}

}  // namespace
