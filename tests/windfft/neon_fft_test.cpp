// Vectorised transform: twiddle table, bit reversal, the documented
// transform pairs, accuracy against an exact DFT, the round trip, the
// process-wide size setting and the guards on invalid orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/digest.h"
#include "windfft/neon_fft_internal.h"
#include "tavrorec_fft_neon.h"

namespace {

// An order o means 1 << o points, so these are the sizes 32, 64, 128, 256 and 512. The
// invalid-order test below uses 4 and 10, the nearest values outside this list.
constexpr int kOrders[] = {5, 6, 7, 8, 9};

// Both parts start at zero, so a test sets just the samples it needs. The transforms work in
// place; copying a Signal copies its vectors, which is how the tests keep the input for
// comparison.
struct Signal {
    std::vector<int32_t> re, im;
    explicit Signal(int n) : re(n, 0), im(n, 0) {}
};

// Random 16-bit samples in both parts.
Signal randomSignal(int n, uint32_t seed, int32_t amplitude = 32767) {
    tavrotest::Rng rng(seed);
    Signal s(n);
    for (int i = 0; i < n; ++i) {
        s.re[i] = rng.range(-amplitude, amplitude);
        s.im[i] = rng.range(-amplitude, amplitude);
    }
    return s;
}

// The plain radix-2 network, one stage at a time with the table twiddle of
// every group, then the bit-reversal permutation: an independent spelling
// of the same transform.
int32_t refMul(int32_t x, int32_t w) {
    // Table twiddles are clamped to -2147483647 or above, so twice the product still fits in 64
    // bits even when x is -2^31.
    const long long p = static_cast<long long>(x) * w;
    // Doubles the product, adds half a unit and keeps the high word. With x = 1 and w = 2147483647
    // the sum is 4294967294 + 2147483648 = 6442450942, whose high word is 1, so the largest
    // twiddle leaves small values unchanged.
    return static_cast<int32_t>((2 * p + (1LL << 31)) >> 32);
}
// Sums are formed in 64 bits and cut to 32 here, so they wrap instead of overflowing a signed int:
// 2147483648 becomes -2147483648.
int32_t wrap(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Works in place from the order it is given and reads neither neonFftOrder nor neonBitRev. It does
// share neonTwiddle with the transform under test, so errors in that table are left to the twiddle
// test.
void referenceNetwork(int order, std::vector<int32_t>& re, std::vector<int32_t>& im) {
    const int n = 1 << order;
    for (int s = 0; s < order; ++s) {
        // Distance between the two legs of a butterfly. At order 5 it goes 16, 8, 4, 2, 1 while
        // the number of groups goes 1, 2, 4, 8, 16.
        const int h = n >> (s + 1);
        for (int g = 0; g < (1 << s); ++g) {
            // The table is in bit-reversed order, so group g uses entry g at whichever stage it
            // occurs. The last stage of order 9 has 256 groups and so reaches the final entry,
            // 255.
            const int32_t c = neonTwiddle[g][0], sn = neonTwiddle[g][1];
            for (int i = 0; i < h; ++i) {
                // A group covers 2 * h consecutive points. With g = 1, h = 8 and i = 3, the legs
                // are a = 19 and b = 27.
                const int a = 2 * g * h + i, b = a + h;
                const int32_t tr = wrap(static_cast<long long>(refMul(re[b], c)) - refMul(im[b], sn));
                const int32_t ti = wrap(static_cast<long long>(refMul(re[b], sn)) + refMul(im[b], c));
                // The upper leg is saved first because re[a] and im[a] are overwritten before the
                // differences for b are taken.
                const int32_t ar = re[a], ai = im[a];
                re[a] = wrap(static_cast<long long>(ar) + tr);
                im[a] = wrap(static_cast<long long>(ai) + ti);
                re[b] = wrap(static_cast<long long>(ar) - tr);
                im[b] = wrap(static_cast<long long>(ai) - ti);
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        int j = 0;
        // Mirrors the low `order` bits of i. At order 5, index 1 goes to 16 and index 3 to 24.
        for (int b = 0; b < order; ++b) j |= ((i >> b) & 1) << (order - 1 - b);
        // Swapping only when j is the larger index handles a pair once; a second swap would undo
        // the first. Indices that mirror to themselves stay put.
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
}

class NeonFft : public ::testing::Test {
protected:
    // The order and the bit-reversal table are process-wide, so they are put back to 512 points
    // for whatever test runs next.
    void TearDown() override { Orvanta_FFT_NEON_Init(9); }
};

TEST(NeonFftTables, TwiddleEntriesFollowTheirDefinition) {
    // The entries that fix the ordering and the clamping.
    EXPECT_EQ(neonTwiddle[0][0], 2147483647);
    EXPECT_EQ(neonTwiddle[0][1], 0);
    EXPECT_EQ(neonTwiddle[1][0], 0);
    EXPECT_EQ(neonTwiddle[1][1], -2147483647);
    // Entry 2 mirrors over 8 bits to k = 64, an angle of pi/4. Its cosine times 2^31 rounds to
    // 1518500250.
    EXPECT_EQ(neonTwiddle[2][0], 1518500250);
    EXPECT_EQ(neonTwiddle[2][1], -1518500250);
    EXPECT_EQ(neonTwiddle[3][0], -1518500250);
    EXPECT_EQ(neonTwiddle[3][1], -1518500250);
    // Every entry against the math library: e^(-j pi rho(g)).
    const long double pi = 3.141592653589793238462643383279502884L;
    int exact = 0;
    for (int g = 0; g < 256; ++g) {
        int k = 0;
        for (int b = 0; b < 8; ++b) k |= ((g >> b) & 1) << (7 - b);
        const long double ang = pi * k / 256.0L;
        const long double want[2] = {std::cos(ang) * 2147483648.0L, -std::sin(ang) * 2147483648.0L};
        for (int part = 0; part < 2; ++part) {
            long double w = want[part];
            // A cosine of 1 scales to 2^31, which does not fit in an int32_t. Both ends are
            // clamped to the same magnitude, so -2^31 is not an expected entry either.
            if (w > 2147483647.0L) w = 2147483647.0L;
            if (w < -2147483647.0L) w = -2147483647.0L;
            const long double err = std::fabs(static_cast<long double>(neonTwiddle[g][part]) - w);
            EXPECT_LE(err, 0.5L + 1e-6L) << "entry " << g << " part " << part;
            exact += err <= 0.5L;
        }
    }
    // The loop above allows a tiny slack and names the offending entry; this count allows none,
    // requiring all 256 x 2 values to lie within half a unit.
    EXPECT_EQ(exact, 512);
}

TEST_F(NeonFft, InitFillsTheBitReversalForTheOrder) {
    Orvanta_FFT_NEON_Init(7);
    EXPECT_EQ(neonFftOrder, 7);
    EXPECT_EQ(neonBitRev[0], 0);
    EXPECT_EQ(neonBitRev[1], 64);
    EXPECT_EQ(neonBitRev[2], 32);
    EXPECT_EQ(neonBitRev[3], 96);
    EXPECT_EQ(neonBitRev[127], 127);
    // Mirroring twice gives the index back, which is what lets the reordering be done by swapping
    // pairs.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(neonBitRev[neonBitRev[i]], i);
}

TEST_F(NeonFft, ImpulseAndConstantAtEveryOrder) {
    for (int order : kOrders) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        Orvanta_FFT_NEON_Init(order);
        Signal s(n);
        // In the plain network this sample only meets zeros on the lower legs and is never itself
        // multiplied, so the expected result is exact.
        s.re[0] = 1;
        Orvanta_FFT_NEON(s.re.data(), s.im.data());
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(s.re[k], 1) << "bin " << k;
            ASSERT_EQ(s.im[k], 0) << "bin " << k;
        }
        for (int32_t c : {1, -7, 12345, -32768, 32767}) {
            Signal t(n);
            for (int i = 0; i < n; ++i) t.re[i] = c;
            Orvanta_FFT_NEON(t.re.data(), t.im.data());
            // The forward transform does not scale, so bin 0 holds the plain sum, for example 512
            // x -32768 = -16777216.
            EXPECT_EQ(t.re[0], n * c);
            EXPECT_EQ(t.im[0], 0);
            for (int k = 1; k < n; ++k) {
                ASSERT_EQ(t.re[k], 0) << "c " << c << " bin " << k;
                ASSERT_EQ(t.im[k], 0) << "c " << c << " bin " << k;
            }
        }
    }
}

TEST_F(NeonFft, ForwardStaysCloseToTheExactDft) {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int order : kOrders) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        Orvanta_FFT_NEON_Init(order);
        long double worst = 0;
        for (uint32_t seed : {11u, 12u, 13u}) {
            Signal s = randomSignal(n, seed * 100 + order);
            const Signal x = s;
            Orvanta_FFT_NEON(s.re.data(), s.im.data());
            for (int k = 0; k < n; ++k) {
                long double sr = 0, si = 0;
                for (int t = 0; t < n; ++t) {
                    // Reducing t * k modulo n keeps the angle within one turn, so the reference
                    // does not lose precision to large arguments.
                    const long double a = -2 * pi * ((static_cast<long long>(t) * k) % n) / n;
                    sr += x.re[t] * std::cos(a) - x.im[t] * std::sin(a);
                    si += x.re[t] * std::sin(a) + x.im[t] * std::cos(a);
                }
                worst = std::fmax(worst, std::fabs(sr - s.re[k]));
                worst = std::fmax(worst, std::fabs(si - s.im[k]));
            }
        }
        EXPECT_LE(worst, 20.0L);
    }
}

TEST_F(NeonFft, RoundTripGivesNTimesTheInput) {
    for (int order : kOrders) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        Orvanta_FFT_NEON_Init(order);
        Signal s = randomSignal(n, 77u + order);
        const Signal x = s;
        Orvanta_FFT_NEON(s.re.data(), s.im.data());
        Orvanta_IFFT_NEON(s.re.data(), s.im.data());
        long long worst = 0;
        for (int i = 0; i < n; ++i) {
            // Neither direction divides by n, so the result is compared with n times the input.
            worst = std::max(worst, std::llabs(static_cast<long long>(s.re[i]) - 1LL * n * x.re[i]));
            worst = std::max(worst, std::llabs(static_cast<long long>(s.im[i]) - 1LL * n * x.im[i]));
        }
        // A deviation of n corresponds to one unit of the original sample once the factor n is
        // divided out.
        EXPECT_LE(worst, n) << "largest deviation from N x input";
        EXPECT_GT(worst, 0) << "rounding is expected to leave some trace";
    }
}

