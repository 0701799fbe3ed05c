// Whole chains through the exported entry points, host blocks of 10 ms:
// stereo pairs (or mono samples) per second, and the real-time factor
// (seconds of audio processed per second of CPU time, counter "x_realtime").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tavrorec_chain.h"

namespace {

enum ChainKind { kStandard, kInterview, kLowVolume };

struct Tables {
    int16_t fir[2][8 * 512];
    int32_t iir[3][2][40];
};
Tables gTables;

void setUp(int16_t firTaps, int32_t nsLevel) {
    for (int m = 0; m < 2; ++m) {
        for (int i = 0; i < 8 * 512; ++i) {
            const int k = i % (firTaps > 0 ? firTaps : 1);
            gTables.fir[m][i] = static_cast<int16_t>(k == 0 ? 14000 : ((k % 2) ? -1 : 1) * (2000 / (k + 1)));
        }
        for (int u = 0; u < 3; ++u) {
            for (int c = 0; c < 8; ++c) {
                int32_t *w = gTables.iir[u][m] + 5 * c;
                w[0] = 966367642;
                w[1] = -536870912;
                w[2] = 107374182;
                w[3] = 644245094;
                w[4] = -214748365;
            }
        }
    }
    gTables.iir[2][1][37] = 0;
    gTables.iir[2][1][38] = 0;
    gTables.iir[2][1][39] = nsLevel;
    const int16_t firOn = firTaps > 0 ? 1 : 0;
    const int16_t taps = firTaps > 0 ? firTaps : 1;
    TavroRecInit(firOn, taps, gTables.fir[0], firOn, taps, gTables.fir[1], 1, gTables.iir[0][0], 1,
                 gTables.iir[0][1], 1, gTables.iir[1][0], 1, gTables.iir[1][1], 1, gTables.iir[2][0],
                 1, gTables.iir[2][1]);
    TavroRecMicCalibrationConfig(1);
    TavroRecWindNoiseReductionConfig(1);
}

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
    setUp(firTaps, 2);
    const std::vector<int16_t> rec = recording(rate, mode);
    const int32_t block = rate / 100;  // 10 ms
    const size_t values = static_cast<size_t>(block) * mode;
    std::vector<int16_t> buf(values);
    size_t pos = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < values; ++i) buf[i] = rec[(pos + i) % rec.size()];
        pos = (pos + values) % rec.size();
        TavroRecConfigAll(code, static_cast<int16_t>(2 * block), buf.data(), buf.data(), mode);
        switch (kind) {
            case kStandard: TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0); break;
            case kInterview: TavroRecExeForInterview(1, 0, 0, 0, 0, 0, 0, 0); break;
            case kLowVolume: TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0); break;
        }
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
