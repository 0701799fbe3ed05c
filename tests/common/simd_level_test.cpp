// The instruction-set level: names, lowering of a level the processor
// cannot run, which levels' kernels a level runs, and the kernels of the
// level in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/simd_dispatch.h"
#include "common/simd_level.h"
#include "common/simd_levels.h"

namespace {

using tavro::simd::Level;

// The level in force outlives a test, so it is saved on construction and put back by the
// destructor, which also runs when a failed ASSERT returns early.
struct LevelGuard {
    Level saved = tavro::simd::level();
    ~LevelGuard() { tavro::simd::setLevel(saved); }
};

TEST(SimdLevel, NamesRoundTripAndUnknownNamesAreRefused) {
    for (int i = 0; i < tavro::simd::kLevelCount; ++i) {
        const Level l = static_cast<Level>(i);
        Level parsed = Level::Portable;
        ASSERT_TRUE(tavro::simd::parseLevel(tavro::simd::levelName(l), &parsed));
        EXPECT_EQ(parsed, l);
    }
    // Starts at a level other than Portable, so a refused name that still wrote a default through
    // the pointer would show up below.
    Level untouched = Level::Avx2;
    // Near misses: matching is exact in case and length, with no prefixes accepted and no trailing
    // space trimmed.
    for (const char* bad : {"", "AVX2", "avx", "sse4", "portable "}) {
        EXPECT_FALSE(tavro::simd::parseLevel(bad, &untouched)) << bad;
    }
    EXPECT_FALSE(tavro::simd::parseLevel(nullptr, &untouched));
    EXPECT_EQ(untouched, Level::Avx2);
}

TEST(SimdLevel, RequestsAreLoweredToWhatTheProcessorRuns) {
    LevelGuard guard;
    const Level best = tavro::simd::bestLevel();
    EXPECT_TRUE(tavro::simd::supported(best));
    EXPECT_TRUE(tavro::simd::supported(Level::Portable));
    EXPECT_EQ(tavro::simd::setLevel(Level::Portable), Level::Portable);
    EXPECT_EQ(tavro::simd::level(), Level::Portable);
    for (int i = 0; i < tavro::simd::kLevelCount; ++i) {
        const Level want = static_cast<Level>(i);
        const Level got = tavro::simd::setLevel(want);
        EXPECT_TRUE(tavro::simd::supported(got));
        // Holds in both directions: a supported request is taken as it is, and an unsupported one
        // must come back as some other, supported level.
        EXPECT_EQ(got == want, tavro::simd::supported(want));
        EXPECT_EQ(tavro::simd::level(), got);
    }
#if defined(__x86_64__)
    EXPECT_FALSE(tavro::simd::supported(Level::Neon));
    EXPECT_TRUE(tavro::simd::supported(Level::Sse2));
#elif defined(__ARM_NEON)
    EXPECT_EQ(best, Level::Neon);
    EXPECT_FALSE(tavro::simd::supported(Level::Avx2));
#endif
}

// Each row: a level, the kernel levels it runs. An x86-64 level runs the
// kernels of the x86-64 levels below it, never NEON's; NEON runs its own
// and the portable ones.
TEST(SimdLevel, EachLevelReachesItsOwnTheLowerX86OnesAndPortable) {
    struct Row {
        Level level;
        bool portable, sse2, avx2, neon, avx512;
    };
    const Row rows[] = {
        {Level::Portable, true, false, false, false, false}, {Level::Sse2, true, true, false, false, false},
        {Level::Avx2, true, true, true, false, false},       {Level::Avx512, true, true, true, false, true},
        {Level::Neon, true, false, false, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(tavro::simd::levelName(r.level));
        EXPECT_EQ(tavro::simd::reaches(r.level, Level::Portable), r.portable);
        EXPECT_EQ(tavro::simd::reaches(r.level, Level::Sse2), r.sse2);
        EXPECT_EQ(tavro::simd::reaches(r.level, Level::Avx2), r.avx2);
        EXPECT_EQ(tavro::simd::reaches(r.level, Level::Neon), r.neon);
        EXPECT_EQ(tavro::simd::reaches(r.level, Level::Avx512), r.avx512);
    }
}

// Versions named in any order: each level gets the version of the highest
// level it reaches; a level that reaches none keeps the kernel it had. And
// the struct in force follows setLevel.
enum Kernel { kPortable, kSse2, kAvx2, kNeon, kAvx512 };
using FakeFn = Kernel (*)();
Kernel portableK() { return kPortable; }
Kernel sse2K() { return kSse2; }
Kernel avx2K() { return kAvx2; }
Kernel neonK() { return kNeon; }
Kernel avx512K() { return kAvx512; }

TEST(SimdLevel, VersionsGiveEachLevelItsHighestReachedVersion) {
    struct Row {
        Level level;
        Kernel all, sse2AndAvx512, avx2Only;
    };
    const Row rows[] = {
        {Level::Portable, kPortable, kPortable, kPortable}, {Level::Sse2, kSse2, kSse2, kPortable},
        {Level::Avx2, kAvx2, kSse2, kAvx2},                  {Level::Avx512, kAvx512, kAvx512, kAvx2},
        {Level::Neon, kNeon, kPortable, kPortable},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(tavro::simd::levelName(r.level));
        FakeFn f = portableK;
        tavro::simd::Versions<FakeFn>().avx512(avx512K).neon(neonK).sse2(sse2K).avx2(avx2K).set(&f, r.level);
        EXPECT_EQ(f(), r.all);
        f = portableK;
        tavro::simd::Versions<FakeFn>().avx512(avx512K).sse2(sse2K).set(&f, r.level);
        EXPECT_EQ(f(), r.sse2AndAvx512);
        f = portableK;
        tavro::simd::Versions<FakeFn>().avx2(avx2K).set(&f, r.level);
        EXPECT_EQ(f(), r.avx2Only);
    }
}

struct Fake {
    FakeFn fn;
};
Fake fakeFor(Level l) {
    Fake k{portableK};
    tavro::simd::Versions<FakeFn>().sse2(sse2K).avx2(avx2K).avx512(avx512K).neon(neonK).set(&k.fn, l);
    return k;
}

TEST(SimdLevel, KernelsByLevelHoldsTheStructOfTheLevelInForce) {
    LevelGuard guard;
    const tavro::simd::KernelsByLevel<Fake> byLevel(fakeFor);
    for (int i = 0; i < tavro::simd::kLevelCount; ++i) {
        const Level got = tavro::simd::setLevel(static_cast<Level>(i));
        EXPECT_EQ(static_cast<int>(byLevel().fn()), static_cast<int>(got)) << tavro::simd::levelName(got);
    }
}

// The accelerated levels the parity tests run are the ones this processor
// supports (a level TAVROREC_REQUIRE_LEVELS names and this processor
// lacks fails here); the program's closing line names them.
TEST(SimdLevel, ParityTestsRunEverySupportedAcceleratedLevel) {
    const std::vector<Level> run = tavrotest::acceleratedLevels();
    for (int i = 1; i < tavro::simd::kLevelCount; ++i) {
        const Level l = static_cast<Level>(i);
        const bool listed = std::find(run.begin(), run.end(), l) != run.end();
        EXPECT_EQ(listed, tavro::simd::supported(l)) << tavro::simd::levelName(l);
    }
}

}  // namespace
