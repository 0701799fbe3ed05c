// Deterministic test recordings for the compressor, integer arithmetic only
// (identical on every machine): noise at several levels, silence, triangle
// tones and full-scale passages, in segments, different per channel.
#ifndef TAVROREC_TEST_MBC_SIGNALS_H
#define TAVROREC_TEST_MBC_SIGNALS_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/digest.h"
#include "common/fixed_point.h"
#include "common/signals.h"

namespace mbctest {

// Triangle wave of the given period (frames) and peak.
inline int32_t triangle(int64_t n, int32_t period, int32_t peak) {
    const int32_t p = static_cast<int32_t>(n % period);
    const int32_t half = period / 2;
    const int32_t ramp = p < half ? p : period - p;  // 0..half
    return static_cast<int32_t>((static_cast<int64_t>(4 * ramp - period) * peak) / period);
}

// One channel of a recording in segments of segLen frames.
inline std::vector<int16_t> recording(int frames, uint32_t seed, int segLen = 4000) {
    tavrotest::Rng rng(seed);
    std::vector<int16_t> x(frames);
    for (int n = 0; n < frames; ++n) {
        const int seg = static_cast<int>((n / segLen + seed) % 8);
        const int32_t noise = rng.sample();
        int32_t v = 0;
        switch (seg) {
            case 0: v = noise >> 2; break;                                   // loud noise
            case 1: v = noise >> 10; break;                                  // near-silent noise
            case 2: v = 0; break;                                            // silence
            case 3: v = triangle(n, 96, 9000) + (noise >> 11); break;        // tone in a quiet floor
            case 4: v = triangle(n, 40, 3000) + triangle(n, 700, 6000); break;
            case 5: v = noise >> 12; break;                                  // faint noise
            case 6: v = (n / 50) % 2 ? 32767 : -32768; break;               // full-scale square
            case 7: v = triangle(n, 150, 20000) + (noise >> 3); break;
        }
        x[n] = tavro::sat16(v);
    }
    return x;
}

using tavrotest::interleave;

}  // namespace mbctest

#endif
