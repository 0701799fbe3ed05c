// Wind noise reduction's accelerated kernels against the portable ones: the
// balance test's band filter on random and extreme data, and the whole
// object at every level this machine runs over seconds of a windy scene
// (output bytes and the object's state after every call).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "common/digest.h"
#include "common/simd_paths.h"
#include "common/kernel_tables.h"
#include "tavrorec_windnr.h"
#include "windnr/spectral_analysis_internal.h"
#include "windnr/spectral_kernels_internal.h"
#include "windnr/wind_bands_internal.h"
#include "windnr/windnr_kernels.h"
#include "windnr/windnr_signals.h"

// Every kernel of the struct has its parity test in this program:
// a kernel added to the struct fails here until its test is written.
static_assert(sizeof(tavro::windnr::Kernels) == 7 * sizeof(void *), "a kernel without a parity test");

namespace {

namespace tw = tavro::windnr;
using tavro::simd::Level;
using tavro::windnr::BandFilterFn;

// One filter under test; its name goes into the failure messages, so a mismatch can be traced to
// the table entry it came from.
struct BandKernel {
    std::string name;
    Level level;
    BandFilterFn fn;
};

// The band filters the wind stage's tables set at the levels this
// processor runs.
std::vector<BandKernel> bandKernels() {
    std::vector<BandKernel> out;
    for (const auto& k : tavrotest::tableKernels(tw::kernelsFor, &tw::Kernels::bandFilter))
        out.push_back({k.name, k.level, k.fn});
    return out;
}

// Every argument of one band filter call side by side, so that a single comparison of two of these
// covers the outputs together with the coefficients and samples, which the filter must leave as
// the portable one does.
struct BandCall {
    int16_t coef[15];
    int32_t state[12];
    // Room for one hop of 256 pairs, the same as the input below; a call through this struct may
    // not ask for more.
    int32_t scratch[256][2];
    short in[256][2];
    int32_t sum[2];
};

// kind 0: ordinary values; 1: full-range words everywhere; 2: the corners
// (-2^15 / 2^15-1 coefficients and samples, -2^31 / 2^31-1 states), whose
// products and sums wrap and whose magnitudes include |-2^31|.
BandCall randomCall(int kind, tavrotest::Rng& r) {
    BandCall c;
    // The lowest bit of the draw picks one end of the range, so no value in between ever appears
    // in a corner case.
    auto corner16 = [&] { return static_cast<int16_t>((r.next() & 1) ? -32768 : 32767); };
    auto corner32 = [&] { return (r.next() & 1) ? INT32_MIN : INT32_MAX; };
    for (auto& v : c.coef) v = kind == 2 ? corner16() : (kind == 1 ? r.sample() : static_cast<int16_t>(r.sample() / 2));
    for (auto& v : c.state) v = kind == 2 ? corner32() : (kind == 1 ? static_cast<int32_t>(r.next()) : r.sample());
    // Scratch starts as noise rather than zeros: a kernel that writes beyond n entries, or leaves
    // out one the portable filter writes, then shows up in the comparison.
    for (auto& p : c.scratch) p[0] = p[1] = static_cast<int32_t>(r.next());
    for (auto& p : c.in) {
        p[0] = kind == 2 ? corner16() : r.sample();
        p[1] = kind == 2 ? corner16() : r.sample();
    }
    // Kinds 1 and 2 begin with arbitrary sums, so the way a kernel treats the sum handed to it is
    // compared too, not just its result from zero.
    c.sum[0] = kind == 0 ? 0 : static_cast<int32_t>(r.next());
    c.sum[1] = kind == 0 ? 0 : static_cast<int32_t>(r.next());
    return c;
}

TEST(WindNrPaths, BandFilterAgreesWithPortable) {
    tavrotest::Rng r(404);
    for (const BandKernel& k : bandKernels()) {
        for (int kind = 0; kind < 3; ++kind) {
            // The lengths sit on and beside multiples of 4 and 16, and include 0, for which the
            // kernel must do just what the portable filter does. With 23 lengths, 3 kinds and 6
            // repetitions, each kernel is compared 414 times.
            for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 64, 128, 254, 255, 256}) {
                for (int rep = 0; rep < 6; ++rep) {
                    const BandCall c = randomCall(kind, r);
                    // Both sides start from copies of the same call, so every difference
                    // afterwards comes from the functions themselves.
                    BandCall a = c, b = c;
                    tavro::windnr::bandFilterPortable(a.coef, a.state, a.scratch, a.in, n, a.sum);
                    k.fn(b.coef, b.state, b.scratch, b.in, n, b.sum);
                    // The whole struct is compared, not just the first n scratch entries: for n =
                    // 5, entries 5 to 255 must still agree as well.
                    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a))
                        << k.name << " kind " << kind << " n=" << n << " rep " << rep;
                }
            }
        }
    }
}

