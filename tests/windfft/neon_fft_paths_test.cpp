// The vector passes (NEON on ARM, AVX2 and AVX-512 on x86-64) against the portable
// passes: they must agree bit for bit, pass by pass and for whole transforms, on random
// data at every order, including full-range data whose sums wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/kernel_tables.h"
#include "common/simd_paths.h"
#include "windfft/neon_fft_internal.h"
#include "windfft/wind_fft_call.h"
#include "tavrorec_fft_neon.h"

// Every kernel of the struct has its parity test in this program:
// a kernel added to the struct fails here until its test is written.
static_assert(sizeof(tavro::neonfft::Kernels) == 4 * sizeof(void *), "a kernel without a parity test");

namespace {

using tavro::neonfft::Passes;

TEST(NeonFftPaths, ExportedNamesRunTheNativePasses) {
    tavrotest::LevelGuard guard;
    for (tavro::simd::Level l : tavrotest::runnableLevels()) {
        tavro::simd::setLevel(l);
        const Passes* want = tavro::neonfft::kernelsFor(l).passes;
        EXPECT_EQ(&tavro::neonfft::nativePasses(), want) << tavro::simd::levelName(l);
    }
}

#if defined(__ARM_NEON) || defined(__x86_64__)

struct Arrays {
    std::vector<int32_t> re, im;
};

Arrays randomArrays(int n, uint32_t seed, bool fullRange) {
    tavrotest::Rng rng(seed);
    Arrays a{std::vector<int32_t>(n), std::vector<int32_t>(n)};
    for (int i = 0; i < n; ++i) {
        a.re[i] = fullRange ? static_cast<int32_t>(rng.next()) : rng.sample();
        a.im[i] = fullRange ? static_cast<int32_t>(rng.next()) : rng.sample();
    }
    return a;
}

// The vector pass sets the tables set at the levels this machine runs:
// NEON on ARM, AVX2 and AVX-512 on x86-64 (the tests skip where the
// processor has neither).
struct PassSet {
    std::string name;
    tavro::simd::Level level;  // the level whose exported names run them
    const Passes* passes;
};
std::vector<PassSet> vectorPassSets() {
    std::vector<PassSet> out;
    for (const auto& k : tavrotest::tableKernels(tavro::neonfft::kernelsFor, &tavro::neonfft::Kernels::passes))
        out.push_back({k.name, k.level, k.fn});
    return out;
}
bool haveVectorPasses() { return !vectorPassSets().empty(); }
const Passes& portable() { return *tavro::neonfft::kernelsFor(tavro::simd::Level::Portable).passes; }

TEST(NeonFftPaths, EveryPassAgreesWithThePortablePass) {
    if (!haveVectorPasses()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const PassSet& set : vectorPassSets()) {
    SCOPED_TRACE(set.name);
    const Passes& neon = *set.passes;
    for (bool full : {false, true}) {
        for (int order = 5; order <= 9; ++order) {
            SCOPED_TRACE(::testing::Message() << "order " << order << (full ? " full range" : ""));
            const int n = 1 << order;
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                const Arrays x = randomArrays(n, seed * 1000u + order, full);
                auto check = [&](const char* what, auto run) {
                    Arrays a = x, b = x;
                    run(neon, a);
                    run(portable(), b);
                    EXPECT_EQ(a.re, b.re) << what;
                    EXPECT_EQ(a.im, b.im) << what;
                };
                check("stage1", [&](const Passes& p, Arrays& a) { p.stage1(a.re.data(), a.im.data(), order); });
                check("stage3", [&](const Passes& p, Arrays& a) {
                    p.stage3(a.re.data(), a.im.data(), neonTwiddle[0], order);
                });
                check("complconj", [&](const Passes& p, Arrays& a) { p.complconj(a.im.data(), order); });
                check("radix-2", [&](const Passes& p, Arrays& a) {
                    p.stage2_1(a.re.data(), a.im.data(), neonTwiddle[0], n / 8);
                });
                // Block passes with the twiddles of an arbitrary block.
                const int b = static_cast<int>(seed) % 8;
                for (int span = 4; 8 * span <= n; span *= 2) {
                    check("radix-8", [&](const Passes& p, Arrays& a) {
                        p.stage2_3(a.re.data(), a.im.data(), neonTwiddle[b], neonTwiddle[2 * b],
                                   neonTwiddle[4 * b], span);
                    });
                }
                for (int span = 4; 4 * span <= n; span *= 2) {
                    check("radix-4", [&](const Passes& p, Arrays& a) {
                        p.stage2_2(a.re.data(), a.im.data(), neonTwiddle[b], neonTwiddle[2 * b], span);
                    });
                }
            }
        }
    }
    }
}

