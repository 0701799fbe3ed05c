// The object as a whole: set-up per rate, latency and pass-through while
// dry, block-size invariance of buffered mode, frame mode, version, factory
// and the C entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tavrorec_fft_neon.h"
#include "tavrorec_windnr.h"
#include "windnr/windnr_signals.h"
#include "windnr/windnr_tables.h"

namespace {

using wnrtest::AsPairs;
using wnrtest::MakeObject;
using wnrtest::Pairs;
using wnrtest::RunInCalls;

struct RateRow {
    int rate;
    int rateIndex;
    int order;
};

const RateRow kRows[] = {{8000, 0, 7},  {11025, 1, 7}, {12000, 2, 7},
                         {16000, 3, 8}, {22050, 4, 8}, {24000, 5, 8},
                         {32000, 6, 9}, {44100, 7, 9}, {48000, 8, 9}};

TEST(WindNrSetUp, EveryRateOfTheTableSelectsItsRowTransformAndWindow) {
    for (const RateRow& row : kRows) {
        SCOPED_TRACE(row.rate);
        auto obj = MakeObject(row.rate, VELMIRA_WINDNR_BUFFERED);
        const int n = 1 << row.order;
        EXPECT_EQ(obj->rateIndex, row.rateIndex);
        EXPECT_EQ(obj->samplingRateHz, row.rate);
        EXPECT_EQ(obj->fftOrder, row.order);
        EXPECT_EQ(obj->fftLength, n);
        EXPECT_EQ(obj->hopLength, n / 2);
        EXPECT_EQ(obj->ringLength, n);
        EXPECT_EQ(obj->ringReadIdx, 0);
        EXPECT_EQ(obj->ringWriteIdx, n / 2);
        EXPECT_EQ(neonFftOrder, row.order);
        EXPECT_EQ(obj->mbCoef, tavro::kWnrBandFilter[row.rateIndex]);
        for (int i = 0; i < n / 2; ++i)
            ASSERT_EQ(obj->window[i], tavro::kWnrKbdWindow[i * (512 / n)]) << i;
        // roles start at A, B, C, D
        EXPECT_EQ(obj->fftRole[Velmira_WindNR::kCurLeft], obj->fftBuf[0]);
        EXPECT_EQ(obj->fftRole[Velmira_WindNR::kOthLeft], obj->fftBuf[1]);
        EXPECT_EQ(obj->fftRole[Velmira_WindNR::kCurRight], obj->fftBuf[2]);
        EXPECT_EQ(obj->fftRole[Velmira_WindNR::kOthRight], obj->fftBuf[3]);
    }
}

TEST(WindNrSetUp, RatesOutsideTheTableRunWithTheSettingsOf48kHz) {
    auto ref = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    const Pairs in = wnrtest::WhiteNoise(4000, 9000, 11);
    const Pairs expected = RunInCalls(*ref, in, {512});
    // 96 kHz is kept as the stored rate; 0 and below count as 48 kHz.
    const struct {
        int given;
        int stored;
    } cases[] = {{96000, 96000}, {8001, 8001}, {0, 48000}, {-44100, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto obj = MakeObject(8000, VELMIRA_WINDNR_BUFFERED);  // a different row first
        obj->Init(c.given, VELMIRA_WINDNR_BUFFERED);
        EXPECT_EQ(obj->rateIndex, 8);
        EXPECT_EQ(obj->fftOrder, 9);
        EXPECT_EQ(obj->fftLength, 512);
        EXPECT_EQ(obj->hopLength, 256);
        EXPECT_EQ(obj->samplingRateHz, c.stored);
        EXPECT_EQ(obj->lowBinCount, 2048000 / c.stored);
        EXPECT_EQ(obj->mbCoef, tavro::kWnrBandFilter[8]);
        // independent noise in the two channels is not wind: the stream is
        // the dry one, identical to 48 kHz
        EXPECT_EQ(RunInCalls(*obj, in, {512}), expected);
    }
}

// While no wind is reported, buffered mode returns each input pair
// unchanged N pairs later, after N pairs of silence; frame mode after H.
TEST(WindNrLatency, DryStreamIsTheInputDelayedByTheModesLatency) {
    for (const RateRow& row : kRows) {
        for (int flag : {1, 0}) {
            SCOPED_TRACE(testing::Message() << row.rate << (flag ? " buffered" : " frame"));
            const int n = 1 << row.order;
            const int latency = flag ? n : n / 2;
            auto obj = MakeObject(row.rate, static_cast<Velmira_WindNR_Buf_Flag_T>(flag));
            const int pairs = 40 * n;
            const Pairs in = wnrtest::WhiteNoise(pairs, 20000, 100u + static_cast<uint32_t>(row.rate));
            const Pairs out = RunInCalls(*obj, in, {n});  // a multiple of H for frame mode
            ASSERT_EQ(obj->stState, 0);
            ASSERT_EQ(obj->stActive, 0);
            for (int t = 0; t < pairs; ++t) {
                for (int ch = 0; ch < 2; ++ch) {
                    const short want = t < latency ? 0 : in[2 * (t - latency) + ch];
                    ASSERT_EQ(out[2 * t + ch], want) << "pair " << t << " channel " << ch;
                }
            }
        }
    }
}

TEST(WindNrBuffered, FirstN48kHzPairsAreZeroEvenForFullScaleInput) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    Pairs in(2 * 600, 32767);
    Pairs out(in.size(), 1);
    obj->Exe(AsPairs(out), AsPairs(in), 600);
    for (int t = 0; t < 512; ++t) ASSERT_EQ(out[2 * t] | out[2 * t + 1], 0) << t;
    for (int t = 512; t < 600; ++t) ASSERT_EQ(out[2 * t], 32767) << t;
}

// The stream of buffered mode does not depend on how the caller cuts it,
// also while wind is detected and the spectral path runs.
TEST(WindNrBuffered, CallLengthsDoNotChangeTheStream) {
    const struct {
        int rate;
        int windShift;
    } scenes[] = {{48000, 0}, {22050, 8}, {8000, 9}};
    const std::vector<std::vector<int>> cuts = {
        {100}, {512}, {1}, {255, 257}, {1000}, {7, 300, 44, 511, 256, 1, 129}};
    for (const auto& sc : scenes) {
        const int rate = sc.rate;
        const Pairs in = wnrtest::Scene(3 * rate, rate, rate / 2, 2 * rate, 5, sc.windShift);
        auto ref = MakeObject(rate, VELMIRA_WINDNR_BUFFERED);
        const int hop = ref->fftLength / 2;
        int activeHops = 0;
        Pairs expected(in.size());
        {
            Pairs tmp = in;
            for (int pos = 0; pos < 3 * rate; pos += hop) {
                const int n = 3 * rate - pos < hop ? 3 * rate - pos : hop;
                ref->Exe(AsPairs(expected) + pos, AsPairs(tmp) + pos, n);
                activeHops += ref->stActive;
            }
        }
        ASSERT_GT(activeHops, 0) << rate;  // the wet path is part of the stream
        for (const auto& cut : cuts) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, first call length " << cut[0]);
            auto obj = MakeObject(rate, VELMIRA_WINDNR_BUFFERED);
            EXPECT_EQ(RunInCalls(*obj, in, cut), expected);
        }
    }
}

