// Filter kernels and the calibration stage, in samples per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "tavrorec_miccal.h"

namespace {

constexpr int kPairs = 512;
// The first three values sum to zero (1063849116 - 2127698232 + 1063849116), which is what lets a
// high-pass block a constant input. The two multi-section benchmarks copy these five words as one
// group, so their order must stay as it is.
const int32_t kHighPass[5] = {1063849116, -2127698232, 1063849116, 2127607086, -1054047555};

// The seed is fixed, so each benchmark sees the same data on every run. The shift by 18 keeps the
// top 14 bits, so samples lie in 0 to 16383 and are never negative.
std::vector<int16_t> noiseFrame(size_t n) {
    std::vector<int16_t> v(n);
    uint32_t s = 12345u;
    for (auto &x : v) { s = s * 1664525u + 1013904223u; x = static_cast<int16_t>(s >> 18); }
    return v;
}

void BM_BiquadStereoChannel(benchmark::State &state) {
    auto frame = noiseFrame(2 * kPairs);
    // The filter state starts at zero and lives outside the loop, so it carries on from one
    // iteration to the next. The frame is not refilled either: whatever a call leaves in it is the
    // next call's input.
    int32_t st[5] = {};
    for (auto _ : state) {
        Mevo_BQ_narrow_sh2sh(frame.data(), kPairs, kHighPass, st);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_BiquadStereoChannel);

void BM_BiquadMono(benchmark::State &state) {
    auto frame = noiseFrame(kPairs);
    int32_t st[5] = {};
    for (auto _ : state) {
        Mevo_BQ_narrow_sh2sh_m(frame.data(), kPairs, kHighPass, st);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_BiquadMono);

void BM_Fir(benchmark::State &state) {
    const int K = static_cast<int>(state.range(0));
    auto frame = noiseFrame(2 * kPairs);
    // The history has 512 entries whatever K is, equal to the largest Arg registered below; raise
    // the two together.
    std::vector<int16_t> h(static_cast<size_t>(K), 100), hist(512, 0);
    for (auto _ : state) {
        FIRFilterExe(frame.data(), kPairs, K, h.data(), hist.data());
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_Fir)->Arg(16)->Arg(128)->Arg(512);

void BM_FirMono(benchmark::State &state) {
    const int K = static_cast<int>(state.range(0));
    auto frame = noiseFrame(kPairs);
    std::vector<int16_t> h(static_cast<size_t>(K), 100), hist(512, 0);
    for (auto _ : state) {
        FIRFilterExe_m(frame.data(), kPairs, K, h.data(), hist.data());
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_FirMono)->Arg(16)->Arg(128)->Arg(512);

// The set-up stage on a stereo frame of 512 pairs, once per iteration.
void runStage(benchmark::State &state, std::vector<int16_t> &frame) {
    // MicCalibrationExe receives no buffer, so it reaches the frame through the state configured
    // here. The caller must have run MicCalibrationInit first and must not resize the frame during
    // the loop. The length counts single samples (1024), while the items below count pairs (512).
    MicCalibrationConfigAll(&micCalibstr, 0, 2 * kPairs, 2, frame.data());
    for (auto _ : state) {
        MicCalibrationExe(&micCalibstr);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
    // One iteration stands for 512 / 48000 s, about 10.67 ms of audio; at 0.1 ms of CPU time each,
    // the counter reads about 107.
    state.counters["rt48k"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPairs / 48000.0,
                                                 benchmark::Counter::kIsRate);
}

// Every filter on in both channels, stereo frame of 512 pairs. Items are
// stereo pairs; the counter rt48k is the real-time factor at 48 kHz.
void BM_MicCalibrationExe(benchmark::State &state) {
    const int K = static_cast<int>(state.range(0));
    auto frame = noiseFrame(2 * kPairs);
    std::vector<int16_t> fir(static_cast<size_t>(7 * K), 50);
    std::vector<int32_t> sec(40);
    // Fills eight groups of five words, the last at index 5 * 7 + 4 = 39. All groups are equal, so
    // the filter is the same whichever one is used.
    for (int k = 0; k < 8; ++k) for (int w = 0; w < 5; ++w) sec[static_cast<size_t>(5 * k + w)] = kHighPass[w];
    MicCalibrationInit(&micCalibstr, 1, static_cast<int16_t>(K), fir.data(), 1, static_cast<int16_t>(K), fir.data(),
                       1, sec.data(), 1, sec.data(), 1, sec.data(), 1, sec.data(), 1, sec.data(), 1, sec.data());
    runStage(state, frame);
}
BENCHMARK(BM_MicCalibrationExe)->Arg(16)->Arg(128)->Arg(512);

// FIR off, the first Arg sections on in both channels: the biquad cascade
// alone, stereo frame of 512 pairs; rt48k as above.
void BM_MicCalibrationSections(benchmark::State &state) {
    const int sections = static_cast<int>(state.range(0));
    auto frame = noiseFrame(2 * kPairs);
    std::vector<int16_t> fir(7, 0);
    std::vector<int32_t> sec(40);
    for (int k = 0; k < 8; ++k) for (int w = 0; w < 5; ++w) sec[static_cast<size_t>(5 * k + w)] = kHighPass[w];
    // The switches are cumulative: an Arg of 2 gives 1, 1, 0. Each is passed twice below, once per
    // channel, so both channels run the same number of sections.
    const int16_t on[3] = {static_cast<int16_t>(sections > 0), static_cast<int16_t>(sections > 1),
                           static_cast<int16_t>(sections > 2)};
    MicCalibrationInit(&micCalibstr, 0, 1, fir.data(), 0, 1, fir.data(), on[0], sec.data(), on[0], sec.data(), on[1],
                       sec.data(), on[1], sec.data(), on[2], sec.data(), on[2], sec.data());
    runStage(state, frame);
}
BENCHMARK(BM_MicCalibrationSections)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
