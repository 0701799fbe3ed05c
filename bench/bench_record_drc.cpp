// Level measurement and gain stages of the record level control, one
// 512-pair interleaved stereo frame per iteration: stereo pairs per second
// and the real-time factor at 48 kHz (counter "realtime_x").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tavrorec_record.h"

namespace {

constexpr int kPairs = 512;
constexpr int kCount = 2 * kPairs;
constexpr int kFrames = 64;  // a cycle of frames of different levels
constexpr double kRate = 48000.0;

// Repeatable xorshift noise; the seed must not be zero, since a zero state would stay zero. The
// amplitude steps up once per frame and repeats after 16 frames, so the 64 frames hold four sweeps
// with different noise.
std::vector<int16_t> makeRecording() {
    std::vector<int16_t> x(static_cast<size_t>(kFrames) * kCount);
    uint32_t s = 4711u;
    for (size_t i = 0; i < x.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Frame 3 gets 200 + 3 * 2000 = 6200, so the modulus below is 12401 and samples span -6200
        // to 6200. The largest amplitude, 30200, still fits 16 bits.
        const int amp = 200 + static_cast<int>((i / kCount) % 16) * 2000;
        // The remainder is taken unsigned and made signed before amp is subtracted; an unsigned
        // subtraction would wrap for values below amp.
        x[i] = static_cast<int16_t>(static_cast<int>(s % static_cast<uint32_t>(2 * amp + 1)) - amp);
    }
    return x;
}

void report(benchmark::State &state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPairs);
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPairs / kRate, benchmark::Counter::kIsRate);
}

// Measurement only: the frame is read, not changed.
template <typename Measure>
void runMeasure(benchmark::State &state, Measure measure) {
    const std::vector<int16_t> rec = makeRecording();
    size_t f = 0;
    for (auto _ : state) {
        // The measured value is the only result, so it is handed to DoNotOptimize to keep the call
        // from being dropped as unused.
        benchmark::DoNotOptimize(measure(rec.data() + (f % kFrames) * kCount));
        ++f;
    }
    report(state);
}

// A gain stage in place on a fresh copy of each frame.
template <typename Stage>
void runStage(benchmark::State &state, Stage stage) {
    const std::vector<int16_t> rec = makeRecording();
    std::vector<int16_t> frame(kCount);
    size_t f = 0;
    for (auto _ : state) {
        const int16_t *src = rec.data() + (f % kFrames) * kCount;
        // The stage overwrites its input, so without this copy later iterations would process
        // already altered audio and lose the intended levels. The copy is inside the timed loop
        // and counts towards the reported cost.
        std::copy(src, src + kCount, frame.begin());
        stage(frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        ++f;
    }
    report(state);
}

// Shared by the three pre-boosting benchmarks, each of which calls setUpRecord before its loop.
DynamicRangeControlParameter gRecord;

void setUpRecord() {
    initDynamicRangeControlParameter(&gRecord, 0, kCount, 32767);
    // These fields are set after the init call so that it cannot overwrite them.
    gRecord.drcRiseCoef = 11;
    gRecord.drcFallCoef = 7;
    gRecord.rmsWindowLength = 50;
}

void BM_detectPeakVal(benchmark::State &state) {
    runMeasure(state, [](const int16_t *x) { return detectPeakVal(x, kCount); });
}
void BM_getLog10OfPeak(benchmark::State &state) {
    runMeasure(state, [](const int16_t *x) {
        int16_t ip, frac;
        // The time includes the peak search; subtracting the BM_detectPeakVal time per iteration
        // leaves roughly the cost of the logarithm.
        return getLog10(detectPeakVal(x, kCount), &ip, &frac);
    });
}
void BM_getRMSPowerFpOp(benchmark::State &state) {
    runMeasure(state, [](const int16_t *x) {
        int16_t ip, frac;
        return getRMSPowerFpOp(x, kCount, &ip, &frac);
    });
}
void BM_RMSPowBasedRecPreBoosting(benchmark::State &state) {
    setUpRecord();
    runStage(state, [](int16_t *x) { RMSPowBasedRecPreBoosting(x, kCount, 0, &gRecord); });
}
void BM_RMSPowBasedRecPreBoostingFixGain(benchmark::State &state) {
    setUpRecord();
    runStage(state, [](int16_t *x) { RMSPowBasedRecPreBoostingFixGain(x, kCount, 0, &gRecord); });
}
void BM_PeakValBasedRecPreBoosting(benchmark::State &state) {
    setUpRecord();
    runStage(state, [](int16_t *x) { PeakValBasedRecPreBoosting(x, kCount, 0, &gRecord); });
}
void BM_SimplifiedPeakValDRC(benchmark::State &state) {
    // Being static, the gain survives between calls of this function, and the library may call it
    // several times while it settles the iteration count. Only the first call starts from 32767.
    static int32_t G = 32767;
    runStage(state, [](int16_t *x) { SimplifiedPeakValDRC(x, kCount, 32767, 2, 2731, 683, &G); });
}
void BM_PeakValCompressor(benchmark::State &state) {
    static int32_t G = 2147418112;
    runStage(state, [](int16_t *x) { PeakValCompressor(x, kCount, 32767, -20, 16384, 5, 28, &G); });
}

}  // namespace

BENCHMARK(BM_detectPeakVal);
BENCHMARK(BM_getLog10OfPeak);
BENCHMARK(BM_getRMSPowerFpOp);
BENCHMARK(BM_RMSPowBasedRecPreBoosting);
BENCHMARK(BM_RMSPowBasedRecPreBoostingFixGain);
BENCHMARK(BM_PeakValBasedRecPreBoosting);
BENCHMARK(BM_SimplifiedPeakValDRC);
BENCHMARK(BM_PeakValCompressor);
