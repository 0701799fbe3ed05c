// Re-framing of the host's blocks, bypass, and the guards of the per-block
// entry points. The low-volume chain at 0 dB passes every frame unchanged,
// so the output shows the front end's own accounting exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "chain/chain_state.h"
#include "tavrorec_miccal.h"

using namespace chaintest;
namespace tc = tavro::chain;

namespace {

constexpr int16_t kSentinel = 0x5A5A;

SetupArgs zeroDb() {
    SetupArgs s;
    s.gainStepWord = 5;  // 0 dB: the low-volume chain leaves frames untouched
    return s;
}

// in delayed by d values, zeros first.
std::vector<int16_t> delayed(const std::vector<int16_t> &in, size_t d) {
    std::vector<int16_t> v(in.size(), 0);
    for (size_t i = d; i < in.size(); ++i) v[i] = in[i - d];
    return v;
}

struct Snapshot {
    TavroRecContext ctx;
    std::vector<int16_t> frameIn, frameOut;
    static Snapshot take() {
        return Snapshot{TavroRecstr,
                        std::vector<int16_t>(tc::frameInBuffer, tc::frameInBuffer + 2048),
                        std::vector<int16_t>(tc::frameOutBuffer, tc::frameOutBuffer + 2048)};
    }
    void expectSame(const Snapshot &o, const char *what) const {
        EXPECT_EQ(std::memcmp(&ctx, &o.ctx, sizeof ctx), 0) << what;
        EXPECT_EQ(frameIn, o.frameIn) << what;
        EXPECT_EQ(frameOut, o.frameOut) << what;
    }
};

// Every entry point, with processing on and off, and every per-frame
// routine returns 0 without writing to out, the frame buffers, the work
// frame or the context.
void expectEveryEntryPointDoesNothing(const std::vector<int16_t> &out, const std::string &what) {
    const Snapshot before = Snapshot::take();
    const std::vector<int16_t> work(tc::workFrame, tc::workFrame + tc::kWorkFrameSize);
    for (Chain c : {Chain::Standard, Chain::Interview, Chain::LowVolume}) {
        for (int processOn : {1, 0}) EXPECT_EQ(entryOf(c)(processOn, 0, 0, 0, 0, 0, 0, 0), 0) << what;
    }
    EXPECT_EQ(recBuffering(), 0) << what;
    EXPECT_EQ(TavroRecExeLoop(1, 0, 0, 0, 0, 0, 0, 0), 0) << what;
    EXPECT_EQ(TavroRecExeForInterviewLoop(1, 0, 0, 0, 0, 0, 0, 0), 0) << what;
    EXPECT_EQ(TavroRecExeLowVolumeLoop(1, 0, 0, 0, 0, 0, 0, 0), 0) << what;
    for (int16_t v : out) ASSERT_EQ(v, kSentinel) << what;
    Snapshot::take().expectSame(before, what.c_str());
    EXPECT_TRUE(std::equal(work.begin(), work.end(), tc::workFrame)) << what;
}

}  // namespace

TEST(ChainBuffering, LowVolumeAtZeroDbIsExactlyOneFrameOfDelayAtEveryRate) {
    // Every input value comes out exactly once, N sample periods later,
    // whatever the block lengths: at every rate code, mono and stereo.
    for (int16_t code = 0; code <= 6; ++code) {
        for (int16_t mode : {1, 2}) {
            initChain(zeroDb());
            const size_t values = static_cast<size_t>(frameValues(code, mode)) * 9 + 333 * mode;
            const std::vector<int16_t> in = noise(values, 100u + code * 3u + mode);
            RunArgs run;
            run.code = code;
            run.mode = mode;
            run.inPlace = (code % 2) == 0;
            const std::vector<int16_t> out =
                process(Chain::LowVolume, in, run, Blocks::random(7u + code, 1, 700));
            const size_t f = static_cast<size_t>(frameValues(code, mode));
            ASSERT_EQ(out, delayed(in, f)) << "code " << code << " mode " << mode;
        }
    }
}

TEST(ChainBuffering, HalfOneAndOneAndAHalfFrameBlocks) {
    // Stereo at 48 kHz, F = 1024 values: the delay is 1024 values whatever
    // the block length, including blocks that end part-way through a frame.
    for (int32_t pairs : {256, 512, 768}) {
        initChain(zeroDb());
        const std::vector<int16_t> in = noise(1024 * 12, 3u + static_cast<uint32_t>(pairs));
        const std::vector<int16_t> out = process(Chain::LowVolume, in, RunArgs{}, Blocks::fixed(pairs));
        EXPECT_EQ(out, delayed(in, 1024)) << pairs << " pairs per block";
    }
}

