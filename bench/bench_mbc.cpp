// Multiband compressor throughput: MBCExe on 512-pair interleaved stereo
// frames at 48 kHz (stereo pairs per second and the real-time factor), and
// one forward plus one inverse 256-point transform of the compressor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tavrorec_fft.h"
#include "tavrorec_mbc.h"

namespace {

constexpr int kPairs = 512;
constexpr int kFrames = 64;  // a cycle of different frames
constexpr double kRate = 48000.0;

std::vector<int16_t> makeRecording() {
    std::vector<int16_t> x(static_cast<size_t>(kFrames) * 2 * kPairs);
    uint32_t s = 2468u;
    for (size_t i = 0; i < x.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Loud and near-silent frames, so the suppression acts on some bins.
        const int amp = (i / (2 * kPairs)) % 4 == 0 ? 3 : 200 + static_cast<int>((i / (2 * kPairs)) % 16) * 1500;
        x[i] = static_cast<int16_t>(static_cast<int>(s % static_cast<uint32_t>(2 * amp + 1)) - amp);
    }
    return x;
}

void BM_MBCExe_stereo_48k_512pairs(benchmark::State &state) {
    const std::vector<int16_t> recording = makeRecording();
    std::vector<int16_t> frame(2 * kPairs);
    MBCInit(&mbcParam, 48000, 2);
    setNSLevel(&mbcParam, static_cast<int32_t>(state.range(0)));
    size_t f = 0;
    for (auto _ : state) {
        const int16_t *src = recording.data() + (f % kFrames) * 2 * kPairs;
        std::copy(src, src + 2 * kPairs, frame.begin());
        MBCExe(&mbcParam, kPairs, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        ++f;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPairs);
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kPairs / kRate, benchmark::Counter::kIsRate);
}

void BM_fft_SB5_ifft_SB5_256(benchmark::State &state) {
    static MbcParam st;
    std::memset(&st, 0, sizeof st);
    st.fftOrder = 8;
    std::vector<int32_t> frame(256), re(256), im(256);
    std::vector<int16_t> mag(256);
    uint32_t s = 99u;
    for (auto &v : frame) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<int16_t>(s >> 16);
    }
    for (auto _ : state) {
        std::copy(frame.begin(), frame.end(), re.begin());
        fft_SB5(&st, 8, re.data(), im.data(), mag.data());
        ifft_SB5(&st, 8, re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));  // frames
}

}  // namespace

BENCHMARK(BM_MBCExe_stereo_48k_512pairs)->Arg(1)->Arg(3);
BENCHMARK(BM_fft_SB5_ifft_SB5_256);
