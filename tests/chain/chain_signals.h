// Deterministic recordings for the chain suites, built in integer arithmetic
// only, so every machine produces exactly the same samples.
#ifndef TAVROREC_TEST_CHAIN_SIGNALS_H
#define TAVROREC_TEST_CHAIN_SIGNALS_H

#include <cstdint>
#include <vector>

#include "common/digest.h"
#include "common/fixed_point.h"
#include "common/signals.h"

namespace chaintest {

using tavro::sat16;
using tavrotest::noise;

// Sine of a 32-bit phase (full turn = 2^32), Q15, from a parabola with one
// correction step: within about 0.1 % of a true sine, integer only.
inline int32_t isin(uint32_t phase) {
    // x in -32768..32767 stands for -pi..pi.
    const int32_t x = static_cast<int32_t>(static_cast<int16_t>(phase >> 16));
    const int32_t ax = x < 0 ? -x : x;
    // y = 4 x (1 - |x|) with x in turns of pi, Q15.
    const int32_t y = static_cast<int32_t>((static_cast<int64_t>(4) * x * (32768 - ax)) >> 15);
    const int32_t ay = y < 0 ? -y : y;
    // y' = 0.225 (y |y| - y) + y
    const int64_t corr = (static_cast<int64_t>(y) * ay >> 15) - y;
    return y + static_cast<int32_t>((corr * 7373) >> 15);
}

inline uint32_t phaseStep(int32_t hz, int32_t rate) {
    return static_cast<uint32_t>((static_cast<uint64_t>(hz) << 32) / static_cast<uint64_t>(rate));
}

// Speech-like mono recording (syllables of 100 ms): a voiced source (harmonics of a pitch that
// glides between 110 and 220 Hz) under a syllable envelope, pauses with a
// low noise floor, a stretch of digital silence and a loud passage that
// reaches full scale. Level in Q15 of full scale.
inline std::vector<int16_t> voice(size_t n, int32_t rate, uint32_t seed, int32_t level = 8000) {
    tavrotest::Rng rng(seed);
    std::vector<int16_t> v(n);
    uint32_t phase[8] = {};
    const size_t syllable = static_cast<size_t>(rate) / 10;  // 100 ms
    for (size_t i = 0; i < n; ++i) {
        const size_t s = i / syllable;
        const size_t pos = i % syllable;
        // Pitch: a slow triangle between 110 and 220 Hz.
        const int32_t tri = static_cast<int32_t>((i / (static_cast<size_t>(rate) / 100)) % 200);
        const int32_t f0 = 110 + (tri < 100 ? tri : 199 - tri) * 110 / 100;
        int64_t src = 0;
        for (int h = 0; h < 8; ++h) {
            const int32_t fh = f0 * (h + 1);
            if (2 * fh >= rate) break;
            phase[h] += phaseStep(fh, rate);
            src += isin(phase[h]) / (h + 1);
        }
        // Envelope: rise over the first quarter, fall over the rest; every
        // fourth syllable is a pause.
        int64_t env;
        if (s % 4 == 3) {
            env = 0;
        } else {
            const size_t q = syllable / 4;
            env = pos < q ? static_cast<int64_t>(pos) * 32768 / static_cast<int64_t>(q)
                          : static_cast<int64_t>(syllable - pos) * 32768 /
                                static_cast<int64_t>(syllable - q);
        }
        int64_t x = (src * env >> 15) * level >> 15;
        x += rng.sample() >> 9;  // noise floor, about -48 dBFS
        // Digital silence in syllable 6, a loud passage in syllables 9 and 10.
        if (s == 6) x = 0;
        if (s == 9 || s == 10) x *= 3;
        v[i] = sat16(x);
    }
    return v;
}

// Two-microphone recording, interleaved: the same voice reaches both
// microphones (the right one a few samples later and a little weaker), each
// with its own noise; between windStart and windEnd (in pairs) strong,
// independent low-frequency noise on both microphones stands for wind.
inline std::vector<int16_t> stereoScene(size_t pairs, int32_t rate, uint32_t seed,
                                        size_t windStart = 0, size_t windEnd = 0) {
    const std::vector<int16_t> v = voice(pairs + 8, rate, seed);
    tavrotest::Rng rng(seed * 7u + 3u);
    const size_t windLen = windEnd > windStart ? windEnd - windStart : 0;
    const std::vector<int32_t> wl = tavrotest::wind(windLen, rate, seed * 11u + 1u, 8000);
    const std::vector<int32_t> wr = tavrotest::wind(windLen, rate, seed * 13u + 5u, 8000);
    std::vector<int16_t> out(2 * pairs);
    for (size_t i = 0; i < pairs; ++i) {
        int64_t l = v[i + 5];
        int64_t r = (static_cast<int64_t>(v[i]) * 27000) >> 15;
        l += rng.sample() >> 10;
        r += rng.sample() >> 10;
        if (i >= windStart && i < windEnd) {
            l += wl[i - windStart];
            r += wr[i - windStart];
        }
        out[2 * i] = sat16(l);
        out[2 * i + 1] = sat16(r);
    }
    return out;
}

}  // namespace chaintest

#endif