// Twiddles outside the table's range too: entries of -2^31 meet samples of
// -2^31, the one product whose doubled value saturates.
TEST(NeonFftPaths, ExtremeTwiddlesAndSamplesAgree) {
    if (!haveVectorPasses()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const PassSet& set : vectorPassSets()) {
    SCOPED_TRACE(set.name);
    const Passes& neon = *set.passes;
    const int32_t corners[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0, 1};
    tavrotest::Rng rng(77);
    std::vector<int32_t> tw(2 * 256);
    for (auto& w : tw) w = corners[rng.next() % 6];
    for (int order = 5; order <= 9; ++order) {
        const int n = 1 << order;
        Arrays x{std::vector<int32_t>(n), std::vector<int32_t>(n)};
        for (int i = 0; i < n; ++i) {
            x.re[i] = corners[rng.next() % 6];
            x.im[i] = corners[rng.next() % 6];
        }
        auto check = [&](const char* what, auto run) {
            Arrays a = x, b = x;
            run(neon, a);
            run(portable(), b);
            EXPECT_EQ(a.re, b.re) << what << " order " << order;
            EXPECT_EQ(a.im, b.im) << what << " order " << order;
        };
        check("stage3", [&](const Passes& p, Arrays& a) { p.stage3(a.re.data(), a.im.data(), tw.data(), order); });
        check("radix-2", [&](const Passes& p, Arrays& a) { p.stage2_1(a.re.data(), a.im.data(), tw.data(), n / 8); });
        check("radix-4", [&](const Passes& p, Arrays& a) {
            p.stage2_2(a.re.data(), a.im.data(), tw.data() + 2, tw.data() + 6, 4);
        });
        check("radix-8", [&](const Passes& p, Arrays& a) {
            p.stage2_3(a.re.data(), a.im.data(), tw.data() + 2, tw.data() + 10, tw.data() + 20, n / 8);
        });
    }
    }
}

TEST(NeonFftPaths, WholeTransformsAgreeAtEveryOrder) {
    if (!haveVectorPasses()) GTEST_SKIP() << "no AVX2 on this processor";
    tavrotest::LevelGuard guard;
    for (const PassSet& set : vectorPassSets()) {
    SCOPED_TRACE(set.name);
    const Passes& neon = *set.passes;
    tavro::simd::setLevel(set.level);
    ASSERT_EQ(&tavro::neonfft::nativePasses(), set.passes);
    for (int order = 5; order <= 9; ++order) {
        SCOPED_TRACE(order);
        Orvanta_FFT_NEON_Init(order);
        for (bool full : {false, true}) {
            for (uint32_t seed = 1; seed <= 8; ++seed) {
                const Arrays x = randomArrays(1 << order, seed * 31u + order, full);
                Arrays a = x, b = x, c = x;
                tavro::neonfft::forward(neon, order, a.re.data(), a.im.data());
                tavro::neonfft::forward(portable(), order, b.re.data(), b.im.data());
                Orvanta_FFT_NEON(c.re.data(), c.im.data());
                ASSERT_EQ(a.re, b.re);
                ASSERT_EQ(a.im, b.im);
                ASSERT_EQ(a.re, c.re);
                ASSERT_EQ(a.im, c.im);
                tavro::neonfft::inverse(neon, order, a.re.data(), a.im.data());
                tavro::neonfft::inverse(portable(), order, b.re.data(), b.im.data());
                Orvanta_IFFT_NEON(c.re.data(), c.im.data());
                ASSERT_EQ(a.re, b.re);
                ASSERT_EQ(a.im, b.im);
                ASSERT_EQ(c.re, b.re);
                ASSERT_EQ(c.im, b.im);
            }
        }
    }
    }
}

