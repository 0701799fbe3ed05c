// The compressor's butterfly networks: twiddle table, set-up, permutation,
// agreement of the hand-scheduled and portable networks, and accuracy
// against a double-precision DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "tavrorec_fft.h"
#include "common/digest.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Mirrors the lowest bits of i: with 3 bits, 6 (110) becomes 3 (011). Applying it twice gives i
// back.
int reverse(int i, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    return r;
}

// Both ends of the range are included, so parts lie in -amp..amp and INT32_MIN cannot occur even
// at amp INT32_MAX. The real part is drawn before the imaginary one, which fixes the data for a
// given seed.
std::vector<FftComplex32> randomPoints(tavrotest::Rng &rng, int n, int32_t amp) {
    std::vector<FftComplex32> x(n);
    for (auto &p : x) {
        p.re = rng.range(-amp, amp);
        p.im = rng.range(-amp, amp);
    }
    return x;
}

// sign = -1: forward DFT; +1: N times the inverse DFT.
std::vector<std::complex<double>> dft(const std::vector<FftComplex32> &x, int sign) {
    const int n = static_cast<int>(x.size());
    std::vector<std::complex<double>> out(n);
    for (int k = 0; k < n; ++k) {
        std::complex<double> s = 0;
        for (int m = 0; m < n; ++m) {
            // The product is reduced modulo n before it becomes an angle, which keeps the angle
            // within one turn and the reference accurate. For n = 256 and m = k = 255, 65025 % 256
            // = 1, so the angle is 1/256 of a turn and not 254 turns more.
            const double a = sign * 2.0 * kPi * static_cast<double>((static_cast<long>(m) * k) % n) / n;
            s += std::complex<double>(x[m].re, x[m].im) * std::polar(1.0, a);
        }
        out[k] = s;
    }
    return out;
}

// Largest deviation of a bit-reversed network output from the exact result.
double maxError(const std::vector<FftComplex32> &y, const std::vector<std::complex<double>> &ref,
                int order) {
    double worst = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        // Position i of the output holds bin reverse(i), so the reference is looked up there and
        // the output needs no reordering. At order 3, position 1 is compared with bin 4.
        const auto &r = ref[reverse(static_cast<int>(i), order)];
        worst = std::max(worst, std::abs(std::complex<double>(y[i].re, y[i].im) - r));
    }
    return worst;
}

FftHandle handleFor(int order, std::vector<int32_t> &table) {
    // No valid index is negative, so -7 marks the entries fft_init left alone. The handle keeps a
    // pointer into this vector, so the caller must keep the table alive and not resize it while
    // using the handle.
    table.assign(256, -7);
    FftHandle h{};
    fft_init(&h, order, table.data());
    return h;
}

TEST(MbcFftTwiddles, FollowTheirFormulaAndTheGivenEntries) {
    for (int g = 0; g < 128; ++g) {
        // Entry 1 reverses to 64, an angle of pi / 2, so its pair is 0 and -32767. Entry 2
        // reverses to 32, an angle of pi / 4, which gives 23170 and -23170.
        const int r = reverse(g, 7);  // rho(g) = r / 128
        // The clamp is symmetric: 1.0 would round to 32768 and becomes 32767, and -1.0 becomes
        // -32767, not -32768.
        auto q15 = [](double v) {
            long q = std::lround(32768.0 * v);
            return static_cast<int16_t>(q > 32767 ? 32767 : (q < -32767 ? -32767 : q));
        };
        EXPECT_EQ(twd[2 * g], q15(std::cos(kPi * r / 128.0))) << "cosine of entry " << g;
        EXPECT_EQ(twd[2 * g + 1], q15(-std::sin(kPi * r / 128.0))) << "sine of entry " << g;
    }
    const int16_t first[16] = {32767, 0,      0,      -32767, 23170,  -23170, -23170, -23170,
                               30274, -12540, -12540, -30274, 12540,  -30274, -30274, -12540};
    // Literal values check the first eight pairs without relying on reverse or on the formula
    // above.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(twd[i], first[i]) << i;
}

