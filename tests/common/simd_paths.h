// Test support for the accelerated paths: the levels this machine can run,
// portable included, and (from simd_levels.h) a guard that puts the level
// in force back when a test ends.
#ifndef TAVROREC_TEST_SIMD_PATHS_H
#define TAVROREC_TEST_SIMD_PATHS_H

#include <vector>

#include "common/simd_level.h"
#include "common/simd_levels.h"

namespace tavrotest {

// Every level this build and processor can run, portable first.
inline std::vector<tavro::simd::Level> runnableLevels() {
    std::vector<tavro::simd::Level> out{tavro::simd::Level::Portable};
    for (tavro::simd::Level l : acceleratedLevels()) out.push_back(l);
    return out;
}

}  // namespace tavrotest

#endif