// Whole transforms with the table filled for another order: a set's
// whole-transform form (fewer passes, the reversal folded in) must give way
// to the passes, whose reversal follows the table as the loop does.
TEST(NeonFftPaths, WholeTransformsFollowATableOfAnotherOrder) {
    if (!haveVectorPasses()) GTEST_SKIP() << "no AVX2 on this processor";
    const int32_t saved = neonFftOrder;
    for (const PassSet& set : vectorPassSets())
        for (int tableOrder = 5; tableOrder <= 9; ++tableOrder) {
            Orvanta_FFT_NEON_Init(tableOrder);
            for (int order = 5; order <= 9; ++order) {
                if (order == tableOrder) continue;
                SCOPED_TRACE(::testing::Message() << set.name << " table " << tableOrder << " order " << order);
                const Arrays x = randomArrays(1 << order, 70u * tableOrder + order, true);
                Arrays a = x, b = x;
                tavro::neonfft::forward(*set.passes, order, a.re.data(), a.im.data());
                tavro::neonfft::forward(portable(), order, b.re.data(), b.im.data());
                ASSERT_EQ(a.re, b.re);
                ASSERT_EQ(a.im, b.im);
                tavro::neonfft::inverse(*set.passes, order, a.re.data(), a.im.data());
                tavro::neonfft::inverse(portable(), order, b.re.data(), b.im.data());
                ASSERT_EQ(a.re, b.re);
                ASSERT_EQ(a.im, b.im);
            }
        }
    if (tavro::neonfft::validOrder(saved)) Orvanta_FFT_NEON_Init(saved);
    neonFftOrder = saved;
}

// The bit reversal against the loop over the table, with the table filled
// for the transform's order (the fast forms) and for every other order
// (where the table's entries reach past the transform's points).
TEST(NeonFftPaths, BitReversalAgreesWithTheTableLoop) {
    if (!haveVectorPasses()) GTEST_SKIP() << "no AVX2 on this processor";
    const int32_t saved = neonFftOrder;
    for (const PassSet& set : vectorPassSets())
    for (int tableOrder = 5; tableOrder <= 9; ++tableOrder) {
        const Passes& neon = *set.passes;
        Orvanta_FFT_NEON_Init(tableOrder);
        for (int order = 5; order <= 9; ++order) {
            SCOPED_TRACE(::testing::Message() << set.name << " table " << tableOrder << " order " << order);
            const Arrays x = randomArrays(1 << order, 40u * tableOrder + order, true);
            Arrays a = x, b = x;
            neon.bitReverse(order, a.re.data(), a.im.data());
            portable().bitReverse(order, b.re.data(), b.im.data());
            ASSERT_EQ(a.re, b.re);
            ASSERT_EQ(a.im, b.im);
            if (order == tableOrder) {
                // Natural order from bit-reversed positions, point by point.
                for (int i = 0; i < (1 << order); ++i) {
                    ASSERT_EQ(a.re[neonBitRev[i]], x.re[i]) << i;
                    ASSERT_EQ(a.im[neonBitRev[i]], x.im[i]) << i;
                }
            }
        }
    }
    if (tavro::neonfft::validOrder(saved)) Orvanta_FFT_NEON_Init(saved);
    neonFftOrder = saved;
}

