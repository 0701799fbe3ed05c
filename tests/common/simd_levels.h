// Test support for the accelerated paths: the levels this machine can run
// besides the portable one, a guard that restores the level in force, and
// full-range or extreme words for the parity tests.
//
// A level this processor cannot run is not tested; so that no run passes
// without the levels it was meant to cover, TAVROREC_REQUIRE_LEVELS names
// levels (comma-separated, as TAVROREC_SIMD spells them, e.g. avx2,avx512)
// whose absence fails every test that asks for the levels. Each test
// program ends with a line naming the accelerated levels its tests ran
// and those they could not.
#ifndef TAVROREC_TEST_SIMD_LEVELS_H
#define TAVROREC_TEST_SIMD_LEVELS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/simd_level.h"

namespace tavrotest {

// Levels that TAVROREC_REQUIRE_LEVELS names; a name that is no level fails.
inline std::vector<tavro::simd::Level> requiredLevels() {
    std::vector<tavro::simd::Level> out;
    const char *env = std::getenv("TAVROREC_REQUIRE_LEVELS");
    if (env == nullptr) return out;
    std::string list(env);
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        tavro::simd::Level l;
        if (tavro::simd::parseLevel(name.c_str(), &l)) {
            out.push_back(l);
        } else {
            ADD_FAILURE() << "TAVROREC_REQUIRE_LEVELS names an unknown level: " << name;
        }
    }
    return out;
}

// Whether a test of this program asked for the levels (and so ran those
// this processor has).
inline bool &levelsAsked() {
    static bool asked = false;
    return asked;
}

// Every accelerated level this build and processor can run; fails the
// calling test for each required level among those it cannot run.
inline std::vector<tavro::simd::Level> acceleratedLevels() {
    for (tavro::simd::Level l : requiredLevels()) {
        if (!tavro::simd::supported(l)) {
            ADD_FAILURE() << "level " << tavro::simd::levelName(l)
                          << " is required (TAVROREC_REQUIRE_LEVELS) but this processor cannot run it";
        }
    }
    levelsAsked() = true;
    std::vector<tavro::simd::Level> out;
    for (int i = 1; i < tavro::simd::kLevelCount; ++i) {
        const auto l = static_cast<tavro::simd::Level>(i);
        if (tavro::simd::supported(l)) out.push_back(l);
    }
    return out;
}

// Whether this processor runs level l, for a test of one level's kernel;
// fails the calling test where l is required and cannot run.
inline bool levelRuns(tavro::simd::Level l) {
    for (tavro::simd::Level r : requiredLevels()) {
        if (r == l && !tavro::simd::supported(l)) {
            ADD_FAILURE() << "level " << tavro::simd::levelName(l)
                          << " is required (TAVROREC_REQUIRE_LEVELS) but this processor cannot run it";
        }
    }
    levelsAsked() = true;
    return tavro::simd::supported(l);
}

// The closing line of a test program whose tests asked for the levels.
class LevelReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (!levelsAsked()) return;
        using tavro::simd::Level;
        const Level best = tavro::simd::bestLevel();
        std::vector<Level> ours;  // the accelerated levels of this architecture
        if (best == Level::Neon) ours = {Level::Neon};
        if (tavro::simd::x86Rank(best) > 0) ours = {Level::Sse2, Level::Avx2, Level::Avx512};
        std::string ran, missed;
        for (Level l : ours) (tavro::simd::supported(l) ? ran : missed) += std::string(" ") + tavro::simd::levelName(l);
        std::printf("[ levels   ] accelerated levels run:%s; not run on this processor:%s\n",
                    ran.empty() ? " none" : ran.c_str(), missed.empty() ? " none" : missed.c_str());
    }
};
inline ::testing::Environment *const kLevelReport = ::testing::AddGlobalTestEnvironment(new LevelReport);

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