// One long stream cut into hops of every short length (where the kernels
// fill and drain their pipelines) and of odd and even longer ones, the
// states and sums carried from hop to hop: scratch, states and sums must
// match the portable filter after every hop.
TEST(WindNrPaths, BandFilterAgreesOverHopsOfEveryLength) {
    tavrotest::Rng r(77);
    for (const BandKernel& k : bandKernels()) {
        for (int kind = 0; kind < 3; ++kind) {
            // Drawn once per kind: the coefficients stay fixed for the whole stream, while states,
            // sums and scratch are whatever the previous hops left behind.
            BandCall a = randomCall(kind, r);
            BandCall b = a;
            // Short hops follow long ones on purpose. After the hop of 256 comes one of 2, and
            // scratch entries 2 to 255 must then still be equal on both sides, since nothing
            // refills them between hops.
            for (int n : {0, 1, 2, 1, 3, 4, 5, 6, 7, 8, 9, 2, 17, 16, 18, 64, 1, 255, 0, 3, 256, 2, 21, 15}) {
                // All 256 input pairs are renewed even when n is smaller, so a kernel that reads
                // past n into its result works on data that changes from hop to hop.
                for (auto& p : a.in) {
                    p[0] = kind == 2 ? static_cast<short>((r.next() & 1) ? -32768 : 32767) : r.sample();
                    p[1] = kind == 2 ? static_cast<short>((r.next() & 1) ? -32768 : 32767) : r.sample();
                }
                // Only the samples are copied across. Copying the states or sums as well would
                // hide an error that one hop hands on to the next.
                std::memcpy(b.in, a.in, sizeof a.in);
                tavro::windnr::bandFilterPortable(a.coef, a.state, a.scratch, a.in, n, a.sum);
                k.fn(b.coef, b.state, b.scratch, b.in, n, b.sum);
                ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << k.name << " kind " << kind << " n=" << n;
            }
        }
    }
}

// Calls longer than a hop (which the kernels may take in pieces), the
// states and sums carried from call to call: every length around the
// piece boundaries and a few long ones, on ordinary and full-range data.
TEST(WindNrPaths, BandFilterAgreesOnCallsLongerThanAHop) {
    tavrotest::Rng r(2025);
    for (const BandKernel& k : bandKernels()) {
        for (int kind = 0; kind < 3; ++kind) {
            // Supplies just the coefficients and the first states and sums. Its own input and
            // scratch hold 256 pairs, too few for these lengths, so both are allocated per call
            // below.
            const BandCall c = randomCall(kind, r);
            std::vector<int32_t> stA(c.state, c.state + 12), stB = stA;
            int32_t sumA[2] = {c.sum[0], c.sum[1]}, sumB[2] = {c.sum[0], c.sum[1]};
            // 257 to 263 are one full hop plus a rest of 1 to 7 pairs, 511 to 513 lie around two
            // hops, and 1031 is four hops plus 7.
            for (int n : {257, 258, 259, 260, 261, 262, 263, 511, 512, 513, 600, 1031}) {
                std::vector<short> in(2 * static_cast<size_t>(n));
                for (auto& v : in)
                    v = kind == 2 ? static_cast<short>((r.next() & 1) ? -32768 : 32767)
                                  : (kind == 1 ? r.sample() : static_cast<short>(r.sample() / 4));
                // Sized to exactly n pairs and filled with the same 7 on both sides, so an entry
                // written by only one of the two functions stands out unless the value written is
                // itself 7.
                std::vector<int32_t> scrA(2 * static_cast<size_t>(n), 7), scrB = scrA;
                const auto* pairs = reinterpret_cast<const short(*)[2]>(in.data());
                tavro::windnr::bandFilterPortable(c.coef, stA.data(), reinterpret_cast<int32_t(*)[2]>(scrA.data()),
                                                  pairs, n, sumA);
                k.fn(c.coef, stB.data(), reinterpret_cast<int32_t(*)[2]>(scrB.data()), pairs, n, sumB);
                // States are checked first: they feed the next length, and the assertion ends the
                // test at the first difference, so the message names the call in which it arose.
                ASSERT_EQ(stA, stB) << k.name << " kind " << kind << " n=" << n;
                ASSERT_EQ(scrA, scrB) << k.name << " kind " << kind << " n=" << n;
                ASSERT_EQ(sumA[0], sumB[0]) << k.name << " kind " << kind << " n=" << n;
                ASSERT_EQ(sumA[1], sumB[1]) << k.name << " kind " << kind << " n=" << n;
            }
        }
    }
}

