// The wind stage's spectral path piece by piece, at 48 kHz (512-point
// transforms, 257 bins, hops of 256 pairs), through the kernels of the
// level in force (TAVROREC_SIMD): the whole hop and each of its loops, on
// the state that a second of wind input leaves. Items are stereo pairs of
// the hop a call serves (256), so per-frame figures (512 pairs) are twice
// the time per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "windnr/windnr_kernels.h"
#include "tavrorec_fft_neon.h"
#include "tavrorec_windnr.h"

namespace {

constexpr int kRate = 48000;
constexpr int kHop = 256;
constexpr int kBins = 257;

uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Independent strong low-frequency noise in the two microphones (wind),
// as bench_windnr feeds it.
std::vector<short> WindInput(int pairs) {
    std::vector<short> v(2 * static_cast<size_t>(pairs));
    uint32_t s[2] = {11, 29};
    int64_t y1[2] = {0, 0}, y2[2] = {0, 0};
    for (int i = 0; i < pairs; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const int64_t x = static_cast<int32_t>(Next(s[ch]) >> 16) - 32768;
            y1[ch] += (x * 256 - y1[ch]) >> 8;
            y2[ch] += (y1[ch] - y2[ch]) >> 8;
            int64_t w = y2[ch] / 256 * 12;
            w = w > 32767 ? 32767 : (w < -32768 ? -32768 : w);
            v[2 * static_cast<size_t>(i) + ch] = static_cast<short>(w);
        }
    }
    return v;
}

// An object after one second of wind, the input of one more hop, and the
// separated spectra of that hop (before suppression).
struct Scene {
    std::unique_ptr<Velmira_WindNR> obj = std::make_unique<Velmira_WindNR>();
    std::vector<short> hop;
    std::vector<ComplexInt> left, right;

