// Test support for the accelerated paths: the levels this machine can run,
// and a guard that puts the level in force back when a test ends.
#ifndef TAVROREC_TEST_SIMD_PATHS_H
#define TAVROREC_TEST_SIMD_PATHS_H

#include <vector>

#include "common/simd_level.h"

namespace tavrotest {

// Every level this build and processor can run, portable first.
inline std::vector<tavro::simd::Level> runnableLevels() {
    using tavro::simd::Level;
    std::vector<Level> out;
    for (Level l : {Level::Portable, Level::Sse2, Level::Avx2, Level::Avx512, Level::Neon}) {
        if (tavro::simd::supported(l)) out.push_back(l);
    }
    return out;
}

class LevelGuard {
public:
    LevelGuard() : saved_(tavro::simd::level()) {}
    ~LevelGuard() { tavro::simd::setLevel(saved_); }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;

private:
    tavro::simd::Level saved_;
};

}  // namespace tavrotest

#endif