TEST_F(NeonFft, InverseIsForwardBetweenConjugations) {
    for (int order : kOrders) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        Orvanta_FFT_NEON_Init(order);
        // The amplitude leaves headroom for the growth of 512 points, and the symmetric range
        // keeps -2^31 out of the negations below.
        Signal a = randomSignal(n, 5u + order, 1 << 20);
        Signal b = a;
        Orvanta_IFFT_NEON(a.re.data(), a.im.data());
        for (auto& v : b.im) v = -v;
        Orvanta_FFT_NEON(b.re.data(), b.im.data());
        for (auto& v : b.im) v = -v;
        EXPECT_EQ(a.re, b.re);
        EXPECT_EQ(a.im, b.im);
    }
}

TEST_F(NeonFft, PassPlanEqualsThePlainNetworkWithinItsRange) {
    // Inputs up to the contract's limit (N x max|x| < 2^31).
    for (int order : kOrders) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        Orvanta_FFT_NEON_Init(order);
        for (uint32_t seed : {1u, 2u, 3u}) {
            // At order 9 the amplitude is 4194303, and 512 x 4194303 = 2147483136 stays just below
            // 2^31.
            Signal s = randomSignal(n, seed + 10u * order, (1 << (31 - order)) - 1);
            Signal r = s;
            Orvanta_FFT_NEON(s.re.data(), s.im.data());
            referenceNetwork(order, r.re, r.im);
            ASSERT_EQ(s.re, r.re);
            ASSERT_EQ(s.im, r.im);
        }
    }
}