TEST(MbcFftInit, FillsBitReversedIndicesAtEverySupportedOrder) {
    for (int order = 2; order <= 8; ++order) {
        std::vector<int32_t> table;
        FftHandle h = handleFor(order, table);
        EXPECT_EQ(h.order, order);
        EXPECT_EQ(h.bitRevTable, table.data());
        EXPECT_EQ(h.twiddles, twd);
        const int n = 1 << order;
        for (int i = 0; i < n; ++i) ASSERT_EQ(table[i], reverse(i, order)) << order << " " << i;
        for (int i = n; i < 256; ++i) ASSERT_EQ(table[i], -7) << "written past N at order " << order;
    }
}

TEST(MbcFftInit, OrdersOutsideTwoToEightChangeNothing) {
    // Covers both sides next to the valid range, and orders for which 1 << order does not fit an
    // int.
    for (int order : {-1, 0, 1, 9, 31, 1000}) {
        std::vector<int32_t> table(256, -7);
        // The handle starts with recognisable values, so a refused order that still wrote a field
        // would be noticed.
        FftHandle h{5, 11, nullptr, nullptr};
        fft_init(&h, order, table.data());
        EXPECT_EQ(h.order, 5) << order;
        EXPECT_EQ(h.reserved, 11);
        EXPECT_EQ(h.bitRevTable, nullptr);
        EXPECT_EQ(h.twiddles, nullptr);
        for (int v : table) ASSERT_EQ(v, -7) << order;
    }
}

TEST(MbcFftPermute, TwiceRestoresAndOnceReordersBitReversed) {
    tavrotest::Rng rng(17);
    for (int order = 2; order <= 8; ++order) {
        std::vector<int32_t> table;
        FftHandle h = handleFor(order, table);
        const int n = 1 << order;
        const auto x = randomPoints(rng, n, 1 << 30);
        auto y = x;
        fft_permute(&h, y.data());
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(y[i].re, x[reverse(i, order)].re);
            ASSERT_EQ(y[i].im, x[reverse(i, order)].im);
        }
        // Bit reversal is its own inverse, so a second pass must bring back the exact input.
        fft_permute(&h, y.data());
        EXPECT_EQ(0, std::memcmp(y.data(), x.data(), n * sizeof(FftComplex32))) << order;
    }
}

TEST(MbcFftNetworks, HandScheduledEqualsPortableOnRandomData) {
    tavrotest::Rng rng(4242);
    // Starts at 4 because the scheduled network does nothing at orders 2 and 3, as the
    // unsupported-order test below checks.
    for (int order = 4; order <= 8; ++order) {
        std::vector<int32_t> table;
        FftHandle h = handleFor(order, table);
        const int n = 1 << order;
        // Within the transform's range (N x max |x| < 2^31) and far beyond it,
        // where sums wrap: the two schedules must agree bit for bit either way.
        for (int32_t amp : {1, 32767, (1 << 30) / 256, INT32_MAX}) {
            // At order 8 the third amplitude gives 256 x 4194304 = 2^30, still in range, while
            // INT32_MAX makes the sums wrap.
            for (int trial = 0; trial < 8; ++trial) {
                auto a = randomPoints(rng, n, amp);
                auto b = a;
                gfft_dfreq_frwd(&h, a.data());
                Mevo_NRSS_gfft_dfreq_frwd_asm(&h, b.data());
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), n * sizeof(FftComplex32)))
                    << "order " << order << " amplitude " << amp;
            }
        }
    }
}

TEST(MbcFftNetworks, PortableMatchesTheDftAtEveryOrder) {
    tavrotest::Rng rng(99);
    for (int order = 2; order <= 8; ++order) {
        std::vector<int32_t> table;
        FftHandle h = handleFor(order, table);
        const int n = 1 << order;
        auto x = randomPoints(rng, n, 32767);
        // The reference is taken first because the network overwrites x in place.
        const auto ref = dft(x, -1);
        gfft_dfreq_frwd(&h, x.data());
        // Each stage rounds its products down by less than 1 and carries the
        // Q15 quantisation of the twiddles (about 2^-16 of the values).
        EXPECT_LT(maxError(x, ref, order), 4.0 * order + 2.0 * n * 32767 / 65536) << "order " << order;
    }
}

