// Test support for the accelerated paths: the levels this machine can run
// besides the portable one, and a guard that restores the level in force.
#ifndef TAVROREC_TEST_SIMD_LEVELS_H
#define TAVROREC_TEST_SIMD_LEVELS_H

#include <vector>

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

}  // namespace tavrotest

#endif
