// Deterministic test signals shared by the suites: white noise, a triangle,
// synthetic wind and interleaving. Integer arithmetic (and exactly rounded
// double operations), so every signal, and every digest over it, is the
// same on every machine. Saturation to 16 bits is the library's sat16.
#ifndef TAVROREC_TEST_SIGNALS_H
#define TAVROREC_TEST_SIGNALS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/digest.h"
#include "common/fixed_point.h"

namespace tavrotest {

// Uniform random samples over the whole 16-bit range.
inline std::vector<int16_t> noise(size_t n, uint32_t seed) {
    Rng r(seed);
    std::vector<int16_t> v(n);
    for (auto &s : v) s = r.sample();
    return v;
}

// Left and right channels into one interleaved stereo buffer.
inline std::vector<int16_t> interleave(const std::vector<int16_t> &l,
                                       const std::vector<int16_t> &r) {
    std::vector<int16_t> v(2 * l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        v[2 * i] = l[i];
        v[2 * i + 1] = r[i];
    }
    return v;
}

// Triangle wave in 0..65536 with the given period in samples.
inline int64_t triangle(int64_t n, int64_t period) {
    const int64_t p = n % period;
    const int64_t half = period / 2;
    return p < half ? p * 65536 / half : (period - p) * 65536 / (period - half);
}

// Integer square root (floor).
inline uint64_t isqrt(uint64_t v) {
    uint64_t r = 0, bit = uint64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// How a wind signal is shaped and brought to its level.
struct WindShape {
    int shift = 0;            // low-pass shift; 0 scales it with the rate (8, 7 or 6)
    int64_t gustPeriod = 0;   // samples; 0 gives one gust per second
    uint32_t gustPhase = 0;   // samples into the first gust
    bool roundedScale = false;  // level from a rounded Q16 factor over the double RMS,
                                // else exact division by the integer RMS
};

// Synthetic wind for one microphone: white noise through two one-pole
// low-pass sections y += (x - y) >> shift (corner near 30 Hz at 48 kHz with
// the default shift; a larger shift gives slower wind), with slow gusts
// between 0.5 and 1.0 of the level, scaled to about rms RMS. Independent
// per seed.
inline std::vector<int32_t> wind(size_t n, int32_t rate, uint32_t seed, int32_t rms,
                                 WindShape shape = {}) {
    Rng rng(seed);
    const int shift = shape.shift != 0 ? shape.shift : (rate >= 32000 ? 8 : (rate >= 16000 ? 7 : 6));
    const int64_t gustPeriod = shape.gustPeriod != 0 ? shape.gustPeriod : rate;
    std::vector<int64_t> raw(n);
    int64_t y1 = 0, y2 = 0;
    uint64_t energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t x = rng.range(-32768, 32767);
        y1 += (x * 256 - y1) >> shift;
        y2 += (y1 - y2) >> shift;
        const uint32_t t = static_cast<uint32_t>(i) + shape.gustPhase;
        const int64_t gust = 32768 + triangle(t, gustPeriod) / 2;  // 0.5..1.0 in Q16
        raw[i] = (y2 / 256) * gust / 65536;
        energy += static_cast<uint64_t>(raw[i] * raw[i]);
    }
    std::vector<int32_t> v(n);
    if (n == 0) return v;
    if (shape.roundedScale) {
        // The square root and the division are exactly rounded everywhere.
        const double r = std::sqrt(static_cast<double>(energy) / static_cast<double>(n));
        const int64_t scaleQ16 = r > 0.0 ? static_cast<int64_t>(rms * 65536.0 / r + 0.5) : 0;
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(raw[i] * scaleQ16 / 65536);
    } else {
        const int64_t r = static_cast<int64_t>(isqrt(energy / n));
        for (size_t i = 0; i < n; ++i) v[i] = r > 0 ? static_cast<int32_t>(raw[i] * rms / r) : 0;
    }
    return v;
}

}  // namespace tavrotest

#endif