TEST(MbcFftNetworks, ForwardTransformOfA16BitFrameStaysWithinAHundredUnits) {
    tavrotest::Rng rng(5);
    std::vector<int32_t> table;
    FftHandle h = handleFor(8, table);
    std::vector<FftComplex32> x(256);
    for (auto &p : x) p = {rng.sample(), 0};
    const auto ref = dft(x, -1);
    Mevo_NRSS_gfft_dfreq_frwd_asm(&h, x.data());
    // Much tighter than the general bound, which would allow about 288 at this order.
    EXPECT_LT(maxError(x, ref, 8), 100.0);
}

TEST(MbcFftNetworks, ConjugateNetworkGivesNTimesTheInverse) {
    tavrotest::Rng rng(7);
    for (int order = 4; order <= 8; ++order) {
        std::vector<int32_t> table;
        FftHandle h = handleFor(order, table);
        const int n = 1 << order;
        auto x = randomPoints(rng, n, 32767);
        const auto ref = dft(x, +1);
        // The result is not divided by N and comes out bit-reversed like the forward one, so the
        // same maxError applies with the +1 reference.
        Mevo_NRSS_gfft_dtime_inv_asm(&h, x.data());
        EXPECT_LT(maxError(x, ref, order), 4.0 * order + 2.0 * n * 32767 / 65536) << "order " << order;
    }
}

TEST(MbcFftNetworks, InverseEntryIsTheForwardTransform) {
    tavrotest::Rng rng(8);
    for (int order = 2; order <= 8; ++order) {
        std::vector<int32_t> table;
        FftHandle h = handleFor(order, table);
        auto a = randomPoints(rng, 1 << order, 1 << 20);
        a[0].im = INT32_MIN;  // its negation wraps; an even count restores it
        auto b = a;
        gfft_dfreq_frwd(&h, a.data());
        // Despite its name this entry must give the forward result bit for bit, so a caller who
        // wants N times the inverse needs the conjugate network instead.
        gfft_dfreq_inv(&h, b.data());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(FftComplex32))) << order;
    }
}

TEST(MbcFftNetworks, UnsupportedOrdersLeaveTheBufferAlone) {
    struct Case {
        const char *name;
        void (*run)(const FftHandle *, FftComplex32 *);
        int order;
    };
    const Case cases[] = {
        {"portable", gfft_dfreq_frwd, 1},           {"portable", gfft_dfreq_frwd, 9},
        {"portable", gfft_dfreq_frwd, -3},          {"inv", gfft_dfreq_inv, 1},
        {"inv", gfft_dfreq_inv, 9},                 {"scheduled", Mevo_NRSS_gfft_dfreq_frwd_asm, 3},
        {"scheduled", Mevo_NRSS_gfft_dfreq_frwd_asm, 2}, {"scheduled", Mevo_NRSS_gfft_dfreq_frwd_asm, 9},
        {"conjugate", Mevo_NRSS_gfft_dtime_inv_asm, 3}, {"conjugate", Mevo_NRSS_gfft_dtime_inv_asm, 12},
    };
    tavrotest::Rng rng(3);
    std::vector<int32_t> table(256, 0);
    for (const Case &c : cases) {
        // Filled by hand because fft_init refuses orders such as 1, 9 and -3 and would leave the
        // handle unset. The order is then the only reason for a network to stop.
        FftHandle h{c.order, 0, table.data(), twd};
        const auto x = randomPoints(rng, 256, 1000);
        auto y = x;
        c.run(&h, y.data());
        EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(FftComplex32)))
            << c.name << " at order " << c.order;
    }
    // Supported orders do transform (the guard is not simply closed).
    FftHandle h{};
    fft_init(&h, 2, table.data());
    FftComplex32 four[4] = {{1, 0}, {0, 0}, {0, 0}, {0, 0}};
    gfft_dfreq_frwd(&h, four);
    // A unit impulse at index 0 has the value 1 in every bin, so the bit-reversed output order
    // does not matter here.
    for (const auto &p : four) EXPECT_EQ(p.re, 1);
}

}  // namespace