// Processing in place (as the recording chain does) gives the same stream
// as separate input and output buffers, in both modes and every transition
// state.
TEST(WindNrExe, InPlaceEqualsSeparateBuffers) {
    const int total = 4 * 48000;
    const Pairs in = wnrtest::Scene(total, 48000, 24000, 72000, 23);
    for (int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        const auto mode = static_cast<Velmira_WindNR_Buf_Flag_T>(flag);
        auto a = MakeObject(48000, mode);
        auto b = MakeObject(48000, mode);
        const Pairs separate = RunInCalls(*a, in, {512});
        Pairs inPlace = in;
        int states = 0;  // states seen after the calls (1 and 4 last one hop)
        for (int pos = 0; pos < total; pos += 512) {
            b->Exe(AsPairs(inPlace) + pos, AsPairs(inPlace) + pos, 512);
            states |= 1 << b->stState;
        }
        EXPECT_EQ(states, (1 << 0) | (1 << 2) | (1 << 3) | (1 << 5));
        EXPECT_EQ(inPlace, separate);
    }
}

// Whole hops handed in place (the chain's calls: each fills a half of the
// ring at once) leave the ring, its indices and the dry delay line as calls
// that fill the ring piece by piece do, at every hop boundary, through dry,
// transition and processed hops.
TEST(WindNrBuffered, WholeHopCallsLeaveTheRingAsPiecewiseCalls) {
    const int total = 4 * 48000;
    const Pairs in = wnrtest::Scene(total, 48000, 24000, 72000, 31);
    auto whole = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    auto piecewise = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    const int hop = whole->hopLength;
    ASSERT_EQ(hop, 256);
    Pairs a = in, b = in;
    int states = 0;
    for (int pos = 0; pos + hop <= total; pos += hop) {
        whole->Exe(AsPairs(a) + pos, AsPairs(a) + pos, hop);
        // 100 + 100 + 56 pairs: the half fills over three calls.
        int at = pos;
        for (int n : {100, 100, 56}) {
            piecewise->Exe(AsPairs(b) + at, AsPairs(b) + at, n);
            at += n;
        }
        states |= 1 << whole->stState;
        ASSERT_EQ(std::memcmp(whole->ring, piecewise->ring, sizeof whole->ring), 0) << pos;
        ASSERT_EQ(std::memcmp(whole->stDryDelay, piecewise->stDryDelay, sizeof whole->stDryDelay), 0)
            << pos;
        ASSERT_EQ(whole->ringReadIdx, piecewise->ringReadIdx) << pos;
        ASSERT_EQ(whole->ringWriteIdx, piecewise->ringWriteIdx) << pos;
        ASSERT_EQ(whole->ringFillCount, piecewise->ringFillCount) << pos;
    }
    EXPECT_EQ(states, (1 << 0) | (1 << 2) | (1 << 3) | (1 << 5));
    EXPECT_EQ(a, b);
}