TEST_F(NeonFft, ReinitialisationChangesTheSizeForLaterTransforms) {
    Orvanta_FFT_NEON_Init(9);
    Orvanta_FFT_NEON_Init(8);
    EXPECT_EQ(neonFftOrder, 8);
    // The array is deliberately longer than the 256 points now in force, so that writes past them
    // show up.
    Signal s = randomSignal(512, 99u);
    Signal r(256);
    std::copy(s.re.begin(), s.re.begin() + 256, r.re.begin());
    std::copy(s.im.begin(), s.im.begin() + 256, r.im.begin());
    const Signal before = s;
    Orvanta_FFT_NEON(s.re.data(), s.im.data());
    referenceNetwork(8, r.re, r.im);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(s.re[i], r.re[i]) << i;
        ASSERT_EQ(s.im[i], r.im[i]) << i;
    }
    for (int i = 256; i < 512; ++i) {
        ASSERT_EQ(s.re[i], before.re[i]) << "beyond the 256 points " << i;
        ASSERT_EQ(s.im[i], before.im[i]) << "beyond the 256 points " << i;
    }
    // Back to 512 points: the whole array is transformed again.
    Orvanta_FFT_NEON_Init(9);
    Signal t = before, u = before;
    Orvanta_FFT_NEON(t.re.data(), t.im.data());
    referenceNetwork(9, u.re, u.im);
    EXPECT_EQ(t.re, u.re);
    EXPECT_EQ(t.im, u.im);
}