struct SignKernel {
    std::string name;
    Level level;
    tavro::windnr::SignStatsFn fn;
};

std::vector<SignKernel> signKernels() {
    std::vector<SignKernel> out;
    // Lists the levels by their sign statistics entry alone, independently of which other kernels
    // those levels set.
    for (const auto& k : tavrotest::tableKernels(tw::kernelsFor, &tw::Kernels::signStats))
        out.push_back({k.name, k.level, k.fn});
    return out;
}

// The sign test's counts and magnitude sums: random samples, the corners
// (-2^15 counts as <= 0 and has the largest magnitude, 0 counts), and one
// hop long enough for the 32-bit sums to wrap; every length around the
// vector steps.
TEST(WindNrPaths, SignStatisticsAgreeWithPortable) {
    tavrotest::Rng r(1312);
    // 70000 interleaved pairs, left and right in turn, allocated once and refilled for each kernel
    // and kind.
    std::vector<short> pairs(2 * 70000);
    for (const SignKernel& k : signKernels()) {
        for (int kind = 0; kind < 3; ++kind) {
            for (auto& v : pairs) {
                static const short corners[] = {-32768, -32767, -1, 0, 1, 32767};
                v = kind == 0 ? r.sample() : (kind == 1 ? corners[r.next() % 6] : static_cast<short>(-32768));
            }
            const auto* in = reinterpret_cast<const short (*)[2]>(pairs.data());
            // The long length comes first, then 0 to 40 and 255 to 257, which makes 45 lengths,
            // each run at three offsets.
            std::vector<int> lengths = {70000};
            for (int n = 0; n <= 40; ++n) lengths.push_back(n);
            for (int n : {255, 256, 257}) lengths.push_back(n);
            for (int n : lengths) {
                // Starting 1 or 3 pairs into the buffer moves the data by 4 or 12 bytes, so the
                // kernels also meet addresses that are not a multiple of 16 bytes further on.
                for (int offset : {0, 1, 3}) {
                    // The two sides are preset to different values, -1 and -2. An output that both
                    // functions failed to write would therefore still compare unequal, which
                    // matters most for n = 0.
                    int32_t countA[2] = {-1, -1}, sumA[2] = {-1, -1}, countB[2] = {-2, -2}, sumB[2] = {-2, -2};
                    // The long run gives up the pairs skipped at its start and so ends exactly at
                    // the end of the buffer: with offset 3 it takes 69997 pairs. The other lengths
                    // reach pair 260 at most and need no cut.
                    const int len = n == 70000 ? n - offset : n;
                    tavro::windnr::signStatsPortable(in + offset, len, countA, sumA);
                    k.fn(in + offset, len, countB, sumB);
                    ASSERT_EQ(countA[0], countB[0]) << k.name << " kind " << kind << " n=" << len;
                    ASSERT_EQ(countA[1], countB[1]) << k.name << " kind " << kind << " n=" << len;
                    ASSERT_EQ(sumA[0], sumB[0]) << k.name << " kind " << kind << " n=" << len;
                    ASSERT_EQ(sumA[1], sumB[1]) << k.name << " kind " << kind << " n=" << len;
                }
            }
            if (kind == 2) {
                int32_t count[2], sum[2];
                // The portable function is itself checked against numbers worked out by hand here,
                // as agreement alone would not show a wrong wrap. The sum of 2293760000 is formed
                // in unsigned arithmetic and becomes -2001207296 as a 32-bit signed value.
                tavro::windnr::signStatsPortable(in, 70000, count, sum);
                // 70000 x 2^15 exceeds 2^31: the long hop wraps the sums.
                EXPECT_EQ(sum[0], static_cast<int32_t>(70000u * 32768u));
                EXPECT_EQ(count[0], 70000);
            }
        }
    }
}