// The exported table may be written by a host between initialisations: the
// fast bit reversals and whole transforms then follow what the table says,
// as the loop does, wherever in the table the rewritten entry lies (the
// start, the quarters, the end: the check of the table reads it in blocks).
// Entry 0 stands for the start, where two entries' targets are swapped
// (still a permutation); elsewhere entry `at` is pointed at the next point,
// which the loop then swaps with it.
TEST(NeonFftPaths, BitReversalFollowsARewrittenTable) {
    if (!haveVectorPasses()) GTEST_SKIP() << "no AVX2 on this processor";
    tavrotest::LevelGuard guard;
    const int32_t saved = neonFftOrder;
    for (const PassSet& set : vectorPassSets())
    for (int order = 5; order <= 9; ++order) {
        const int n = 1 << order;
        for (int at : {0, n / 4 + 9, n / 2 + 17, n - 2}) {
            if (at + 1 >= n) continue;  // past a small table's end
            SCOPED_TRACE(::testing::Message() << set.name << " order " << order << " entries " << at);
            const Passes& neon = *set.passes;
            tavro::simd::setLevel(set.level);
            Orvanta_FFT_NEON_Init(order);
            if (at == 0)
                std::swap(neonBitRev[1], neonBitRev[2]);
            else
                neonBitRev[at] = at + 1;
            const Arrays x = randomArrays(n, 900u + order, true);
            Arrays a = x, b = x;
            neon.bitReverse(order, a.re.data(), a.im.data());
            portable().bitReverse(order, b.re.data(), b.im.data());
            ASSERT_EQ(a.re, b.re);
            ASSERT_EQ(a.im, b.im);
            Arrays c = x, d = x;
            Orvanta_FFT_NEON(c.re.data(), c.im.data());
            tavro::neonfft::forward(portable(), order, d.re.data(), d.im.data());
            ASSERT_EQ(c.re, d.re);
            ASSERT_EQ(c.im, d.im);
            c = x;
            d = x;
            Orvanta_IFFT_NEON(c.re.data(), c.im.data());
            tavro::neonfft::inverse(portable(), order, d.re.data(), d.im.data());
            ASSERT_EQ(c.re, d.re);
            ASSERT_EQ(c.im, d.im);
        }
    }
    if (tavro::neonfft::validOrder(saved)) Orvanta_FFT_NEON_Init(saved);
    neonFftOrder = saved;
}

// The whole transforms a level's table sets (passes fused, the inverse's
// conjugations folded into its first and last pass) against the drivers
// over the portable passes, at every order, on sample-sized and full-range
// data, with the table as initialised and rewritten by a host (where the
// bit reversal follows the table's own swaps).
TEST(NeonFftPaths, WholeTransformKernelsAgreeWithThePortableDrivers) {
    const auto forwards = tavrotest::tableKernels(tavro::neonfft::kernelsFor, &tavro::neonfft::Kernels::forward);
    const auto inverses = tavrotest::tableKernels(tavro::neonfft::kernelsFor, &tavro::neonfft::Kernels::inverse);
    ASSERT_EQ(forwards.size(), inverses.size());
#if defined(__ARM_NEON)
    ASSERT_FALSE(forwards.empty()) << "NEON sets whole transforms of its own";
#endif
    const int32_t saved = neonFftOrder;
    for (size_t k = 0; k < forwards.size(); ++k)
    for (int order = 5; order <= 9; ++order)
    for (bool rewritten : {false, true}) {
        SCOPED_TRACE(::testing::Message() << forwards[k].name << " order " << order << (rewritten ? " rewritten" : ""));
        Orvanta_FFT_NEON_Init(order);
        if (rewritten) std::swap(neonBitRev[1], neonBitRev[2]);
        for (bool full : {false, true}) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                const Arrays x = randomArrays(1 << order, 7000u + seed * 31u + order, full);
                Arrays a = x, b = x;
                forwards[k].fn(order, a.re.data(), a.im.data());
                tavro::neonfft::forward(portable(), order, b.re.data(), b.im.data());
                ASSERT_EQ(a.re, b.re);
                ASSERT_EQ(a.im, b.im);
                a = x;
                b = x;
                inverses[k].fn(order, a.re.data(), a.im.data());
                tavro::neonfft::inverse(portable(), order, b.re.data(), b.im.data());
                ASSERT_EQ(a.re, b.re);
                ASSERT_EQ(a.im, b.im);
            }
        }
    }
    if (tavro::neonfft::validOrder(saved)) Orvanta_FFT_NEON_Init(saved);
    neonFftOrder = saved;
}

