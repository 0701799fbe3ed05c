// Frame engine: exact delay, pass-through at unity gains, block-size
// invariance, saturation, the stereo link, determinism and the guarded
// cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "mbc_signals.h"
#include "tavrorec_mbc.h"

namespace {
// Drives the frame engine through its one global state, mbcParam, and compares the samples it
// rewrites in place with the input or with another run. The tests call init first, because
// buffered frames and smoothed gains carry over from call to call and from test to test. Samples
// then go through run or MBCExe for whole streams, and through MBCExeCore or preBuffering where
// one stage is checked alone. Whole-state byte compares show that a refused call changed nothing.
// The counter below is fed by the replaced operator new and read around the processing calls to
// show that they do not allocate.
std::atomic<long> gAllocations{0};
}  // namespace

// Counts every allocation made through operator new in this test program.
void *operator new(std::size_t n) {
    // Array new is counted as well, since the library's default operator new[] calls this
    // function; direct malloc calls are not.
    ++gAllocations;
    // malloc(0) may return null, which would be taken for exhausted memory here, so an empty
    // request asks for one byte.
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The memory came from malloc, so it must go back through free. The sized form is replaced too
// because the compiler may call either one.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// One 256-frame block held back by the buffering plus one 128-frame hop: 256 + 128 = 384.
constexpr int kDelay = 384;

void init(int channels, int level) {
    // Clears every byte first, so that nothing an earlier test left in the shared state can reach
    // this one.
    std::memset(&mbcParam, 0, sizeof mbcParam);
    MBCInit(&mbcParam, 48000, channels);
    setNSLevel(&mbcParam, level);
}

// Runs buf through MBCExe in calls of the given lengths (cycled).
void run(std::vector<int16_t> &buf, int channels, const std::vector<int> &lengths) {
    const int frames = static_cast<int>(buf.size()) / channels;
    size_t li = 0;
    for (int pos = 0; pos < frames;) {
        // The last call is cut to the frames left: lengths {255, 257} over 600 frames give calls
        // of 255, 257 and 88. A length of 0 is passed on as an empty call and does not move pos,
        // so the list needs at least one positive length for the loop to end.
        const int n = std::min(lengths[li++ % lengths.size()], frames - pos);
        MBCExe(&mbcParam, n, buf.data() + static_cast<size_t>(pos) * channels);
        pos += n;
    }
}

// Largest |out[n] - in[n - 384]| over the interleaved buffers, from frame
// `from` on; the first 256 frames must be exactly zero.
int delayError(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int channels, int from,
               double *bias = nullptr) {
    int worst = 0;
    double sum = 0;
    long count = 0;
    const int frames = static_cast<int>(in.size()) / channels;
    // from must be at least kDelay, or the index into in would fall below zero.
    for (int n = from; n < frames; ++n)
        for (int c = 0; c < channels; ++c) {
            const int e = out[n * channels + c] - in[(n - kDelay) * channels + c];
            worst = std::max(worst, std::abs(e));
            sum += e;
            ++count;
        }
    // The signed mean shows a one-sided error that the largest absolute error hides: errors of -2,
    // -2 and 0 give a worst of 2 and a bias of about -1.33. At least one frame must have been
    // compared, or this divides by zero.
    if (bias) *bias = sum / count;
    return worst;
}

TEST(MbcEngine, UnityGainsReproduceTheInputDelayedBy384) {
    for (int channels : {1, 2}) {
        init(channels, 0);  // no attenuation: every bin gain stays 8192
        const int frames = 48000;
        // Different seeds change both the noise and the order of the segments, so swapped channels
        // would not pass.
        auto l = mbctest::recording(frames, 11);
        auto r = mbctest::recording(frames, 12);
        std::vector<int16_t> in = channels == 2 ? mbctest::interleave(l, r) : l;
        std::vector<int16_t> out = in;
        run(out, channels, {512});
        // Until the first block is complete only the cleared output buffer can be handed out, so
        // these samples are exactly 0, not merely close to it.
        for (int n = 0; n < 256 * channels; ++n) ASSERT_EQ(out[n], 0) << "frame " << n / channels;
        double bias = 0;
        const int err = delayError(in, out, channels, kDelay, &bias);
        EXPECT_LE(err, 6) << channels << " channels";
        EXPECT_LT(bias, 0.0) << "truncating shifts bias slightly negative";
        EXPECT_GT(bias, -3.0);  // about -2 on white noise
        // Not one frame earlier or later: a shifted comparison is far off.
        int shifted = 0;
        // Starts one frame later than the real comparison to keep the index at 0 or above. The
        // full-scale square segments jump by 65535 from one frame to the next, so a shift of one
        // frame cannot stay small.
        for (int n = kDelay + 1; n < frames; ++n)
            shifted = std::max(shifted, std::abs(out[n * channels] - in[(n - kDelay - 1) * channels]));
        EXPECT_GT(shifted, 1000);
    }
}

TEST(MbcEngine, CallLengthsGiveTheSameStream) {
    for (int channels : {1, 2}) {
        const int frames = 24000;
        auto l = mbctest::recording(frames, 21, 1500);
        auto r = mbctest::recording(frames, 22, 1500);
        const std::vector<int16_t> in = channels == 2 ? mbctest::interleave(l, r) : l;
        init(channels, 2);
        std::vector<int16_t> ref = in;
        MBCExe(&mbcParam, frames, ref.data());  // one long call
        std::vector<int> randomLengths;
        tavrotest::Rng rng(5);
        // The range starts at 0 so that empty calls can fall between the others; the fixed seed
        // repeats the same lengths on every run.
        for (int i = 0; i < 400; ++i) randomLengths.push_back(rng.range(0, 700));
        // The pair {255, 257} stops one frame short of a block, then completes that block and the
        // next within one call.
        const std::vector<std::vector<int>> patterns = {{1}, {100}, {512}, {256}, {255, 257}, randomLengths};
        for (const auto &p : patterns) {
            // Each pattern needs a fresh state, or the frames delayed by the previous one would
            // come out first.
            init(channels, 2);
            std::vector<int16_t> out = in;
            run(out, channels, p);
            ASSERT_EQ(out, ref) << channels << " channels, call length " << p[0];
        }
    }
}

TEST(MbcEngine, ABlockIsProcessedWhenIts256thFrameArrives) {
    init(1, 1);
    std::vector<int16_t> buf(255, 1000);
    MBCExe(&mbcParam, 255, buf.data());
    EXPECT_EQ(mbcParam.fillCount, 255);
    EXPECT_EQ(mbcParam.channel[0].inHistory[127], 0) << "no hop run yet";
    int16_t one = 1000;
    MBCExe(&mbcParam, 1, &one);
    // The count returns to 0 once the block is complete, and the input showing up in the history
    // proves that it was processed and not just stored.
    EXPECT_EQ(mbcParam.fillCount, 0);
    EXPECT_EQ(mbcParam.channel[0].inHistory[127], 1000);
}

TEST(MbcEngine, ZeroFramesLeaveTheBufferAndStateUntouched) {
    init(2, 3);
    std::vector<int16_t> buf(1024, 777);
    // 300 frames complete one block and leave 44 waiting, so the empty calls below meet a partly
    // filled state rather than a fresh one.
    MBCExe(&mbcParam, 300, buf.data());
    MbcParam before = mbcParam;
    std::vector<int16_t> b2(16, 5);
    MBCExe(&mbcParam, 0, b2.data());
    MBCExe(&mbcParam, -40, b2.data());
    EXPECT_EQ(b2, std::vector<int16_t>(16, 5));
    before.readPos = 0;  // reset at the start of each call
    EXPECT_EQ(0, std::memcmp(&before, &mbcParam, sizeof mbcParam));
}

TEST(MbcEngine, FullScaleNeverWraps) {
    for (int channels : {1, 2}) {
        init(channels, 0);
        const int frames = 12000;
        std::vector<int16_t> in(frames * channels);
        tavrotest::Rng rng(9);
        for (size_t i = 0; i < in.size(); ++i) {
            // Both samples of a frame share the square's phase: frames 0 to 36 are at -32768, 37
            // to 73 at 32767. The random part draws a sign for each sample, so there the channels
            // differ.
            const int n = static_cast<int>(i / channels);
            // Full-scale square waves and full-scale random signs.
            in[i] = n < 6000 ? ((n / 37) % 2 ? 32767 : -32768) : (rng.next() & 1 ? 32767 : -32768);
        }
        std::vector<int16_t> out = in;
        run(out, channels, {512});
        // A wrapped sample would be off by about 65535, so one wrap anywhere breaks this bound.
        EXPECT_LE(delayError(in, out, channels, kDelay), 8);
        int atMax = 0;
        for (int16_t v : out) atMax += v == 32767;
        EXPECT_GT(atMax, 0) << "the overlap-add saturates at full scale";
    }
}

TEST(MbcEngine, StereoChannelsGetTheSameGains) {
    // Right = left / 4: with gains decided per channel the quieter right
    // channel would be attenuated more; linked, right stays left / 4.
    init(2, 3);
    const int frames = 24064;  // 47 calls of 512
    auto l = mbctest::recording(frames, 31, 2000);
    std::vector<int16_t> r(l.size());
    for (size_t i = 0; i < l.size(); ++i) r[i] = static_cast<int16_t>(l[i] / 4);
    std::vector<int16_t> out = mbctest::interleave(l, r);
    // The fixed step needs no cut at the end because 24064 is an exact multiple of 512.
    for (int pos = 0; pos < frames; pos += 512) {
        MBCExe(&mbcParam, 512, out.data() + 2 * pos);
        // The 512 here counts bytes, covering 256 gains of two bytes. Checking after each call
        // catches a difference that a later hop would overwrite.
        ASSERT_EQ(0, std::memcmp(mbcParam.channel[0].binGain, mbcParam.channel[1].binGain, 512));
    }
    int worst = 0, attenuated = 0;
    for (int n = 0; n < frames; ++n) {
        // The small tolerance is for rounding: both divisions by 4 drop the fraction, and each
        // channel is rounded separately in the engine.
        worst = std::max(worst, std::abs(out[2 * n] / 4 - out[2 * n + 1]));
        const int ideal = n >= kDelay ? l[n - kDelay] : 0;
        // Counts left samples moved by more than 50 from the delayed input. With all gains at
        // unity the link check above would hold without proving anything.
        attenuated += std::abs(out[2 * n] - ideal) > 50;
    }
    EXPECT_LE(worst, 8);
    EXPECT_GT(attenuated, 100) << "noise suppression did act on this recording";
}

TEST(MbcEngine, DeterministicAfterReinitialisation) {
    const int frames = 20000;
    const auto in = mbctest::interleave(mbctest::recording(frames, 41), mbctest::recording(frames, 42));
    init(2, 4);
    std::vector<int16_t> a = in;
    run(a, 2, {333});
    // The first run ends with 32 frames waiting (20000 = 78 * 256 + 32) and with used history and
    // gains, so equal output requires MBCInit to reset all that affects it.
    MBCInit(&mbcParam, 48000, 2);  // without clearing anything else
    std::vector<int16_t> b = in;
    run(b, 2, {333});
    EXPECT_EQ(a, b);
}

TEST(MbcEngine, NoAllocationWhileProcessing) {
    init(2, 2);
    std::vector<int16_t> buf = mbctest::interleave(mbctest::recording(4096, 3), mbctest::recording(4096, 4));
    // Read only after the vectors are built, since those allocate; nothing between here and the
    // final compare may do so.
    const long before = gAllocations.load();
    for (int pos = 0; pos < 4096; pos += 100)
        MBCExe(&mbcParam, std::min(100, 4096 - pos), buf.data() + 2 * pos);
    setGain(&mbcParam, 1000, 2000, 3);
    setLimit(&mbcParam, 1000, 2000, -3);
    EXPECT_EQ(gAllocations.load(), before);
}

TEST(MbcEngine, ChannelCountOtherThanOneOrTwoProcessesNothing) {
    for (int channels : {0, 3, -1, 8}) {
        init(2, 1);
        MBCConfig(&mbcParam, 48000, channels);
        // 4096 samples are enough for 512 frames of 8 channels, the largest count tried.
        std::vector<int16_t> buf(4096);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int16_t>(i * 7);
        const auto in = buf;
        MbcParam before = mbcParam;
        MBCExe(&mbcParam, 512, buf.data());
        EXPECT_EQ(buf, in) << channels;
        EXPECT_EQ(0, std::memcmp(&before, &mbcParam, sizeof mbcParam)) << channels;
        // Called directly because the core has to refuse the channel count by itself; even its
        // frameLength must stay as it was.
        MBCExeCore(&mbcParam, 256, buf.data());
        EXPECT_EQ(buf, in) << channels;
        EXPECT_EQ(0, std::memcmp(&before, &mbcParam, sizeof mbcParam)) << channels;
    }
    // A state never set up (zero framing) does nothing and does not hang.
    std::memset(&mbcParam, 0, sizeof mbcParam);
    MBCConfig(&mbcParam, 48000, 2);
    std::vector<int16_t> buf(1024, 3);
    MBCExe(&mbcParam, 512, buf.data());
    EXPECT_EQ(buf, std::vector<int16_t>(1024, 3));
}

TEST(MbcEngine, CoreProcessesWholeHopsOnly) {
    // The segment length exceeds 512, so a single segment fills the signal: (0 + 51) % 8 = 3, a
    // triangle tone over faint noise. For stereo the same samples are read as interleaved pairs,
    // at most 400 of them.
    auto sig = mbctest::recording(512, 51, 100000);  // one loud-noise segment
    for (int channels : {1, 2}) {
        // Reference: exactly one hop.
        init(channels, 0);
        std::vector<int16_t> one(sig.begin(), sig.begin() + 128 * channels);
        MBCExeCore(&mbcParam, 128, one.data());
        // 200 frames: the first hop as above, frames 128..199 untouched.
        init(channels, 0);
        std::vector<int16_t> part(sig.begin(), sig.begin() + 200 * channels);
        MBCExeCore(&mbcParam, 200, part.data());
        EXPECT_TRUE(std::equal(one.begin(), one.end(), part.begin())) << channels;
        EXPECT_TRUE(std::equal(part.begin() + 128 * channels, part.end(), sig.begin() + 128 * channels))
            << channels;
        // Holds the length asked for, not the 128 frames that were processed.
        EXPECT_EQ(mbcParam.frameLength, 200);
        // Fewer than 128 frames, or a negative length: nothing is processed.
        for (int len : {100, 0, -256}) {
            init(channels, 0);
            std::vector<int16_t> shortBlock(sig.begin(), sig.begin() + 128 * channels);
            MBCExeCore(&mbcParam, len, shortBlock.data());
            EXPECT_TRUE(std::equal(shortBlock.begin(), shortBlock.end(), sig.begin())) << len;
            EXPECT_EQ(mbcParam.channel[0].inHistory[0], 0) << len;
        }
    }
}

TEST(MbcEngine, PreBufferingRejectsBlockLengthsOutsideTheBuffers) {
    for (int blockLen : {0, -1, 513, 100000}) {
        init(2, 1);
        // A nonzero count makes a rejected call that resets the position visible in the byte
        // compare.
        mbcParam.fillCount = 10;
        std::vector<int16_t> io(1024, 9);
        MbcParam before = mbcParam;
        // The two frame buffers belong to the state itself, so the compare below covers them too.
        EXPECT_EQ(preBuffering(&mbcParam, io.data(), mbcParam.inFrame, mbcParam.outFrame, 1024, blockLen), 0);
        EXPECT_EQ(io, std::vector<int16_t>(1024, 9));
        EXPECT_EQ(0, std::memcmp(&before, &mbcParam, sizeof mbcParam)) << blockLen;
    }
    // The largest block the buffers hold works.
    init(2, 1);
    std::vector<int16_t> io(512, 9);
    EXPECT_EQ(preBuffering(&mbcParam, io.data(), mbcParam.inFrame, mbcParam.outFrame, 512, 512), 1);
    EXPECT_EQ(mbcParam.inFrame[511], 9);
    EXPECT_EQ(io[511], 0);
    EXPECT_EQ(mbcParam.readPos, 512);
}

TEST(MbcEngine, PreBufferingSwapsInputForThePreviousBlock) {
    init(1, 1);
    // Old output is zero or negative and new input positive, so each value tells which buffer and
    // which index it came from.
    for (int i = 0; i < 512; ++i) mbcParam.outFrame[i] = static_cast<int16_t>(-i);
    std::vector<int16_t> io(300);
    for (int i = 0; i < 300; ++i) io[i] = static_cast<int16_t>(i + 1);
    // 300 samples into a block of 256: completes it after 256.
    EXPECT_EQ(preBuffering(&mbcParam, io.data(), mbcParam.inFrame, mbcParam.outFrame, 300, 256), 1);
    EXPECT_EQ(mbcParam.readPos, 256);
    EXPECT_EQ(mbcParam.fillCount, 0);
    EXPECT_EQ(mbcParam.inFrame[255], 256);
    EXPECT_EQ(io[255], -255);
    EXPECT_EQ(io[256], 257) << "the rest waits for the next call";
    // The same arguments continue from readPos: the remaining 300 - 256 = 44 samples start a new
    // block at index 0, and io[299] receives outFrame[43], which is -43.
    EXPECT_EQ(preBuffering(&mbcParam, io.data(), mbcParam.inFrame, mbcParam.outFrame, 300, 256), 0);
    EXPECT_EQ(mbcParam.fillCount, 44);
    EXPECT_EQ(mbcParam.readPos, 300);
    EXPECT_EQ(mbcParam.inFrame[0], 257);
    EXPECT_EQ(io[256], 0);
    EXPECT_EQ(io[299], -43);
}

}  // namespace
