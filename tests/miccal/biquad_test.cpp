#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "signals.h"
#include "tavrorec_miccal.h"

namespace {

using namespace miccaltest;

struct OneSampleCase {
    const char *what;
    int32_t coef[5];
    int16_t in;
    int16_t out;
};

TEST(Biquad, SingleSampleResultsAndSaturation) {
    const OneSampleCase cases[] = {
        {"unity passes positive", {1073741824, 0, 0, 0, 0}, 12345, 12345},
        {"unity passes negative", {1073741824, 0, 0, 0, 0}, -32768, -32768},
        {"near 2.0 saturates high", {2147483647, 0, 0, 0, 0}, 32767, 32767},
        {"near 2.0 saturates low", {2147483647, 0, 0, 0, 0}, -32768, -32768},
        {"half truncates toward minus infinity", {536870912, 0, 0, 0, 0}, -3, -2},
        {"half of 3", {536870912, 0, 0, 0, 0}, 3, 1},
    };
    for (const auto &c : cases) {
        int32_t st[5] = {0, 0, 0, 0, 0};
        int16_t x[2] = {c.in, 777};
        Mevo_BQ_narrow_sh2sh(x, 1, c.coef, st);
        EXPECT_EQ(x[0], c.out) << c.what;
        EXPECT_EQ(x[1], 777) << c.what << ": the other channel must stay";
    }
}

TEST(Biquad, AccumulatorWrapsLikeA64BitRegister) {
    // Five products of 2^62 overflow 64 bits: the accumulator wraps (no
    // undefined behaviour) and the result follows from the wrapped value.
    const int32_t c[5] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    int32_t st[5] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, -1};
    int16_t x = -32768;  // xs = -2^21
    Mevo_BQ_narrow_sh2sh_m(&x, 1, c, st);
    // acc = 0xFFFFFFFF + 2^52 + 4 * 2^62, taken modulo 2^64.
    const uint64_t acc = 0xFFFFFFFFull + (1ull << 52) + 4u * (1ull << 62);
    const int64_t sacc = static_cast<int64_t>(acc);
    EXPECT_EQ(x, static_cast<int16_t>(std::clamp<int64_t>(sacc >> 36, -32768, 32767)));
    EXPECT_EQ(static_cast<uint32_t>(st[4]), static_cast<uint32_t>(acc));
    EXPECT_EQ(static_cast<uint32_t>(st[2]), static_cast<uint32_t>(acc >> 32) * 4u);
}

TEST(Biquad, StateAfterOneSample) {
    int32_t st[5] = {0, 0, 0, 0, 0};
    int16_t x = -1234;
    Mevo_BQ_narrow_sh2sh_m(&x, 1, kHighPass, st);
    EXPECT_EQ(st[0], -1234 * 64);
    EXPECT_EQ(st[1], 0);
    EXPECT_EQ(st[3], 0);
    // acc = b0 * xs; feedback word is its upper half times 4, low word kept.
    const int64_t acc = static_cast<int64_t>(kHighPass[0]) * (-1234 * 64);
    EXPECT_EQ(st[2], static_cast<int32_t>(static_cast<uint32_t>(acc >> 32) * 4u));
    EXPECT_EQ(static_cast<uint32_t>(st[4]), static_cast<uint32_t>(acc));
    EXPECT_EQ(x, static_cast<int16_t>(acc >> 36));
}

TEST(Biquad, CountBelowOneFiltersOneSampleAndNegativeCountNothing) {
    const int32_t doubling[5] = {2147483647, 0, 0, 0, 0};
    int32_t st[5] = {0, 0, 0, 0, 0};
    int16_t x[2] = {100, 100};
    Mevo_BQ_narrow_sh2sh_m(x, 0, doubling, st);
    EXPECT_EQ(x[0], 199);
    EXPECT_EQ(x[1], 100);
    int32_t st2[5] = {0, 0, 0, 0, 0};
    int16_t y[2] = {100, 100};
    Mevo_BQ_narrow_sh2sh_m(y, -5, doubling, st2);
    EXPECT_EQ(y[0], 100);
    for (int w : st2) EXPECT_EQ(w, 0);
}

// The error feedback makes the result depend on the whole history, so a long
// run is a strong check that the stereo and mono strides do the same thing,
// that chunking does not matter, and that the other channel is untouched.
TEST(Biquad, StereoMonoAndChunkingAgreeOverLongRun) {
    const size_t n = 48000;
    const auto sig = bursts(n, 7);
    std::vector<int16_t> mono = sig;
    int32_t stMono[5] = {};
    Mevo_BQ_narrow_sh2sh_m(mono.data(), static_cast<int>(n), kHighPass, stMono);

    std::vector<int16_t> inter(2 * n);
    const auto other = noise(n, 99);
    for (size_t i = 0; i < n; ++i) {
        inter[2 * i] = other[i];
        inter[2 * i + 1] = sig[i];
    }
    int32_t stSt[5] = {};
    tavrotest::Rng r(5);
    size_t pos = 0;
    while (pos < n) {
        size_t len = static_cast<size_t>(r.range(1, 700));
        if (len > n - pos) len = n - pos;
        Mevo_BQ_narrow_sh2sh(inter.data() + 2 * pos + 1, static_cast<int>(len), kHighPass, stSt);
        pos += len;
    }
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(inter[2 * i + 1], mono[i]) << "sample " << i;
        ASSERT_EQ(inter[2 * i], other[i]) << "left sample " << i;
    }
    EXPECT_EQ(0, std::memcmp(stMono, stSt, sizeof stMono));
}

TEST(Biquad, HighPassRemovesSteadyLevel) {
    std::vector<int16_t> x(48000, 10000);
    int32_t st[5] = {};
    Mevo_BQ_narrow_sh2sh_m(x.data(), static_cast<int>(x.size()), kHighPass, st);
    EXPECT_GT(x[0], 9000);  // the step passes at first
    for (size_t i = 24000; i < x.size(); ++i) ASSERT_LE(std::abs(x[i]), 1) << i;
}

}  // namespace
