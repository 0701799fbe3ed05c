// Deterministic test signals shared by the calibration suites.
#ifndef TAVROREC_TEST_MICCAL_SIGNALS_H
#define TAVROREC_TEST_MICCAL_SIGNALS_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/digest.h"
#include "common/signals.h"

namespace miccaltest {

using tavrotest::noise;

// A sine of the given period in samples (integer phase so every machine
// computes the same values), amplitude a.
inline std::vector<int16_t> sine(size_t n, double period, double a) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(std::lrint(a * std::sin(6.283185307179586 * static_cast<double>(i % 100000) / period)));
    }
    return v;
}

// A speech-like signal: noise bursts shaped by a slow envelope.
inline std::vector<int16_t> bursts(size_t n, uint32_t seed) {
    tavrotest::Rng r(seed);
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t env = static_cast<int32_t>((i / 64) % 200);  // 0..199 ramp per burst
        const int32_t amp = env < 100 ? env * 300 : (199 - env) * 300;
        v[i] = static_cast<int16_t>((static_cast<int32_t>(r.sample()) * amp) / 32768);
    }
    return v;
}

// Biquad sets (Q30): pass-through, and a 48 kHz-style high-pass near 100 Hz.
constexpr int32_t kUnity[5] = {1073741824, 0, 0, 0, 0};
constexpr int32_t kHighPass[5] = {1063849116, -2127698232, 1063849116, 2127607086, -1054047555};

}  // namespace miccaltest

#endif