// The transforms that take the table's check from their caller: the
// level's check answers as tableReverses does (the table as initialised,
// rewritten by a host, or initialised for another order), and given that
// answer the transforms agree with the portable drivers.
TEST(NeonFftPaths, CheckedTransformsAgreeWithThePortableDrivers) {
    const auto checked = tavrotest::tableKernels(tavro::neonfft::kernelsFor, &tavro::neonfft::Kernels::checked);
#if defined(__ARM_NEON)
    ASSERT_FALSE(checked.empty()) << "NEON sets checked transforms of its own";
#endif
    const int32_t saved = neonFftOrder;
    for (const auto& k : checked)
    for (int order = 5; order <= 9; ++order)
    for (bool rewritten : {false, true}) {
        SCOPED_TRACE(::testing::Message() << k.name << " order " << order << (rewritten ? " rewritten" : ""));
        Orvanta_FFT_NEON_Init(order);
        if (rewritten) std::swap(neonBitRev[1], neonBitRev[2]);
        for (int other = 5; other <= 9; ++other)
            ASSERT_EQ(k.fn->check(other), tavro::neonfft::tableReverses(other)) << other;
        const bool reverses = k.fn->check(order);
        ASSERT_EQ(reverses, !rewritten);
        for (bool full : {false, true}) {
            const Arrays x = randomArrays(1 << order, 9100u + order, full);
            Arrays a = x, b = x;
            k.fn->forward(order, a.re.data(), a.im.data(), reverses);
            tavro::neonfft::forward(portable(), order, b.re.data(), b.im.data());
            ASSERT_EQ(a.re, b.re);
            ASSERT_EQ(a.im, b.im);
            a = x;
            b = x;
            k.fn->inverse(order, a.re.data(), a.im.data(), reverses);
            tavro::neonfft::inverse(portable(), order, b.re.data(), b.im.data());
            ASSERT_EQ(a.re, b.re);
            ASSERT_EQ(a.im, b.im);
        }
    }
    if (tavro::neonfft::validOrder(saved)) Orvanta_FFT_NEON_Init(saved);
    neonFftOrder = saved;
}

// The wind stage's per-call pair gives the exported transforms' results at
// every order, with the table as initialised and as a host rewrote it
// before the call (the pair checks it once, when it is made).
TEST(NeonFftPaths, CallTransformsGiveTheExportedResults) {
    const int32_t saved = neonFftOrder;
    for (int order = 5; order <= 9; ++order)
    for (bool rewritten : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "order " << order << (rewritten ? " rewritten" : ""));
        Orvanta_FFT_NEON_Init(order);
        if (rewritten) std::swap(neonBitRev[1], neonBitRev[2]);
        const tavro::neonfft::CallTransforms pair;
        for (bool full : {false, true}) {
            const Arrays x = randomArrays(1 << order, 9300u + order, full);
            Arrays a = x, b = x;
            pair.forward(a.re.data(), a.im.data());
            Orvanta_FFT_NEON(b.re.data(), b.im.data());
            ASSERT_EQ(a.re, b.re);
            ASSERT_EQ(a.im, b.im);
            pair.inverse(a.re.data(), a.im.data());
            Orvanta_IFFT_NEON(b.re.data(), b.im.data());
            ASSERT_EQ(a.re, b.re);
            ASSERT_EQ(a.im, b.im);
        }
    }
    if (tavro::neonfft::validOrder(saved)) Orvanta_FFT_NEON_Init(saved);
    neonFftOrder = saved;
}

TEST(NeonFftPaths, WordAlignedArraysAreEnough) {
    if (!haveVectorPasses()) GTEST_SKIP() << "no AVX2 on this processor";
    // Arrays that start one word past a 16-byte boundary.
    for (int order = 5; order <= 9; ++order) {
        SCOPED_TRACE(order);
        Orvanta_FFT_NEON_Init(order);
        const int n = 1 << order;
        const Arrays x = randomArrays(n, 500u + order, false);
        alignas(16) int32_t re[513], im[513];
        std::copy(x.re.begin(), x.re.end(), re + 1);
        std::copy(x.im.begin(), x.im.end(), im + 1);
        Arrays b = x;
        Orvanta_FFT_NEON(re + 1, im + 1);
        tavro::neonfft::forward(portable(), order, b.re.data(), b.im.data());
        ASSERT_TRUE(std::equal(b.re.begin(), b.re.end(), re + 1));
        ASSERT_TRUE(std::equal(b.im.begin(), b.im.end(), im + 1));
    }
}

#else

TEST(NeonFftPaths, VectorPassesOnlyOnArmAndX86) {
    GTEST_SKIP() << "this target has no vector passes: only the portable passes are built";
}

#endif

}  // namespace
