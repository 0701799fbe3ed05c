// Record stage throughput: TavroRecordExe (and the interview entry point) on
// 512-pair interleaved stereo frames at 48 kHz, in stereo pairs per second,
// with the real-time factor (audio seconds per processing second).
#include <benchmark/benchmark.h>

#include <vector>

#include "tavrorec_record_stage.h"

namespace {

constexpr int kPairs = 512;
constexpr int kFrames = 64;  // a cycle of different frames
constexpr double kRate = 48000.0;

std::vector<int16_t> makeRecording() {
    std::vector<int16_t> x(static_cast<size_t>(kFrames) * 2 * kPairs);
    uint32_t s = 12345u;
    for (size_t i = 0; i < x.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The level is constant within a frame and rises by 1500 per frame, from 500 to 23000,
        // then starts over every 16 frames.
        const int amp = 500 + static_cast<int>((i / (2 * kPairs)) % 16) * 1500;
        x[i] = static_cast<int16_t>(static_cast<int>(s % static_cast<uint32_t>(2 * amp + 1)) - amp);
    }
    return x;
}

// The entry point is a template argument, so both benchmarks share this loop and differ only in
// the function called.
template <int32_t (*Exe)(TavroRecordState *, int)>
void runRecordStage(benchmark::State &state) {
    const std::vector<int16_t> recording = makeRecording();
    std::vector<int16_t> frame(2 * kPairs);
    // Initialised once, outside the loop, so the state runs on across frames as in a continuous
    // recording.
    TavroRecordInit(&TavroRecordstr);
    size_t f = 0;
    for (auto _ : state) {
        const int16_t *src = recording.data() + (f % kFrames) * 2 * kPairs;
        std::copy(src, src + 2 * kPairs, frame.begin());
        // Exe takes no buffer, so this must come before it. The frame is passed twice, as both
        // buffers, which is why it is refilled each time. Copy and configuration are both part of
        // the measured time.
        TavroRecordConfigAll(&TavroRecordstr, frame.data(), frame.data(), 0, 2 * kPairs, 2, 200, 6, 0);
        Exe(&TavroRecordstr, 1);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        ++f;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPairs);
    // A frame lasts 512 / 48000 s, so 93.75 iterations per CPU second give a factor of 1, and 9375
    // give 100.
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPairs / kRate, benchmark::Counter::kIsRate);
}

void BM_TavroRecordExe_48k_512pairs(benchmark::State &state) { runRecordStage<TavroRecordExe>(state); }
void BM_TavroRecordExeForInterview_48k_512pairs(benchmark::State &state) {
    runRecordStage<TavroRecordExeForInterview>(state);
}

}  // namespace

BENCHMARK(BM_TavroRecordExe_48k_512pairs);
BENCHMARK(BM_TavroRecordExeForInterview_48k_512pairs);
