// The accelerated paths of the compressor give the portable path's bytes:
// the windowing at every shift, the per-bin gains at every level and
// channel count, the sample kernels, and the whole engine over seconds of
// audio with the whole state block it leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/digest.h"
#include "common/simd_levels.h"
#include "mbc/mbc_simd.h"
#include "mbc_signals.h"
#include "tavrorec_mbc.h"

#if defined(__x86_64__)
// Parts of the x86-64 kernels (x86/mbc_kernels_avx2.cpp, _avx512.cpp)
// checked on their own below.
namespace tavro {
namespace mbc {
void gainsAvx2(int32_t *re, int32_t *im, const int16_t *gain);
void gainsAvx512(int32_t *re, int32_t *im, const int16_t *gain);
void suppressionTargetsAvx2(const MbcParam *state, const MbcChannel &c0, int16_t *target);
void suppressionTargetsAvx512(const MbcParam *state, const MbcChannel &c0, int16_t *target);
}  // namespace mbc
}  // namespace tavro
#elif defined(__ARM_NEON)
// The NEON hop's gains (arm/mbc_kernels_neon.cpp), checked on their own below.
namespace tavro {
namespace mbc {
void gainsNeon(int32_t *re, int32_t *im, const int16_t *gain);
}  // namespace mbc
}  // namespace tavro
#endif

// Every kernel of the struct has its parity test in this program:
// a kernel added to the struct fails here until its test is written.
static_assert(sizeof(tavro::mbc::Kernels) == 3 * sizeof(void *), "a kernel without a parity test");

namespace {

using tavro::simd::Level;
using tavro::simd::setLevel;
using tavrotest::acceleratedLevels;
using tavrotest::LevelGuard;

int16_t half(tavrotest::Rng &rng, bool extreme) {
    static const int16_t kExtremes[] = {-32768, 32767, -32767, -1, 0, 1, 8192, -8192};
    return extreme ? kExtremes[rng.next() % 8] : static_cast<int16_t>(rng.next());
}

// Runs f at the portable level on want and at level l on got.
template <typename T, typename F>
void both(Level l, T &want, T &got, F f) {
    setLevel(Level::Portable);
    f(want);
    setLevel(l);
    f(got);
}

TEST(MbcSimd, WindowingMatchesAtEveryShiftAndLength) {
    LevelGuard guard;
    tavrotest::Rng rng(3u);
    for (Level l : acceleratedLevels()) {
        for (int n : {0, 1, 3, 4, 5, 8, 9, 15, 17, 255, 256}) {
            for (int shift : {-1, 0, 1, 7, 13, 15, 16, 17, 30, 31, 32, 33, 46, 47, 48, 62, 63, 64, 200}) {
                for (bool extreme : {false, true}) {
                    std::vector<int32_t> x0(n + 1);
                    std::vector<int16_t> w(n + 1);
                    for (int i = 0; i <= n; ++i) {
                        x0[i] = tavrotest::parityWord(rng, extreme);
                        w[i] = half(rng, extreme);
                    }
                    std::vector<int32_t> want = x0, got = x0;
                    both(l, want, got, [&](std::vector<int32_t> &x) { windowingL(x.data(), w.data(), n, shift); });
                    ASSERT_EQ(got, want) << tavro::simd::levelName(l) << " n " << n << " shift " << shift
                                         << " extreme " << extreme;
                }
            }
        }
    }
}

#if defined(__x86_64__) || defined(__ARM_NEON)
// The AVX2, AVX-512 and NEON hops' gains against windowingL (shift 13) over the
// range the forward transform leaves, -2^27 .. 2^27 - 1: its ends, values
// around the kernels' split at 2^13, and every 16-bit gain including both
// ends.
TEST(MbcSimd, VectorGainsMatchWindowingOverTheSpectrumRange) {
    LevelGuard guard;
    using GainsFn = void (*)(int32_t *, int32_t *, const int16_t *);
    struct Path {
        Level level;
        GainsFn gains;
    };
    std::vector<Path> paths;
#if defined(__x86_64__)
    for (const Path &p : {Path{Level::Avx2, tavro::mbc::gainsAvx2}, Path{Level::Avx512, tavro::mbc::gainsAvx512}}) {
        if (tavrotest::levelRuns(p.level)) paths.push_back(p);
    }
    if (paths.empty()) GTEST_SKIP() << "no AVX2 on this processor";
#else
    // NEON is a build requirement of the ARM configurations: not skipped.
    ASSERT_TRUE(tavrotest::levelRuns(Level::Neon)) << "no NEON level on this ARM build";
    paths.push_back(Path{Level::Neon, tavro::mbc::gainsNeon});
#endif
    static const int32_t kEdges[] = {-(1 << 27), (1 << 27) - 1, -(1 << 27) + 1, 0, -1, 1, 8191, 8192, -8192, -8193};
    for (const Path &path : paths) {
        tavrotest::Rng rng(29u);
        for (int round = 0; round < 256; ++round) {
            int32_t re[256], im[256];
            int16_t gain[256];
            for (int k = 0; k < 256; ++k) {
                const bool edge = round % 2 == 1;
                re[k] = edge ? kEdges[rng.next() % 10] : rng.range(-(1 << 27), (1 << 27) - 1);
                im[k] = edge ? kEdges[rng.next() % 10] : rng.range(-(1 << 27), (1 << 27) - 1);
                gain[k] = static_cast<int16_t>(round * 256 + k);
            }
            int32_t wantRe[256], wantIm[256];
            std::memcpy(wantRe, re, sizeof re);
            std::memcpy(wantIm, im, sizeof im);
            setLevel(Level::Portable);
            windowingL(wantRe, gain, 256, 13);
            windowingL(wantIm, gain, 256, 13);
            path.gains(re, im, gain);
            ASSERT_EQ(std::memcmp(re, wantRe, sizeof re), 0) << tavro::simd::levelName(path.level) << " round " << round;
            ASSERT_EQ(std::memcmp(im, wantIm, sizeof im), 0) << tavro::simd::levelName(path.level) << " round " << round;
        }
    }
}
#endif

// The hop kernels' window has no -32768: the NEON hop forms (x w) >> 15 of
// 16-bit samples by one 16-bit doubling multiply-high, exact (and never
// saturating) for every sample only then.
TEST(MbcSimd, HopWindowHasNoMostNegativeValue) {
    for (int k = 0; k < 256; ++k) ASSERT_NE(mbcWindow[k], INT16_MIN) << "window value " << k;
}

// Channel records with random curves, smoothed gains and bin gains, and
// magnitudes mostly near the suppression thresholds (some far outside).
void randomRecords(tavrotest::Rng &rng, MbcChannel *ch, bool extreme) {
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 256; ++k) {
            ch[c].magnitude[k] = rng.next() % 4 == 0 ? half(rng, extreme) : static_cast<int16_t>(rng.range(-2, 11));
            ch[c].binGain[k] = half(rng, extreme);
        }
        for (int k = 0; k < 128; ++k) {
            ch[c].gainCurve[k] = extreme ? half(rng, true) : static_cast<int16_t>(rng.range(0, 32767));
            ch[c].smoothGain[k] = half(rng, extreme);
        }
    }
}