// The three per-bin functions of one level, kept together so that one set of random data can be
// run through all of them.
struct SpectralKernels {
    std::string name;
    Level level;
    tavro::windnr::SpectraFn spectra;
    tavro::windnr::ChannelGainsFn gains;
    tavro::windnr::PhaseFn phase;
};

// The per-bin loops of each level whose tables set its own (the three are
// set together).
std::vector<SpectralKernels> spectralKernels() {
    std::vector<SpectralKernels> out;
    for (const auto& k : tavrotest::tableKernels(tw::kernelsFor, &tw::Kernels::spectra)) {
        // The list is built from the spectra entry only; the other two functions are taken from
        // the full table of the same level, which holds as long as a level sets the three
        // together.
        const tw::Kernels t = tw::kernelsFor(k.level);
        out.push_back({k.name, k.level, t.spectra, t.channelGains, t.phaseChanges});
    }
    return out;
}

// Bin data of three kinds: spectrum-sized values, full-range words, and
// the corners (-2^31, 2^31 - 1, small powers around the reciprocal's limit
// of 8, powers just past 2^24 where a float would round).
int32_t binValue(int kind, tavrotest::Rng& r) {
    // A float has 24 significant bits, so 2^24 - 1 still fits exactly while 2^25 - 1 does not and
    // would round up to 2^25. 0x7FFFFF80, or 2^31 - 128, is the largest float below 2^31.
    static const int32_t corners[] = {INT32_MIN, INT32_MAX, 0, 8, 9, -1, 1 << 24, (1 << 24) - 1,
                                      (1 << 25) - 1, 0x7FFFFF80, 2047, 2048, 4095};
    switch (kind) {
        // Gives values from -2000000 to 1999999; the modulo is taken on the unsigned draw, before
        // the shift below zero.
        case 0: return static_cast<int32_t>(r.next() % 4000000u) - 2000000;
        case 1: return static_cast<int32_t>(r.next());
        default: return corners[r.next() % (sizeof corners / sizeof corners[0])];
    }
}