    Scene() {
        obj->Init(kRate, Velmira_WindNR_Buf_Flag_T(1));
        const std::vector<short> in = WindInput(kRate + kHop);
        std::vector<short> out(in.size());
        auto pairs = [](const std::vector<short>& v, int at) {
            return reinterpret_cast<short (*)[2]>(const_cast<short*>(v.data()) + 2 * at);
        };
        obj->Exe(pairs(out, 0), pairs(in, 0), kRate);
        hop.assign(in.end() - 2 * kHop, in.end());
        // The analysis of that hop, on copies of the frame buffers.
        std::vector<int32_t> buf(4 * 512);
        std::memcpy(buf.data(), obj->fftRole[Velmira_WindNR::kOthLeft], 512 * 4);
        std::memcpy(buf.data() + 1024, obj->fftRole[Velmira_WindNR::kOthRight], 512 * 4);
        const tavro::windnr::AnalysisLoops& loops = *tavro::windnr::kernels().analysis;
        int32_t *curL = buf.data(), *othL = curL + 512, *curR = othL + 512, *othR = curR + 512;
        loops.window(pairs(hop, 0), obj->window, kHop, curL, othL, curR, othR);
        Orvanta_FFT_NEON(curL, curR);
        left.resize(kBins);
        right.resize(kBins);
        loops.separate(curL, curR, 512, left.data(), right.data());
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void perHop(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kHop); }

// The whole hop: analysis, transform pair, suppression, synthesis.
void BM_WindSpectral_Hop(benchmark::State& state) {
    Scene& s = scene();
    std::vector<short> in = s.hop, out(2 * kHop);
    for (auto _ : state) {
        s.obj->Convert2Spectrum_Exe(reinterpret_cast<short (*)[2]>(out.data()), reinterpret_cast<short (*)[2]>(in.data()));
        benchmark::ClobberMemory();
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_Hop);

// The forward and the inverse transform of one hop.
void BM_WindSpectral_TransformPair(benchmark::State& state) {
    Orvanta_FFT_NEON_Init(9);
    Scene& s = scene();
    std::vector<int32_t> re(512), im(512), re0(512), im0(512);
    std::memcpy(re0.data(), s.obj->fftBuf[0], sizeof(int32_t) * 512);
    std::memcpy(im0.data(), s.obj->fftBuf[2], sizeof(int32_t) * 512);
    for (auto _ : state) {
        re = re0;
        im = im0;
        Orvanta_FFT_NEON(re.data(), im.data());
        Orvanta_IFFT_NEON(re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_TransformPair);

// The suppression of one hop's two spectra (copied afresh each time: the
// suppression works in place).
void BM_WindSpectral_Suppression(benchmark::State& state) {
    Scene& s = scene();
    std::vector<ComplexInt> l(kBins), r(kBins);
    for (auto _ : state) {
        l = s.left;
        r = s.right;
        s.obj->SpectralProcessing_stereo(l.data(), r.data());
        benchmark::DoNotOptimize(l.data());
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_Suppression);

// The per-bin kernels of the suppression, one by one (channel gains: both
// channels, as a hop runs it).
void BM_WindSpectral_ChannelGains(benchmark::State& state) {
    Scene& s = scene();
    Velmira_WindNR& o = *s.obj;
    const tavro::windnr::ChannelGainsFn gains = tavro::windnr::kernels().channelGains;
    std::vector<ComplexInt> l(kBins), r(kBins);
    for (auto _ : state) {
        l = s.left;
        r = s.right;
        gains(o, o.scratch.gains, o.power[0], o.cross, 1400, 24576, l.data(), kBins);
        gains(o, o.scratch.gains, o.power[1], o.cross, 1400, 24576, r.data(), kBins);
        benchmark::DoNotOptimize(l.data());
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_ChannelGains);

void BM_WindSpectral_Spectra(benchmark::State& state) {
    Scene& s = scene();
    Velmira_WindNR& o = *s.obj;
    const tavro::windnr::SpectraFn spectra = tavro::windnr::kernels().spectra;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            spectra(s.left.data(), s.right.data(), o.power[0], o.power[1], o.cross, kBins, 0));
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_Spectra);

void BM_WindSpectral_PhaseChanges(benchmark::State& state) {
    Scene& s = scene();
    Velmira_WindNR& o = *s.obj;
    const tavro::windnr::PhaseFn phase = tavro::windnr::kernels().phaseChanges;
    for (auto _ : state) {
        int32_t sum = 0, count = 0;
        phase(o.cross, o.prevPhase, o.power[0], o.power[1], 1000, o.lowBinCount, &sum, &count);
        benchmark::DoNotOptimize(sum);
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_PhaseChanges);

// The analysis and synthesis loops of one hop on copies of the frames,
// one by one.
struct Frames {
    std::vector<int32_t> buf = std::vector<int32_t>(4 * 512);
    std::vector<ComplexInt> l, r;
    std::vector<short> out = std::vector<short>(2 * kHop);
    int32_t *curL, *othL, *curR, *othR;
    short (*in)[2];
    explicit Frames(Scene& s) : l(s.left), r(s.right) {
        std::memcpy(buf.data(), s.obj->fftBuf, sizeof(int32_t) * 4 * 512);
        curL = buf.data();
        othL = curL + 512;
        curR = othL + 512;
        othR = curR + 512;
        in = reinterpret_cast<short (*)[2]>(s.hop.data());
    }
    short (*pairsOut())[2] { return reinterpret_cast<short (*)[2]>(out.data()); }
};

void BM_WindSpectral_Window(benchmark::State& state) {
    Scene& s = scene();
    Frames f(s);
    const tavro::windnr::AnalysisLoops& loops = *tavro::windnr::kernels().analysis;
    for (auto _ : state) {
        loops.window(f.in, s.obj->window, kHop, f.curL, f.othL, f.curR, f.othR);
        benchmark::ClobberMemory();
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_Window);

void BM_WindSpectral_Separate(benchmark::State& state) {
    Frames f(scene());
    const tavro::windnr::AnalysisLoops& loops = *tavro::windnr::kernels().analysis;
    for (auto _ : state) {
        loops.separate(f.curL, f.curR, 512, f.l.data(), f.r.data());
        benchmark::ClobberMemory();
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_Separate);

void BM_WindSpectral_Recombine(benchmark::State& state) {
    Frames f(scene());
    const tavro::windnr::AnalysisLoops& loops = *tavro::windnr::kernels().analysis;
    for (auto _ : state) {
        loops.recombine(f.l.data(), f.r.data(), 512, f.curL, f.curR);
        benchmark::ClobberMemory();
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_Recombine);

// The synthesis shifts the frames in place: a shift of 0 keeps them as
// they are from one call to the next.
void BM_WindSpectral_Synthesize(benchmark::State& state) {
    Scene& s = scene();
    Frames f(s);
    const tavro::windnr::AnalysisLoops& loops = *tavro::windnr::kernels().analysis;
    for (auto _ : state) {
        loops.synthesize(f.curL, f.curR, f.othL, f.othR, s.obj->window, 512, 0, f.pairsOut());
        benchmark::ClobberMemory();
    }
    perHop(state);
}
BENCHMARK(BM_WindSpectral_Synthesize);

}  // namespace