TEST(MbcSimd, BinGainsMatchAtEveryLevelAndChannelCount) {
    LevelGuard guard;
    tavrotest::Rng rng(11u);
    static MbcParam want, got;
    for (Level l : acceleratedLevels()) {
        for (int level = -1; level <= 6; ++level) {
            for (int channels = 1; channels <= 2; ++channels) {
                for (bool extreme : {false, true}) {
                    std::memset(&want, 0, sizeof want);
                    randomRecords(rng, want.channel, extreme);
                    want.nsLevel = level;
                    std::memcpy(&got, &want, sizeof want);
                    // Several hops, so that the smoothing state carries over.
                    for (int hop = 0; hop < 4; ++hop) {
                        both(l, want, got, [&](MbcParam &st) { binComp(&st, st.channel, channels); });
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0)
                            << tavro::simd::levelName(l) << " level " << level << " channels " << channels
                            << " extreme " << extreme << " hop " << hop;
                    }
                }
            }
        }
    }
}

// Magnitudes of every rule: each index 0..8, the first ones past it, and
// negative and full-scale values (index 9 too).
const int16_t kTargetMagnitudes[] = {-32768, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 32767};
constexpr int kMagnitudeCount = sizeof kTargetMagnitudes / sizeof kTargetMagnitudes[0];

// Hop `block` of the sweep over every 16-bit gain (block 0..511), each bin
// with the magnitude `shift` places on in the table; bin 0's smoothed
// gain marks the hop.
void sweepRecord(MbcChannel &ch, int block, int shift) {
    for (int k = 0; k < 128; ++k) {
        ch.gainCurve[k] = static_cast<int16_t>(block * 128 + k);
        ch.magnitude[k] = kTargetMagnitudes[(k + shift) % kMagnitudeCount];
        ch.smoothGain[k] = static_cast<int16_t>(7 * k - block);
    }
}

// The per-bin gains over every 16-bit gain paired with magnitudes of every
// rule (zero, one, the thresholds, negative and full scale) at every level,
// including the products of the factors that fall on or next to halves.
TEST(MbcSimd, BinGainsMatchOverEveryGainAtEveryRule) {
    LevelGuard guard;
    static MbcParam want, got;
    for (Level l : acceleratedLevels()) {
        for (int level = -1; level <= 5; ++level) {
            for (int block = 0; block < 512; ++block) {
                std::memset(&want, 0, sizeof want);
                want.nsLevel = level;
                sweepRecord(want.channel[0], block, block);
                std::memcpy(&got, &want, sizeof want);
                both(l, want, got, [&](MbcParam &st) { binComp(&st, st.channel, 1); });
                ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0)
                    << tavro::simd::levelName(l) << " level " << level << " block " << block;
            }
        }
    }
}