TEST(ChainBuffering, FrameCompletedPartWayThroughABlock) {
    initChain(zeroDb());
    std::vector<int16_t> in = noise(1536, 9), out(1536, kSentinel);
    TavroRecConfigAll(0, 1536, in.data(), out.data(), 2);
    TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
    for (int i = 1024; i < 1536; ++i) ASSERT_EQ(out[i], in[i - 1024]) << i;
    EXPECT_EQ(TavroRecstr.frameFill, 512);
    EXPECT_EQ(TavroRecstr.frameOutPos, 512);
    EXPECT_EQ(TavroRecstr.inPos, 1536);
    EXPECT_EQ(TavroRecstr.outPos, 1536);
}

TEST(ChainBuffering, BlocksOfExactlyOneFrameHandOutThePreviousFrame) {
    initChain(zeroDb());
    const std::vector<int16_t> in = noise(1024 * 3, 10);
    std::vector<int16_t> block(1024);
    for (int k = 0; k < 3; ++k) {
        std::copy(in.begin() + 1024 * k, in.begin() + 1024 * (k + 1), block.begin());
        TavroRecConfigAll(0, 1024, block.data(), block.data(), 2);  // in place
        TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(block[i], k == 0 ? 0 : in[1024 * (k - 1) + i]) << k << ":" << i;
        }
    }
}

TEST(ChainBuffering, EmptyAndNegativeFrameLengthsReadAndWriteNothing) {
    for (int16_t fl : {0, 1, -1, -2, -1000, -32768}) {
        for (int processOn : {1, 0}) {
            for (int16_t mode : {1, 2}) {
                initChain(zeroDb());
                std::vector<int16_t> warm = noise(700, 1);
                TavroRecConfigAll(0, 700 / mode, warm.data(), warm.data(), mode);
                TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
                std::vector<int16_t> in(64, 1234), out(64, kSentinel);
                TavroRecConfigAll(0, fl, in.data(), out.data(), mode);
                const Snapshot before = Snapshot::take();
                for (Chain c : {Chain::Standard, Chain::Interview, Chain::LowVolume}) {
                    EXPECT_EQ(entryOf(c)(processOn, 0, 0, 0, 0, 0, 0, 0), 0);
                }
                for (int16_t v : out) ASSERT_EQ(v, kSentinel) << "frame length " << fl;
                // A processing call ends with both block positions at 0.
                Snapshot expected = before;
                if (processOn != 0) expected.ctx.inPos = expected.ctx.outPos = 0;
                Snapshot::take().expectSame(expected, "frame length <= 1");
            }
        }
    }
}

TEST(ChainBypass, CopiesTheBlockWithoutDelayAndTouchesNoFrameState) {
    struct Case {
        int16_t mode;
        int16_t frameLength;
        size_t copied;
    };
    // Mono copies frameLength / 2 values, stereo frameLength / 2 pairs.
    const Case cases[] = {{1, 400, 200}, {2, 400, 400}, {1, 7, 3}, {2, 7, 6}, {2, 2, 2}, {1, 2, 1}};
    for (const Case &k : cases) {
        initChain(zeroDb());
        std::vector<int16_t> warm = noise(900, 2);
        TavroRecConfigAll(0, 900 / k.mode, warm.data(), warm.data(), k.mode);
        TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
        const std::vector<int16_t> in = noise(1000, 3);
        std::vector<int16_t> out(1000, kSentinel);
        TavroRecConfigAll(0, k.frameLength, const_cast<int16_t *>(in.data()), out.data(), k.mode);
        const Snapshot before = Snapshot::take();
        for (Chain c : {Chain::Standard, Chain::Interview, Chain::LowVolume}) {
            std::fill(out.begin(), out.end(), kSentinel);
            EXPECT_EQ(entryOf(c)(0, 0, 0, 0, 0, 0, 0, 0), 0);
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i], i < k.copied ? in[i] : kSentinel)
                    << nameOf(c) << " mode " << k.mode << " length " << k.frameLength << " at " << i;
            }
        }
        Snapshot::take().expectSame(before, "bypass");
        // In place: the block stays as it is.
        std::vector<int16_t> io = in;
        TavroRecInOutConfig(io.data(), io.data());
        TavroRecExe(0, 0, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(io, in);
    }
}