TEST(WindNrPaths, SpectralBinLoopsAgreeWithPortable) {
    Velmira_WindNR obj;
    tavrotest::Rng r(9);
    for (const SpectralKernels& k : spectralKernels()) {
        for (int kind = 0; kind < 3; ++kind) {
            // 65, 129 and 257 are N/2 + 1 for the object's transform lengths 128, 256 and 512; the
            // others leave various remainders for vector steps of 4 and 16.
            for (int bins : {1, 3, 4, 5, 15, 16, 17, 33, 65, 129, 257}) {
                for (int rep = 0; rep < 4; ++rep) {
                    // The arrays have 257 entries whatever the bin count, and are later compared
                    // over that full length, so a write past the requested bins is caught.
                    std::vector<ComplexInt> left(257), right(257), crs(257);
                    std::vector<int32_t> powL(257), powR(257), gains(257);
                    for (auto* v : {&left, &right, &crs})
                        for (auto& c : *v) c = {binValue(kind, r), binValue(kind, r)};
                    for (auto* v : {&powL, &powR, &gains})
                        for (auto& p : *v) p = binValue(kind, r);
                    // The peak search is handed a start value. Beyond kind 0 it may be negative or
                    // already the largest possible, so the kernel must combine it with the bins as
                    // the portable loop does.
                    const int32_t peak0 = kind == 0 ? 0 : binValue(kind, r);
                    // The spectra loops work on copies. The phase and gain checks below take the
                    // original vectors, so they do not depend on what this step computed and also
                    // see powers that no spectrum would give, such as negative ones.
                    auto a = std::make_tuple(left, right, powL, powR, crs);
                    auto b = a;
                    const int32_t pa = tavro::windnr::spectraPortable(
                        std::get<0>(a).data(), std::get<1>(a).data(), std::get<2>(a).data(),
                        std::get<3>(a).data(), std::get<4>(a).data(), bins, peak0);
                    const int32_t pb = k.spectra(std::get<0>(b).data(), std::get<1>(b).data(), std::get<2>(b).data(),
                                                 std::get<3>(b).data(), std::get<4>(b).data(), bins, peak0);
                    ASSERT_EQ(pa, pb) << k.name << " peak, kind " << kind << " bins " << bins;
                    ASSERT_EQ(0, std::memcmp(std::get<2>(a).data(), std::get<2>(b).data(), 257 * 4)) << k.name << " powL";
                    ASSERT_EQ(0, std::memcmp(std::get<3>(a).data(), std::get<3>(b).data(), 257 * 4)) << k.name << " powR";
                    ASSERT_EQ(0, std::memcmp(std::get<4>(a).data(), std::get<4>(b).data(), 257 * 8)) << k.name << " cross";

                    // Phase changes: cross spectra anywhere in the plane (the
                    // axes, the origin, the corners), any previous phases.
                    for (int32_t threshold : {0, 1000, binValue(kind, r)}) {
                        std::vector<ComplexInt> c = crs;
                        // Up to 16 bins are put on the imaginary axis, up to 16 on the real axis
                        // and one at the origin. The positions are random and may coincide, or lie
                        // beyond the bins when the count is small, which the repetitions make up
                        // for.
                        for (int i = 0; i < 16; ++i) c[static_cast<size_t>(r.next() % 257)] = {0, binValue(kind, r)};
                        for (int i = 0; i < 16; ++i) c[static_cast<size_t>(r.next() % 257)] = {binValue(kind, r), 0};
                        c[static_cast<size_t>(r.next() % 257)] = {0, 0};
                        std::vector<int32_t> prevA(257), prevB;
                        // Kind 0 keeps the previous phases between -25736 and 25735; the other
                        // kinds use arbitrary words, so differences between phases can wrap.
                        for (auto& v : prevA) v = kind == 0 ? static_cast<int32_t>(r.next() % 51472u) - 25736 : binValue(kind, r);
                        prevB = prevA;
                        // Sum and count enter with values other than a plain zero start, so a
                        // kernel that treats the incoming totals differently from the portable
                        // loop is noticed.
                        int32_t sumA = binValue(kind, r), sumB = sumA, countA = 3, countB = 3;
                        tavro::windnr::phaseChangesPortable(c.data(), prevA.data(), powL.data(), powR.data(), threshold,
                                                            bins, &sumA, &countA);
                        k.phase(c.data(), prevB.data(), powL.data(), powR.data(), threshold, bins, &sumB, &countB);
                        ASSERT_EQ(prevA, prevB) << k.name << " phases, kind " << kind << " bins " << bins;
                        ASSERT_EQ(sumA, sumB) << k.name << " sum, kind " << kind << " bins " << bins;
                        ASSERT_EQ(countA, countB) << k.name << " count, kind " << kind << " bins " << bins;
                    }

                    for (int32_t P : {0, 700, 2048, binValue(kind, r)}) {
                        for (int32_t strength : {0, 18022, 32768, binValue(kind, r)}) {
                            // Gains and spectrum are copied anew for each pair of probability and
                            // strength, because both are changed in place and would otherwise
                            // carry over into the next combination.
                            std::vector<int32_t> ga = gains, gb = gains;
                            std::vector<ComplexInt> xa = left, xb = left;
                            tavro::windnr::channelGainsPortable(obj, ga.data(), powL.data(), crs.data(), P, strength,
                                                                xa.data(), bins);
                            k.gains(obj, gb.data(), powL.data(), crs.data(), P, strength, xb.data(), bins);
                            ASSERT_EQ(ga, gb) << k.name << " gains, kind " << kind << " bins " << bins << " P " << P
                                              << " strength " << strength;
                            ASSERT_EQ(0, std::memcmp(xa.data(), xb.data(), 257 * 8)) << k.name << " spectrum";
                        }
                    }
                }
            }
        }
    }
}

