// Wind noise reduction through its C entry point on frames of 512 pairs at
// 48 kHz in buffered mode (as the recording chain calls it): while dry
// (no wind: detection and the delay line only) and while the spectral path
// runs (wind: detection, transform pair and suppression on every hop).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tavrorec_windnr.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 512;
constexpr int kLoopPairs = 4 * kRate;  // the input repeats after 4 s

uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Speech-like stand-in for the dry case: the same white noise in both
// microphones is never wind.
std::vector<short> DryInput() {
    std::vector<short> v(2 * kLoopPairs);
    uint32_t s = 7;
    for (int i = 0; i < kLoopPairs; ++i) {
        const short x = static_cast<short>(static_cast<int32_t>(Next(s) >> 20) - 2048);
        v[2 * i] = x;
        v[2 * i + 1] = x;
    }
    return v;
}

// Independent strong low-frequency noise in the two microphones: wind.
std::vector<short> WindInput() {
    std::vector<short> v(2 * kLoopPairs);
    uint32_t s[2] = {11, 29};
    int64_t y1[2] = {0, 0}, y2[2] = {0, 0};
    for (int i = 0; i < kLoopPairs; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const int64_t x = static_cast<int32_t>(Next(s[ch]) >> 16) - 32768;
            y1[ch] += (x * 256 - y1[ch]) >> 8;
            y2[ch] += (y1[ch] - y2[ch]) >> 8;
            int64_t w = y2[ch] / 256 * 12;
            w = w > 32767 ? 32767 : (w < -32768 ? -32768 : w);
            v[2 * i + ch] = static_cast<short>(w);
        }
    }
    return v;
}

void Run(benchmark::State& state, const std::vector<short>& input, bool wantActive) {
    void* h = Velmira_WindNR_Init(kRate, 1);
    if (h == nullptr) {
        state.SkipWithError("no memory");
        return;
    }
    std::vector<short> frame(2 * kFrame);
    auto* pairs = reinterpret_cast<short (*)[2]>(frame.data());
    int pos = 0;
    auto feed = [&]() {
        for (int i = 0; i < 2 * kFrame; ++i) frame[i] = input[2 * static_cast<size_t>(pos) + i];
        Velmira_WindNR_Exe(h, pairs, pairs, kFrame);
        pos = (pos + kFrame) % (kLoopPairs - kFrame);
    };
    // one second first, so wind has been detected and faded in
    for (int k = 0; k < kRate / kFrame; ++k) feed();
    const Velmira_WindNR* obj =
        static_cast<const Velmira_WindNR*>(*static_cast<Velmira_WindNR_Interface**>(h));
    if ((obj->stState == 3) != wantActive) {
        state.SkipWithError("the input did not give the intended transition state");
        Velmira_WindNR_Reset(h);
        return;
    }
    for (auto _ : state) {
        feed();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
    // seconds of 48 kHz audio processed per second of processing time
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrame / kRate, benchmark::Counter::kIsRate);
    Velmira_WindNR_Reset(h);
}

void BM_WindNrExe_Dry(benchmark::State& state) {
    static const std::vector<short> input = DryInput();
    Run(state, input, false);
}

void BM_WindNrExe_Processing(benchmark::State& state) {
    static const std::vector<short> input = WindInput();
    Run(state, input, true);
}

BENCHMARK(BM_WindNrExe_Dry);
BENCHMARK(BM_WindNrExe_Processing);

}  // namespace