TEST(ChainBypass, ProcessingResumesWithWhatRemainedOfThePreviousFrame) {
    // Stereo, F = 1024: one frame X, half a frame A, a bypassed block B, the
    // other half C, then a frame D. A and C form the next frame, and the
    // values of X that A did not take are handed out to C.
    initChain(zeroDb());
    const std::vector<int16_t> x = noise(1024, 20), a = noise(512, 21), b = noise(512, 22),
                               c = noise(512, 23), d = noise(1024, 24);
    auto run = [](const std::vector<int16_t> &in, int processOn) {
        std::vector<int16_t> buf = in;
        TavroRecConfigAll(0, static_cast<int16_t>(buf.size()), buf.data(), buf.data(), 2);
        TavroRecExeLowVolume(processOn, 0, 0, 0, 0, 0, 0, 0);
        return buf;
    };
    EXPECT_EQ(run(x, 1), std::vector<int16_t>(1024, 0));
    EXPECT_EQ(run(a, 1), std::vector<int16_t>(x.begin(), x.begin() + 512));
    EXPECT_EQ(run(b, 0), b);
    EXPECT_EQ(run(c, 1), std::vector<int16_t>(x.begin() + 512, x.end()));
    std::vector<int16_t> ac = a;
    ac.insert(ac.end(), c.begin(), c.end());
    EXPECT_EQ(run(d, 1), ac);
}

TEST(ChainGuards, ModesOtherThanMonoAndStereoReadAndWriteNothing) {
    // A mode outside 1..2 (also -1, the value right after set-up) would make
    // the frame exceed the frame buffers: the entry points treat it as off.
    for (int16_t mode : {0, 3, 4, 5, -1, 100, -32768, 32767}) {
        initChain(zeroDb());
        std::vector<int16_t> warm = noise(600, 4);
        TavroRecConfigAll(0, 600, warm.data(), warm.data(), 1);
        TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
        std::vector<int16_t> in = noise(8192, 5), out(8192, kSentinel);
        TavroRecConfigAll(0, 4096, in.data(), out.data(), mode);
        expectEveryEntryPointDoesNothing(out, "mode " + std::to_string(mode));
    }
}

TEST(ChainGuards, BeforeSetUpTheEntryPointsReturnAtOnce) {
    // The state right after the library is loaded: N = 0. Without the guard,
    // a zero-size frame would make the re-framing loop forever.
    initChain(zeroDb());
    TavroRecClose();
    const int32_t savedN = tc::procFrameSize;
    tc::procFrameSize = 0;
    std::vector<int16_t> in = noise(2048, 6), out(2048, kSentinel);
    TavroRecConfigAll(0, 1024, in.data(), out.data(), 2);
    tc::procFrameSize = 0;
    expectEveryEntryPointDoesNothing(out, "not set up");
    tc::procFrameSize = savedN;
}

TEST(ChainGuards, NullHostBuffersReadAndWriteNothingAndKeepTheStream) {
    // A host buffer left NULL (the state right after set-up, or a host
    // error): every block entry point, with processing on and off, and the
    // re-framing step do nothing and keep every state, so the stream
    // resumes exactly as if those calls had not been made.
    const std::vector<int16_t> x = noise(2 * 4800, 40);
    const int16_t block = 2 * 600;  // values per block, stereo
    auto feed = [&](std::vector<int16_t> &out, size_t at) {
        std::vector<int16_t> in(x.begin() + at, x.begin() + at + block);
        std::vector<int16_t> o(block, kSentinel);
        TavroRecConfigAll(0, block, in.data(), o.data(), 2);
        TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0);
        out.insert(out.end(), o.begin(), o.end());
    };
    std::vector<int16_t> in(block, 7), out(block, kSentinel);
    struct Case {
        int16_t *in, *out;
        const char *what;
    } cases[] = {{nullptr, out.data(), "input NULL"}, {in.data(), nullptr, "output NULL"},
                 {nullptr, nullptr, "both NULL"}};
    std::vector<int16_t> reference;
    initChain(fullSetup());
    for (size_t at = 0; at < x.size(); at += block) feed(reference, at);
    for (const Case &c : cases) {
        initChain(fullSetup());
        std::vector<int16_t> got;
        for (size_t at = 0; at < x.size(); at += block) {
            if (at == 3 * block) {
                TavroRecConfigAll(0, block, c.in, c.out, 2);
                const Snapshot before = Snapshot::take();
                const std::vector<int16_t> work(tc::workFrame, tc::workFrame + tc::kWorkFrameSize);
                for (Chain ch : {Chain::Standard, Chain::Interview, Chain::LowVolume}) {
                    for (int processOn : {1, 0}) EXPECT_EQ(entryOf(ch)(processOn, 0, 0, 0, 0, 0, 0, 0), 0) << c.what;
                }
                EXPECT_EQ(recBuffering(), 0) << c.what;
                Snapshot::take().expectSame(before, c.what);
                EXPECT_TRUE(std::equal(work.begin(), work.end(), tc::workFrame)) << c.what;
                for (int16_t v : out) ASSERT_EQ(v, kSentinel) << c.what;
            }
            feed(got, at);
        }
        EXPECT_EQ(got, reference) << c.what;
    }
}

