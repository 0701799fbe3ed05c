// Vectorised transform: one forward plus one inverse transform of 512 points
// (the wind noise reduction's hop at 48 kHz), through the exported names
// (NEON passes on ARM) and through the portable passes. Items are stereo
// pairs: one transform pair carries one hop of 256 pairs, so the real-time
// factor at 48 kHz is (pairs per second) / 48000.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "windfft/neon_fft_internal.h"
#include "tavrorec_fft_neon.h"

namespace {

constexpr int kOrder = 9;
constexpr int kPoints = 1 << kOrder;
constexpr int kPairsPerHop = kPoints / 2;

template <typename Run>
void runPair(benchmark::State& state, Run run) {
    Orvanta_FFT_NEON_Init(kOrder);
    std::vector<int32_t> re(kPoints), im(kPoints);
    uint32_t s = 12345u;
    for (int i = 0; i < kPoints; ++i) {
        s = s * 1664525u + 1013904223u;
        re[i] = static_cast<int16_t>(s >> 16);
        im[i] = static_cast<int16_t>(s);
    }
    for (auto _ : state) {
        run(re.data(), im.data());
        // Bring the values back into range so the data stays 16-bit sized.
        for (int i = 0; i < kPoints; ++i) {
            re[i] >>= kOrder;
            im[i] >>= kOrder;
        }
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairsPerHop);
    state.counters["realtime_x_48k"] = benchmark::Counter(
        static_cast<double>(kPairsPerHop) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FftNeon512_Exported(benchmark::State& state) {
    runPair(state, [](int32_t* re, int32_t* im) {
        Orvanta_FFT_NEON(re, im);
        Orvanta_IFFT_NEON(re, im);
    });
}
BENCHMARK(BM_FftNeon512_Exported);

void BM_FftNeon512_Portable(benchmark::State& state) {
    runPair(state, [](int32_t* re, int32_t* im) {
        tavro::neonfft::forward(tavro::neonfft::kPortable, kOrder, re, im);
        tavro::neonfft::inverse(tavro::neonfft::kPortable, kOrder, re, im);
    });
}
BENCHMARK(BM_FftNeon512_Portable);

#if defined(__ARM_NEON)
void BM_FftNeon512_Neon(benchmark::State& state) {
    runPair(state, [](int32_t* re, int32_t* im) {
        tavro::neonfft::forward(tavro::neonfft::kNeon, kOrder, re, im);
        tavro::neonfft::inverse(tavro::neonfft::kNeon, kOrder, re, im);
    });
}
BENCHMARK(BM_FftNeon512_Neon);
#endif

}  // namespace