// With calls of 100 pairs the hop runs on the call that completes 256
// pairs: on the third call, the sixth, and so on.
TEST(WindNrBuffered, HopRunsOnTheCallThatCompletesIt) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    // a hop of digital silence moves the sign statistic (0 -> 45875 Q16),
    // which shows when a hop has been processed
    Pairs zeros(2 * 100, 0), out(2 * 100);
    int hops = 0;
    int32_t lastStat = obj->wdStatistic;
    for (int call = 1; call <= 12; ++call) {
        obj->Exe(AsPairs(out), AsPairs(zeros), 100);
        const bool ran = obj->wdStatistic != lastStat;
        lastStat = obj->wdStatistic;
        const bool completes = (call * 100) / 256 > ((call - 1) * 100) / 256;
        EXPECT_EQ(ran, completes) << "call " << call;
        hops += ran;
        EXPECT_EQ(obj->ringFillCount, (call * 100) % 256);
    }
    EXPECT_EQ(hops, 4);
}

TEST(WindNrFrame, CallsAreSplitIntoHopsAndEachHopIsDelayedByOne) {
    // 512 pairs make two hops of 256: the output is the previous hop's input
    auto obj = MakeObject(48000, VELMIRA_WINDNR_FRAME);
    const Pairs in = wnrtest::WhiteNoise(2048, 15000, 21);
    Pairs buf = in;
    obj->Exe(AsPairs(buf), AsPairs(buf), 512);       // in place
    obj->Exe(AsPairs(buf) + 512, AsPairs(buf) + 512, 1536);
    for (int t = 0; t < 2048; ++t)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(buf[2 * t + ch], t < 256 ? 0 : in[2 * (t - 256) + ch]) << t;
}

// A frame-mode chunk shorter than the hop passes through unchanged and
// changes no state: a call of 300 at 48 kHz is a hop of 256 and 44 pairs
// copied through; afterwards the stream goes on as if the 44 had not come.
TEST(WindNrFrame, ChunkShorterThanTheHopIsCopiedThroughWithoutStateChange) {
    const Pairs in = wnrtest::Scene(48000, 48000, 6000, 40000, 9);
    auto ref = MakeObject(48000, VELMIRA_WINDNR_FRAME);
    auto obj = MakeObject(48000, VELMIRA_WINDNR_FRAME);
    Pairs a = in, b = in;
    int pos = 0;  // pair position in the hop-only stream
    for (int k = 0; k < 150; ++k) {
        // reference: hops only
        ref->Exe(AsPairs(a) + pos, AsPairs(a) + pos, 256);
        if (k % 3 == 1) {
            // the object: the same hop followed by 44 extra pairs
            Pairs chunk(2 * 300);
            std::memcpy(chunk.data(), in.data() + 2 * pos, sizeof(short) * 2 * 256);
            for (int i = 0; i < 88; ++i) chunk[512 + i] = static_cast<short>(1000 + 7 * i);
            Pairs out(2 * 300);
            obj->Exe(AsPairs(out), AsPairs(chunk), 300);
            ASSERT_EQ(0, std::memcmp(out.data(), a.data() + 2 * pos, sizeof(short) * 512)) << k;
            for (int i = 0; i < 88; ++i) ASSERT_EQ(out[512 + i], chunk[512 + i]);
        } else {
            obj->Exe(AsPairs(b) + pos, AsPairs(b) + pos, 256);
            ASSERT_EQ(0, std::memcmp(b.data() + 2 * pos, a.data() + 2 * pos, sizeof(short) * 512)) << k;
        }
        pos += 256;
    }
    // some of those hops were processed: the comparison covered the wet path
    EXPECT_TRUE(ref->stActive || ref->stState != 0 || ref->wdHangoverFlag);
}

