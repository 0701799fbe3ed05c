// Test support for the accelerated paths: the levels this machine can run
// besides the portable one, a guard that restores the level in force, and
// full-range or extreme words for the parity tests.
#ifndef TAVROREC_TEST_SIMD_LEVELS_H
#define TAVROREC_TEST_SIMD_LEVELS_H

#include <vector>

#include "common/digest.h"
#include "common/simd_level.h"

namespace tavrotest {

inline std::vector<tavro::simd::Level> acceleratedLevels() {
    std::vector<tavro::simd::Level> out;
    for (int i = 1; i < tavro::simd::kLevelCount; ++i) {
        const auto l = static_cast<tavro::simd::Level>(i);
        if (tavro::simd::supported(l)) out.push_back(l);
    }
    return out;
}

struct LevelGuard {
    tavro::simd::Level saved = tavro::simd::level();
    ~LevelGuard() { tavro::simd::setLevel(saved); }
};

// A full-range 32-bit word, or one of the extremes where sums and products
// wrap or saturate.
inline int32_t parityWord(Rng &rng, bool extreme) {
    static const int32_t kExtremes[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1,      0,     1,
                                        1 << 30,   -(1 << 30), 65535,        -65536, 32767, -32768};
    constexpr uint32_t kCount = sizeof kExtremes / sizeof kExtremes[0];
    return extreme ? kExtremes[rng.next() % kCount] : static_cast<int32_t>(rng.next());
}

}  // namespace tavrotest

#endif
