// Deterministic stereo test signals for wind noise reduction and small
// helpers that drive an object through its interface.
#ifndef TAVROREC_TEST_WINDNR_SIGNALS_H
#define TAVROREC_TEST_WINDNR_SIGNALS_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavrorec_windnr.h"
#include "common/digest.h"
#include "common/fixed_point.h"
#include "common/signals.h"

namespace wnrtest {

using Pairs = std::vector<short>;  // interleaved left, right

inline short (*AsPairs(Pairs& v))[2] { return reinterpret_cast<short (*)[2]>(v.data()); }

// Independent white noise in the two channels, uniform in -amp..amp.
inline Pairs WhiteNoise(int pairs, int amp, uint32_t seed) {
    tavrotest::Rng rng(seed);
    Pairs v(2 * static_cast<size_t>(pairs));
    for (auto& s : v) s = static_cast<short>(rng.range(-amp, amp));
    return v;
}

// The generators below use integer arithmetic only, so every signal (and
// every digest over it) is bit-identical on every machine.

using tavrotest::triangle;

// Speech-like audio (one channel): a sawtooth voice source (harmonics
// falling 6 dB per octave) whose pitch glides between about 110 and 190 Hz,
// gently low-pass filtered, in syllables of rate/4 samples with a pause at
// the end of each. Peak about amp.
inline std::vector<int32_t> SpeechLike(int pairs, int rate, int32_t amp, uint32_t seed) {
    tavrotest::Rng rng(seed);
    std::vector<int32_t> v(static_cast<size_t>(pairs));
    uint32_t phase = 0;
    int64_t lp = 0;
    const int64_t syllable = rate / 4;
    for (int n = 0; n < pairs; ++n) {
        // pitch 110..190 Hz, as a phase step of f * 2^32 / rate
        const int64_t f = 110 + (80 * triangle(n, rate + rate / 3)) / 65536;
        phase += static_cast<uint32_t>((f << 32) / rate);
        const int64_t saw = static_cast<int32_t>(phase) >> 16;  // -32768..32767
        lp += (saw * 4096 - lp) >> 1;                          // mild tilt, Q12
        const int64_t pos = n % syllable;
        const int64_t voiced = syllable * 4 / 5;
        const int64_t env = pos < voiced ? triangle(pos, voiced) : 0;  // 0..65536
        const int64_t breath = rng.range(-600, 600);
        const int64_t s = ((lp >> 12) + breath) * env / 65536;
        v[static_cast<size_t>(n)] = static_cast<int32_t>(s * amp / 32768);
    }
    return v;
}

// Synthetic wind (one channel), about amp RMS, with gusts whose period
// and phase follow the seed; shift as in tavrotest::WindShape.
inline std::vector<int32_t> Wind(int pairs, int rate, int32_t amp, uint32_t seed,
                                 int shift = 0) {
    tavrotest::WindShape shape;
    shape.shift = shift;
    shape.gustPeriod = rate + 7 * static_cast<int64_t>(seed % 97);
    shape.gustPhase = seed;
    shape.roundedScale = true;
    return tavrotest::wind(static_cast<size_t>(pairs), rate, seed, amp, shape);
}

using tavro::sat16;

// A two-microphone scene: speech identical in both channels throughout,
// strong independent wind in the two channels from windStart to windEnd.
inline Pairs Scene(int pairs, int rate, int windStart, int windEnd, uint32_t seed,
                   int windShift = 0) {
    const std::vector<int32_t> speech = SpeechLike(pairs, rate, 6000, seed);
    const std::vector<int32_t> wl = Wind(pairs, rate, 8000, seed * 7u + 1u, windShift);
    const std::vector<int32_t> wr = Wind(pairs, rate, 8000, seed * 13u + 5u, windShift);
    Pairs v(2 * static_cast<size_t>(pairs));
    for (int n = 0; n < pairs; ++n) {
        const bool wind = n >= windStart && n < windEnd;
        const size_t i = static_cast<size_t>(n);
        v[2 * i] = sat16(static_cast<int64_t>(speech[i]) + (wind ? wl[i] : 0));
        v[2 * i + 1] = sat16(static_cast<int64_t>(speech[i]) + (wind ? wr[i] : 0));
    }
    return v;
}

struct ObjectDeleter {
    void operator()(Velmira_WindNR* p) const { delete p; }
};
using ObjectPtr = std::unique_ptr<Velmira_WindNR, ObjectDeleter>;

// A heap object set up for the rate and mode.
inline ObjectPtr MakeObject(int rate, Velmira_WindNR_Buf_Flag_T flag) {
    ObjectPtr p(new Velmira_WindNR());
    p->Init(rate, flag);
    return p;
}

// Runs the whole input through Exe in calls of the given lengths (cycled),
// returning the output stream.
inline Pairs RunInCalls(Velmira_WindNR_Interface& obj, const Pairs& input,
                        const std::vector<int>& callLengths) {
    Pairs in = input;
    Pairs out(in.size());
    const int total = static_cast<int>(in.size() / 2);
    int pos = 0;
    size_t k = 0;
    while (pos < total) {
        int c = callLengths[k++ % callLengths.size()];
        if (c > total - pos) c = total - pos;
        obj.Exe(AsPairs(out) + pos, AsPairs(in) + pos, c);
        pos += c;
    }
    return out;
}

}  // namespace wnrtest

#endif