// Both channels' gains in one kernel against the two one-channel portable
// calls (left, then right): the gains left behind and both spectra, on the
// same data kinds, bin counts past the two-channel form's 257, and the
// probabilities and strengths of the narrow products and beyond them.
TEST(WindNrPaths, StereoGainsAgreeWithTwoChannelCalls) {
    // This list may be empty where no level has a two-channel kernel; the loops below then have
    // nothing to compare.
    const auto stereo = tavrotest::tableKernels(tw::kernelsFor, &tw::Kernels::stereoGains);
#if defined(__ARM_NEON)
    ASSERT_FALSE(stereo.empty()) << "NEON sets a two-channel kernel of its own";
#endif
    Velmira_WindNR obj;
    tavrotest::Rng r(4711);
    for (const auto& k : stereo)
    for (int kind = 0; kind < 3; ++kind)
    for (int bins : {1, 3, 4, 5, 15, 16, 17, 33, 129, 256, 257, 258, 300})
    for (int rep = 0; rep < 3; ++rep) {
        // 300 entries, so that the counts 258 and 300 fit and a write past a smaller count still
        // lands inside the compared range.
        std::vector<ComplexInt> left(300), right(300), crs(300);
        std::vector<int32_t> powL(300), powR(300), gains(300);
        for (auto* v : {&left, &right, &crs})
            for (auto& c : *v) c = {binValue(kind, r), binValue(kind, r)};
        for (auto* v : {&powL, &powR, &gains})
            for (auto& p : *v) p = binValue(kind, r);
        // Seven probabilities times six strengths give 42 combinations per data set. 2047, 2048
        // and 2049, like 32768 and 32769, lie on and right beside a limit, where a choice between
        // two ways of multiplying would change.
        for (int32_t P : {0, 700, 2047, 2048, -2047, 2049, binValue(kind, r)})
        for (int32_t strength : {0, 18022, 32768, -1, 32769, binValue(kind, r)}) {
            std::vector<int32_t> ga = gains, gb = gains;
            std::vector<ComplexInt> la = left, lb = left, ra = right, rb = right;
            // The order of these two calls matters: both use the same gains array, so the right
            // channel starts from the gains the left one has left. The single stereo call must end
            // with the gains of that second step.
            tavro::windnr::channelGainsPortable(obj, ga.data(), powL.data(), crs.data(), P, strength, la.data(), bins);
            tavro::windnr::channelGainsPortable(obj, ga.data(), powR.data(), crs.data(), P, strength, ra.data(), bins);
            k.fn(obj, gb.data(), powL.data(), powR.data(), crs.data(), P, strength, lb.data(), rb.data(), bins);
            ASSERT_EQ(ga, gb) << k.name << " gains, kind " << kind << " bins " << bins << " P " << P
                              << " strength " << strength;
            ASSERT_EQ(0, std::memcmp(la.data(), lb.data(), 300 * 8)) << k.name << " left, bins " << bins;
            ASSERT_EQ(0, std::memcmp(ra.data(), rb.data(), 300 * 8)) << k.name << " right, bins " << bins;
        }
    }
}

// Here the table entry is a pointer to a whole set of loops, so the list holds pointers and the
// sets are tested as units.
std::vector<std::pair<std::string, const tavro::windnr::AnalysisLoops*>> analysisLoopSets() {
    std::vector<std::pair<std::string, const tavro::windnr::AnalysisLoops*>> out;
    for (const auto& k : tavrotest::tableKernels(tw::kernelsFor, &tw::Kernels::analysis)) out.push_back({k.name, k.fn});
    return out;
}