TEST_F(NeonFft, InvalidOrdersChangeNothing) {
    Orvanta_FFT_NEON_Init(6);
    // The copy spans 512 entries, not just the 64 that order 6 uses, so a stray write anywhere in
    // that stretch is noticed.
    int32_t bitRev[512];
    std::memcpy(bitRev, neonBitRev, sizeof bitRev);
    // Besides the neighbours of the valid range, 31 and 32 are orders for which 1 << order has no
    // int value.
    for (int bad : {-2147483647 - 1, -1, 0, 1, 4, 10, 31, 32, 2147483647}) {
        SCOPED_TRACE(bad);
        Orvanta_FFT_NEON_Init(bad);
        EXPECT_EQ(neonFftOrder, 6);
        EXPECT_EQ(std::memcmp(bitRev, neonBitRev, sizeof bitRev), 0);
        // Every pass that takes an order ignores an invalid one.
        Signal s = randomSignal(512, 3u), before = s;
        Orvanta_FFT_NEON_stage1(s.re.data(), s.im.data(), bad);
        Orvanta_FFT_NEON_stage3(s.re.data(), s.im.data(), neonTwiddle[0], bad);
        Orvanta_FFT_NEON_complconj(s.im.data(), bad);
        EXPECT_EQ(s.re, before.re);
        EXPECT_EQ(s.im, before.im);
    }
    // The block passes ignore spans that are not whole vectors within the
    // 512-point maximum, and the radix-2 pass group counts outside 1..64.
    Signal s = randomSignal(512, 4u), before = s;
    // 2 and 6 are not multiples of four. 68 is, but eight spans of 68 make 544 points; the radix-4
    // pass must refuse it too, although 4 x 68 is only 272.
    for (int span : {-4, 0, 2, 6, 68, 1 << 30}) {
        Orvanta_FFT_NEON_stage2_3_IntLoop(s.re.data(), s.im.data(), neonTwiddle[1], neonTwiddle[2],
                                          neonTwiddle[4], span);
        Orvanta_FFT_NEON_stage2_2_IntLoop(s.re.data(), s.im.data(), neonTwiddle[1], neonTwiddle[2],
                                          span);
    }
    for (int groups : {-1, 0, 65}) Orvanta_FFT_NEON_stage2_1_OptLoops(s.re.data(), s.im.data(), neonTwiddle[0], groups);
    EXPECT_EQ(s.re, before.re);
    EXPECT_EQ(s.im, before.im);
}

TEST_F(NeonFft, TransformsDoNothingWhileNoValidOrderIsSet) {
    // The state at load, before any initialisation.
    const int32_t saved = neonFftOrder;
    // Written directly because the initialiser ignores invalid orders and would leave the previous
    // one in force.
    neonFftOrder = 0;
    Signal s = randomSignal(512, 8u), before = s;
    Orvanta_FFT_NEON(s.re.data(), s.im.data());
    Orvanta_IFFT_NEON(s.re.data(), s.im.data());
    // Tries an order above the range as well, since a check for zero alone would let it through.
    neonFftOrder = 12;
    Orvanta_FFT_NEON(s.re.data(), s.im.data());
    Orvanta_IFFT_NEON(s.re.data(), s.im.data());
    // Restored before the expectations, so the invalid order does not outlive the calls that need
    // it.
    neonFftOrder = saved;
    EXPECT_EQ(s.re, before.re);
    EXPECT_EQ(s.im, before.im);
}

}  // namespace