TEST(ChainGuards, NullCoefficientArraysTurnTheirFiltersOff) {
    // Every biquad array and FIR table NULL, their switches on: set-up reads
    // nothing through them, and the chain runs as with every filter off and
    // the tuning words 0.
    const std::vector<int16_t> x = noise(2 * 4800, 41);
    auto run = [&](bool null) {
        const SetupArgs s = fullSetup();
        Tables &t = tables();
        const int32_t *iir[3][2] = {{t.iir[0][0], t.iir[0][1]}, {t.iir[1][0], t.iir[1][1]}, {t.iir[2][0], t.iir[2][1]}};
        std::vector<int32_t> words(40, 0);  // all sets zero, tuning words 0
        const int16_t on = null ? 1 : 0;
        if (null) {
            TavroRecInit(on, s.firTaps, nullptr, on, s.firTaps, nullptr, on, nullptr, on, nullptr, on, nullptr, on,
                         nullptr, on, nullptr, on, nullptr);
        } else {
            TavroRecInit(0, s.firTaps, t.firL, 0, s.firTaps, t.firR, 0, iir[0][0], 0, iir[0][1], 0, iir[1][0], 0,
                         iir[1][1], 0, iir[2][0], 0, words.data());
        }
        EXPECT_EQ(micCalibstr.firOn[0] | micCalibstr.firOn[1], 0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(micCalibstr.iirOn[k][0] | micCalibstr.iirOn[k][1], 0) << k;
        TavroRecMicCalibrationConfig(1);
        std::vector<int16_t> in = x, out(x.size(), kSentinel);
        for (size_t at = 0; at < x.size(); at += 2400) {
            TavroRecConfigAll(0, 2400, in.data() + at, out.data() + at, 2);
            TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0);
        }
        return out;
    };
    const std::vector<int16_t> null = run(true);
    EXPECT_EQ(null, run(false));
    EXPECT_NE(null, std::vector<int16_t>(x.size(), kSentinel));
}

TEST(ChainBuffering, AFrameSizeChangeCompletesOrProcessesThePartialFrame) {
    // Stereo at 48 kHz gathers 700 of 1024 values; code 6 halves the frame
    // to 512 values, which the partial frame already exceeds: it is processed
    // at once (its first 256 pairs), and gathering starts afresh.
    initChain(zeroDb());
    std::vector<int16_t> first = noise(700, 30);
    std::vector<int16_t> out1(700, kSentinel);
    TavroRecConfigAll(0, 700, first.data(), out1.data(), 2);
    TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(TavroRecstr.frameFill, 700);

    std::vector<int16_t> second = noise(1024, 31), out2(1024, kSentinel);
    TavroRecConfigAll(6, 1024, second.data(), out2.data(), 2);
    TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
    std::vector<int16_t> third(512, 0), out3(512, kSentinel);
    TavroRecConfigAll(6, 512, third.data(), out3.data(), 2);
    TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
    // Block 2's first 512 output values come from the frame processed at
    // the change (the old frame's values), its last 512 from block 2 itself.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out2[i], first[i]) << i;
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out2[512 + i], second[i]) << i;
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out3[i], second[512 + i]) << i;
}