TEST(WindNrExe, CountsBelowOneWriteNothingAndChangeNothing) {
    auto obj = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    Pairs in = wnrtest::WhiteNoise(256, 1000, 3);
    Pairs out(in.size(), 77);
    std::vector<unsigned char> before(sizeof(Velmira_WindNR));
    std::memcpy(before.data(), static_cast<void*>(obj.get()), sizeof(Velmira_WindNR));
    obj->Exe(AsPairs(out), AsPairs(in), 0);
    obj->Exe(AsPairs(out), AsPairs(in), -5);
    for (short s : out) ASSERT_EQ(s, 77);
    EXPECT_EQ(0, std::memcmp(before.data(), static_cast<void*>(obj.get()), sizeof(Velmira_WindNR)));
}

// Init starts over: the same input gives the same output as a fresh object,
// whatever ran before (another rate, another mode, wind).
TEST(WindNrInit, ReInitialisationGivesTheStreamOfAFreshObject) {
    const Pairs in = wnrtest::Scene(2 * 48000, 48000, 20000, 70000, 17);
    auto fresh = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    const Pairs expected = RunInCalls(*fresh, in, {512});
    auto obj = MakeObject(16000, VELMIRA_WINDNR_FRAME);
    RunInCalls(*obj, wnrtest::Scene(30000, 16000, 2000, 25000, 4), {128});
    obj->Init(48000, VELMIRA_WINDNR_BUFFERED);
    EXPECT_EQ(RunInCalls(*obj, in, {512}), expected);
    obj->Init(48000, VELMIRA_WINDNR_BUFFERED);
    EXPECT_EQ(RunInCalls(*obj, in, {333}), expected);
}

TEST(WindNrObject, VersionText) {
    Velmira_WindNR_Interface* p = Velmira_WindNR_Factory::Create();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->Get_Version(), "Velmira_WindNR ver. 1.08. (2016.01.14)");
    Velmira_WindNR_Factory::Destroy(p);
}

TEST(WindNrFactory, CreatedObjectIsReadyFor48kHzBufferedOperation) {
    Velmira_WindNR_Interface* p = Velmira_WindNR_Factory::Create();
    ASSERT_NE(p, nullptr);
    auto* obj = static_cast<Velmira_WindNR*>(p);
    EXPECT_EQ(obj->bufFlag, 1);
    EXPECT_EQ(obj->samplingRateHz, 48000);
    EXPECT_EQ(obj->fftLength, 512);
    EXPECT_EQ(obj->ringWriteIdx, 256);
    const Pairs in = wnrtest::WhiteNoise(3000, 12000, 8);
    auto ref = MakeObject(48000, VELMIRA_WINDNR_BUFFERED);
    EXPECT_EQ(RunInCalls(*p, in, {100}), RunInCalls(*ref, in, {100}));
    Velmira_WindNR_Factory::Destroy(p);
    Velmira_WindNR_Factory::Destroy(nullptr);  // ignored
}

TEST(WindNrEntryPoints, HandleRunsTheObjectWithTheCallersSettings) {
    const Pairs in = wnrtest::Scene(48000, 16000, 8000, 30000, 12);
    for (int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        void* h = Velmira_WindNR_Init(16000, flag);
        ASSERT_NE(h, nullptr);
        auto ref = MakeObject(16000, static_cast<Velmira_WindNR_Buf_Flag_T>(flag));
        const Pairs expected = RunInCalls(*ref, in, {128});
        Pairs buf = in;
        for (int pos = 0; pos < 48000; pos += 128)
            Velmira_WindNR_Exe(h, AsPairs(buf) + pos, AsPairs(buf) + pos, 128);
        EXPECT_EQ(buf, expected);
        EXPECT_EQ(Velmira_WindNR_Reset(h), 0);
    }
    // a buffer flag other than 1 is frame mode
    void* h = Velmira_WindNR_Init(48000, 7);
    ASSERT_NE(h, nullptr);
    auto* obj = static_cast<Velmira_WindNR*>(*static_cast<Velmira_WindNR_Interface**>(h));
    EXPECT_EQ(obj->bufFlag, 7);
    Pairs in2 = wnrtest::WhiteNoise(512, 5000, 2), out2(in2.size());
    Velmira_WindNR_Exe(h, AsPairs(out2), AsPairs(in2), 512);
    for (int t = 256; t < 512; ++t) ASSERT_EQ(out2[2 * t], in2[2 * (t - 256)]);
    EXPECT_EQ(Velmira_WindNR_Reset(h), 0);
}

TEST(WindNrEntryPoints, NullHandleDoesNothing) {
    Pairs in(2 * 64, 5), out(2 * 64, 9);
    Velmira_WindNR_Exe(nullptr, AsPairs(out), AsPairs(in), 64);
    for (short s : out) EXPECT_EQ(s, 9);
    EXPECT_EQ(Velmira_WindNR_Reset(nullptr), 0);
}

}  // namespace
