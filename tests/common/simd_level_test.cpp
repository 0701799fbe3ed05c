// The instruction-set level: names, lowering of a level the processor
// cannot run, and the choice of a kernel from a table with gaps.
#include <gtest/gtest.h>

#include "common/simd_level.h"

namespace {

using tavro::simd::Level;

// Each kernel returns its level's index in the table, so calling the chosen function shows which
// entry was picked.
int portableKernel() { return 0; }
int sse2Kernel() { return 1; }
int avx2Kernel() { return 2; }
int neonKernel() { return 3; }
int avx512Kernel() { return 4; }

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

TEST(SimdLevel, KernelTableFallsBackToTheNearestLowerEntry) {
    LevelGuard guard;
    using Fn = int (*)();
    const Fn full[tavro::simd::kLevelCount] = {portableKernel, sse2Kernel, avx2Kernel, neonKernel, avx512Kernel};
    // Entries without an initialiser are null too, so the AVX-512 slot is a gap like the AVX2 and
    // NEON ones.
    const Fn sparse[tavro::simd::kLevelCount] = {portableKernel, sse2Kernel, nullptr, nullptr};
    tavro::simd::setLevel(Level::Portable);
    EXPECT_EQ(tavro::simd::kernelFor(full)(), 0);
    EXPECT_EQ(tavro::simd::kernelFor(sparse)(), 0);
    const Level best = tavro::simd::setLevel(tavro::simd::bestLevel());
    EXPECT_EQ(tavro::simd::kernelFor(full)(), static_cast<int>(best));
    // NEON drops straight to the portable entry, although SSE2 has a lower index than NEON. The
    // x86 levels above portable all end at the SSE2 entry, so they expect 1.
    const int expectSparse = best == Level::Neon ? 0 : (best == Level::Portable ? 0 : 1);
    EXPECT_EQ(tavro::simd::kernelFor(sparse)(), expectSparse);
}

TEST(SimdLevel, Avx512FallsBackToAvx2NeverToTheNeonEntry) {
    LevelGuard guard;
    if (!tavro::simd::supported(Level::Avx512)) GTEST_SKIP() << "processor without AVX-512";
    using Fn = int (*)();
    // The NEON entry sits at index 3, between AVX2 and AVX-512. A plain walk down from index 4
    // would return 3 here; the expected 2 shows that the search steps over it.
    const Fn noAvx512[tavro::simd::kLevelCount] = {portableKernel, sse2Kernel, avx2Kernel, neonKernel, nullptr};
    const Fn sse2Only[tavro::simd::kLevelCount] = {portableKernel, sse2Kernel, nullptr, neonKernel, nullptr};
    ASSERT_EQ(tavro::simd::setLevel(Level::Avx512), Level::Avx512);
    EXPECT_EQ(tavro::simd::kernelFor(noAvx512)(), 2);
    EXPECT_EQ(tavro::simd::kernelFor(sse2Only)(), 1);
    // Lowering: a request for AVX-512 on this processor stays; AVX2 below it stays too.
    EXPECT_EQ(tavro::simd::setLevel(Level::Avx2), Level::Avx2);
    EXPECT_EQ(tavro::simd::kernelFor(noAvx512)(), 2);
}

}  // namespace