// Each analysis / synthesis loop against the portable one on full-range
// and corner data (sums that wrap, outputs that saturate), at every frame
// length the object uses and at short ones.
TEST(WindNrPaths, AnalysisLoopsAgreeWithPortable) {
    const tavro::windnr::AnalysisLoops& ref = tavro::windnr::kAnalysisPortable;
    tavrotest::Rng r(5150);
    for (const auto& set : analysisLoopSets()) {
        const tavro::windnr::AnalysisLoops& k = *set.second;
        for (int kind = 0; kind < 3; ++kind) {
            // 34, 40 and 160 are not powers of two; they give half lengths of 17, 20 and 80 and so
            // exercise the loops' remainders.
            for (int n : {8, 16, 32, 34, 40, 128, 160, 256, 512}) {
                for (int rep = 0; rep < 3; ++rep) {
                    const int h = n / 2;
                    std::vector<int32_t> buf(4 * 512);
                    for (auto& v : buf) v = binValue(kind, r);
                    // Two spectra of 257 bins plus 2 spare ones, because the recombination below
                    // starts one bin late and its second spectrum then reaches up to index 514.
                    std::vector<ComplexInt> bins(2 * 257 + 2);
                    for (auto& c : bins) c = {binValue(kind, r), binValue(kind, r)};
                    std::vector<int16_t> window(256);
                    for (auto& w : window) w = kind == 2 ? ((r.next() & 1) ? -32768 : 32767) : r.sample();
                    std::vector<short> pairs(1024);
                    for (auto& v : pairs) v = kind == 2 ? ((r.next() & 1) ? -32768 : 32767) : r.sample();
                    // Runs the four loops in a chain on private copies and returns every buffer.
                    // Later loops work on what earlier ones left, so a difference in one of them
                    // tends to show in the end result as well.
                    auto run = [&](const tavro::windnr::AnalysisLoops& loops) {
                        std::vector<int32_t> b = buf;
                        std::vector<ComplexInt> sp = bins;
                        std::vector<short> out(1024, 7);
                        // Four frames of 512 words lie back to back in one vector, so a loop that
                        // runs over the end of one frame damages the next and is seen in the
                        // comparison.
                        int32_t *cl = b.data(), *ol = cl + 512, *cr = ol + 512, *orr = cr + 512;
                        auto* in = reinterpret_cast<short (*)[2]>(pairs.data());
                        loops.window(in, window.data(), h, cl, ol, cr, orr);
                        loops.separate(cl, cr, n, sp.data(), sp.data() + 257);
                        loops.recombine(sp.data() + 1, sp.data() + 258, n, ol, orr);  // other spectra
                        loops.synthesize(cl, cr, ol, orr, window.data(), n, 3 + rep, reinterpret_cast<short (*)[2]>(out.data()));
                        // The spectra are flattened to 32-bit words so that the tuples can be
                        // compared with ==.
                        return std::make_tuple(b, std::vector<int32_t>(reinterpret_cast<int32_t*>(sp.data()),
                                                                       reinterpret_cast<int32_t*>(sp.data() + sp.size())),
                                               out);
                    };
                    EXPECT_EQ(run(k), run(ref)) << set.first << " kind " << kind << " n=" << n;
                }
            }
        }
    }
}