TEST(ChainBuffering, OddFrameLengthsCarryFrameLengthOverTwoSamples) {
    // A block of frameLength 2s + 1 carries s samples per channel, like 2s.
    for (int16_t mode : {1, 2}) {
        initChain(zeroDb());
        const std::vector<int16_t> in = noise(1024 * 6, 50u + mode);
        std::vector<int16_t> out(in.size());
        tavrotest::Rng rng(60u + mode);
        size_t pos = 0;
        while (pos < in.size()) {
            const size_t s = std::min<size_t>(static_cast<size_t>(rng.range(1, 700)), (in.size() - pos) / mode);
            std::vector<int16_t> blk(in.begin() + static_cast<long>(pos),
                                     in.begin() + static_cast<long>(pos + s * mode));
            blk.push_back(kSentinel);  // one value beyond the block: never read or written
            TavroRecConfigAll(0, static_cast<int16_t>(2 * s + 1), blk.data(), blk.data(), mode);
            TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0);
            ASSERT_EQ(blk.back(), kSentinel);
            std::copy(blk.begin(), blk.end() - 1, out.begin() + static_cast<long>(pos));
            pos += s * mode;
        }
        const size_t f = static_cast<size_t>(frameValues(0, mode));
        EXPECT_EQ(out, delayed(in, f)) << "mode " << mode;
    }
}

namespace {

// The front end's accounting written as a value-by-value queue: each host
// value enters the frame being gathered at position f and its place in the
// host's block receives position f of the previously processed frame; a
// frame that is full (or fuller than a newly smaller frame size) is
// processed when the next value arrives or at once. The low-volume chain
// processes a frame value by value in either channel mode (mono is widened
// to both channels and the right one returned), so the processed frame is
// the gain applied to the first F gathered values.
class ReferenceReframer {
public:
    explicit ReferenceReframer(int32_t gain) : gain_(gain), gathered_(2048, 0), handed_(2048, 0) {}

    void block(std::vector<int16_t> &io, int32_t frameValues) {
        size_t i = 0;
        while (i < io.size()) {
            const size_t need = fill_ < frameValues ? static_cast<size_t>(frameValues - fill_) : 0;
            if (io.size() - i < need) {
                for (; i < io.size(); ++i) step(io[i]);
                return;
            }
            for (size_t n = 0; n < need; ++n, ++i) step(io[i]);
            for (int32_t k = 0; k < frameValues; ++k) {
                const int32_t v = (static_cast<int32_t>(gathered_[k]) * gain_) >> 14;
                handed_[k] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
            }
            fill_ = 0;
        }
    }

private:
    void step(int16_t &v) {
        const int16_t in = v;
        v = handed_[fill_];
        gathered_[fill_++] = in;
    }
    int32_t gain_;
    std::vector<int16_t> gathered_, handed_;
    int32_t fill_ = 0;
};

}  // namespace

TEST(ChainBuffering, MatchesAValueByValueReferenceUnderRandomUse) {
    // Random block lengths (including empty ones), bypass calls, buffers in
    // place or not, channel-mode changes part-way through a frame, and the
    // switch to 8 kHz that halves the frame.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SetupArgs s;
        s.gainStepWord = 2;  // -3 dB, 11599
        initChain(s);
        ReferenceReframer ref(11599);
        tavrotest::Rng rng(seed * 101u);
        int16_t mode = static_cast<int16_t>(1 + seed % 2);
        int16_t code = 1;
        for (int b = 0; b < 300; ++b) {
            const int32_t r = rng.range(0, 99);
            if (r < 4) mode = static_cast<int16_t>(3 - mode);
            if (r == 4 && seed % 3 == 0) code = 6;
            const int32_t frameLength = rng.range(0, 1) ? rng.range(0, 1400) : rng.range(0, 3);
            const size_t values = static_cast<size_t>(frameLength / 2) * mode;
            std::vector<int16_t> in = noise(values, seed * 1000u + static_cast<uint32_t>(b));
            std::vector<int16_t> out(values, 0x5A5A);
            const bool inPlace = rng.range(0, 1) == 1;
            const int processOn = rng.range(0, 9) == 0 ? 0 : 1;
            std::vector<int16_t> expect = in;
            if (processOn != 0) ref.block(expect, (code == 6 ? 256 : 512) * mode);
            TavroRecConfigAll(code, static_cast<int16_t>(frameLength), in.data(),
                              inPlace ? in.data() : out.data(), mode);
            TavroRecExeLowVolume(processOn, 0, 0, 0, 0, 0, 0, 0);
            ASSERT_EQ(inPlace ? in : out, expect) << "seed " << seed << " block " << b;
        }
    }
}
