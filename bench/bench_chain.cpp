// Whole chains through the exported entry points, host blocks of 10 ms:
// stereo pairs (or mono samples) per second, and the real-time factor
// (seconds of audio processed per second of CPU time, counter "x_realtime").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chain_setup.h"
#include "tavrorec_chain.h"

namespace {

using namespace tavrorec_bench;

// One second of a two-microphone recording: harmonics under a syllable
// envelope plus independent noise per microphone (integer only).
std::vector<int16_t> recording(int32_t rate, int mode) {
    std::vector<int16_t> v(static_cast<size_t>(rate) * mode);
    uint32_t s = 1u, ph = 0;
    const uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(180) << 32) / rate);
    for (int32_t i = 0; i < rate; ++i) {
        ph += step;
        const int32_t tri = static_cast<int32_t>(ph >> 17) - 16384;  // triangle wave, +-16384
        const int32_t env = (i % (rate / 5)) < rate / 10 ? 1 : 0;
        for (int c = 0; c < mode; ++c) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const int32_t noise = static_cast<int32_t>(s >> 22) - 512;
            v[static_cast<size_t>(i) * mode + c] = static_cast<int16_t>(env * (tri / 2) + noise);
        }
    }
    return v;
}

void runChain(benchmark::State &state, ChainKind kind, int16_t code, int32_t rate, int16_t mode,
              int16_t firTaps) {
    setUpChain(firTaps, 2);
    const std::vector<int16_t> rec = recording(rate, mode);
    const int32_t block = rate / 100;  // 10 ms
    const size_t values = static_cast<size_t>(block) * mode;
    std::vector<int16_t> buf(values);
    size_t pos = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        // The next block of the looped recording, in at most two copies (a
        // per-sample modulo here measured 7 % of the 16 kHz mono chain).
        const size_t first = std::min(values, rec.size() - pos);
        std::memcpy(buf.data(), rec.data() + pos, first * sizeof(int16_t));
        std::memcpy(buf.data() + first, rec.data(), (values - first) * sizeof(int16_t));
        pos = (pos + values) % rec.size();
        runChainBlock(kind, code, buf.data(), block, mode);
        benchmark::DoNotOptimize(buf.data());
        samples += block;
    }
    state.SetItemsProcessed(samples);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / rate, benchmark::Counter::kIsRate);
    TavroRecClose();
}

void BM_Standard48kStereo(benchmark::State &state) {
    runChain(state, kStandard, 0, 48000, 2, static_cast<int16_t>(state.range(0)));
}
BENCHMARK(BM_Standard48kStereo)->ArgName("firTaps")->Arg(0)->Arg(512);

void BM_Interview48kStereo(benchmark::State &state) {
    runChain(state, kInterview, 0, 48000, 2, static_cast<int16_t>(state.range(0)));
}
BENCHMARK(BM_Interview48kStereo)->ArgName("firTaps")->Arg(0)->Arg(512);

void BM_LowVolume48kStereo(benchmark::State &state) {
    runChain(state, kLowVolume, 0, 48000, 2, 0);
}
BENCHMARK(BM_LowVolume48kStereo);

void BM_Standard16kMono(benchmark::State &state) {
    runChain(state, kStandard, 5, 16000, 1, static_cast<int16_t>(state.range(0)));
}
BENCHMARK(BM_Standard16kMono)->ArgName("firTaps")->Arg(0)->Arg(512);

}  // namespace