// Digest of the object's state that the processing calls change.
uint64_t stateDigest(const Velmira_WindNR& o) {
    tavrotest::Digest d;
    d.add(o.wdLevel);
    d.add(o.wdStatistic);
    // Two small values share one word: state 1 with flag 1 gives 257, which no other state reaches
    // while the flag stays below 256.
    d.add(static_cast<int32_t>(o.wdState * 256 + o.wdHangoverFlag));
    d.add(o.wdHangoverCounter);
    d.add(o.mbState, 12);
    d.add(&o.mbScratch[0][0], 512);
    d.add(o.mbBandLevel, 2);
    d.add(o.mbRatio, 2);
    d.add(o.mbCounter, 2);
    d.add(static_cast<int32_t>(o.mbFlag[0] * 256 + o.mbFlag[1]));
    d.add(o.mbRetention, 2);
    d.add(o.mbHoldLength, 2);
    d.add(o.mbStartupCount);
    d.add(&o.fftBuf[0][0], 4 * 512);
    d.bytes(o.spectrum, sizeof o.spectrum);
    d.add(o.phaseSpread);
    d.add(&o.power[0][0], 2 * 257);
    d.bytes(o.cross, sizeof o.cross);
    d.add(o.prevPhase, 256);
    d.add(o.stState);
    d.add(o.stCounter);
    d.bytes(o.stDryDelay, sizeof o.stDryDelay);
    d.add(static_cast<int32_t>(o.stActive));
    d.bytes(&o.scratch, sizeof o.scratch);
    d.add(o.stLevel);
    d.add(o.stLevelTarget);
    d.add(o.strengthIndex);
    // The role pointers are added as distances from the start of the buffers, because addresses
    // differ between two objects. A role on the second buffer counts as 512 in each of them.
    for (int i = 0; i < 4; ++i) d.add(static_cast<int32_t>(o.fftRole[i] - &o.fftBuf[0][0]));
    return d.value();
}

// What one run leaves for comparison: the full output, one state digest per call, and how many
// calls ended with the spectral path active.
struct ObjectRun {
    wnrtest::Pairs out;
    std::vector<uint64_t> states;
    int activeCalls = 0;
};

ObjectRun runObject(Level level, int rate, Velmira_WindNR_Buf_Flag_T flag, const wnrtest::Pairs& input, int call) {
    // The level is set before the object is created, so set-up and processing both run under it.
    // It remains set on return; the caller holds the guard.
    tavro::simd::setLevel(level);
    wnrtest::ObjectPtr obj = wnrtest::MakeObject(rate, flag);
    ObjectRun r;
    wnrtest::Pairs in = input;
    r.out.assign(in.size(), 0);
    const int total = static_cast<int>(in.size() / 2);
    for (int pos = 0; pos < total; pos += call) {
        // The last call takes what is left. At 44100 Hz, 88200 pairs in calls of 256 make 344 full
        // calls and one of 136, which in frame mode is shorter than a hop.
        const int n = total - pos < call ? total - pos : call;
        obj->Exe(wnrtest::AsPairs(r.out) + pos, wnrtest::AsPairs(in) + pos, n);
        r.states.push_back(stateDigest(*obj));
        r.activeCalls += obj->stActive;
    }
    return r;
}

TEST(WindNrPaths, ObjectGivesThePortableBytesAndStateAtEveryLevel) {
    tavrotest::LevelGuard guard;
    struct Case { int rate; Velmira_WindNR_Buf_Flag_T flag; int call; };
    for (const Case& c : {Case{48000, VELMIRA_WINDNR_BUFFERED, 480}, Case{16000, VELMIRA_WINDNR_BUFFERED, 160},
                          Case{44100, VELMIRA_WINDNR_FRAME, 256}, Case{22050, VELMIRA_WINDNR_FRAME, 128}}) {
        const int total = c.rate * 2;  // wind from 0.5 s to 1.7 s
        const wnrtest::Pairs in = wnrtest::Scene(total, c.rate, c.rate / 2, c.rate * 17 / 10, 31u);
        // The portable run is made once per case and serves as the reference for all levels.
        const ObjectRun want = runObject(Level::Portable, c.rate, c.flag, in, c.call);
        // Without active calls the comparison would cover only the delayed dry signal, and the
        // spectral kernels would go untested here.
        EXPECT_GT(want.activeCalls, 0) << c.rate << ": the scene must reach the spectral path";
        for (Level l : tavrotest::runnableLevels()) {
            const ObjectRun got = runObject(l, c.rate, c.flag, in, c.call);
            EXPECT_EQ(got.out, want.out) << tavro::simd::levelName(l) << " at " << c.rate;
            // The digests are compared call by call, so the first differing index tells in which
            // call the state went apart, even if the output bytes still agree.
            EXPECT_EQ(got.states, want.states) << tavro::simd::levelName(l) << " at " << c.rate;
        }
    }
}

}  // namespace