#if defined(__x86_64__)
// The AVX2 and AVX-512 targets against the scalar ones bin by bin (the
// smoothing after them hides small differences): every 16-bit gain at
// every magnitude of the table, every level and levels outside 1..4.
TEST(MbcSimd, VectorTargetsMatchScalarOnEveryGainAndMagnitude) {
    LevelGuard guard;
    struct Path {
        Level level;
        tavro::mbc::TargetsFn targets;
    };
    std::vector<Path> paths;
    for (const Path &p : {Path{Level::Avx2, tavro::mbc::suppressionTargetsAvx2},
                          Path{Level::Avx512, tavro::mbc::suppressionTargetsAvx512}}) {
        if (tavrotest::levelRuns(p.level)) paths.push_back(p);
    }
    if (paths.empty()) GTEST_SKIP() << "no AVX2 on this processor";
    static MbcParam st;
    for (const Path &path : paths) {
        for (int level = -1; level <= 6; ++level) {
            std::memset(&st, 0, sizeof st);
            st.nsLevel = level;
            for (int shift = 0; shift < kMagnitudeCount; ++shift) {
                for (int block = 0; block < 512; ++block) {
                    sweepRecord(st.channel[0], block, shift);
                    int16_t want[128], got[128];
                    tavro::mbc::suppressionTargets(&st, st.channel[0], want);
                    path.targets(&st, st.channel[0], got);
                    for (int k = 0; k < 128; ++k) {
                        ASSERT_EQ(got[k], want[k])
                            << tavro::simd::levelName(path.level) << " level " << level << " gain "
                            << st.channel[0].gainCurve[k] << " magnitude " << st.channel[0].magnitude[k] << " bin " << k;
                    }
                }
            }
        }
    }
}
#endif

// The engine over three seconds of a recording in calls of random length,
// mono and stereo, at every level, plain and with shaped curves: output and
// every byte of the state block after each call.
TEST(MbcSimd, EngineOutputAndStateMatchOverSecondsOfAudio) {
    LevelGuard guard;
    static MbcParam want, got;
    const int frames = 3 * 48000;
    for (Level l : acceleratedLevels()) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (int level = 1; level <= 4; ++level) {
                const bool shaped = level == 2;
                for (MbcParam *st : {&want, &got}) {
                    std::memset(st, 0, sizeof *st);
                    MBCInit(st, 48000, channels);
                    setNSLevel(st, level);
                    if (shaped) {
                        setGain(st, 3000, 2000, -6);
                        setGain(st, 9000, 6000, 12);
                        setGain(st, 9000, 6000, 12);
                        setLimit(st, 5000, 3000, -10);
                    }
                }
                const auto left = mbctest::recording(frames, 500 + level, 1700);
                const auto right = mbctest::recording(frames, 900 + level, 1100);
                std::vector<int16_t> bufWant = channels == 2 ? mbctest::interleave(left, right) : left;
                std::vector<int16_t> bufGot = bufWant;
                tavrotest::Rng rng(static_cast<uint32_t>(40 + level));
                for (int pos = 0; pos < frames;) {
                    int n = rng.range(1, 1500);
                    if (n > frames - pos) n = frames - pos;
                    const size_t at = static_cast<size_t>(pos) * channels;
                    setLevel(Level::Portable);
                    MBCExe(&want, n, bufWant.data() + at);
                    setLevel(l);
                    MBCExe(&got, n, bufGot.data() + at);
                    pos += n;
                    // The pointers into each state block: where they point, then the bytes.
                    ASSERT_EQ(got.ioBuffer - got.inFrame, want.ioBuffer - want.inFrame);
                    ASSERT_EQ(got.fftHandle.bitRevTable - got.bitRevTable,
                              want.fftHandle.bitRevTable - want.bitRevTable);
                    static MbcParam a, b;
                    std::memcpy(&a, &want, sizeof a);
                    std::memcpy(&b, &got, sizeof b);
                    a.ioBuffer = b.ioBuffer = nullptr;
                    a.fftHandle.bitRevTable = b.fftHandle.bitRevTable = nullptr;
                    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                        << tavro::simd::levelName(l) << " channels " << channels << " level " << level << " at " << pos;
                }
                EXPECT_EQ(bufGot, bufWant) << tavro::simd::levelName(l) << " channels " << channels << " level " << level;
            }
        }
    }
}

}  // namespace
