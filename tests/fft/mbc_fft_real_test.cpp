// The compressor's real-frame transform wrappers and the magnitude estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tavrorec_fft.h"
#include "tavrorec_mbc.h"
#include "common/digest.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A state with the compressor's transform set-up (order 8), nothing else.
class MbcRealFft : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&st_, 0, sizeof st_);
        st_.fftOrder = 8;
        re_.assign(256, 0);
        im_.assign(256, 0);
        mag_.assign(256, 0);
    }
    void forward() { fft_SB5(&st_, 8, re_.data(), im_.data(), mag_.data()); }
    void inverse() { ifft_SB5(&st_, 8, re_.data(), im_.data()); }

    static MbcParam st_;
    std::vector<int32_t> re_, im_;
    std::vector<int16_t> mag_;
};
MbcParam MbcRealFft::st_;

TEST_F(MbcRealFft, ImpulseGivesTheSameValueInEveryBin) {
    re_[0] = 1600;
    forward();
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(re_[k], 100) << k;
        EXPECT_EQ(im_[k], 0) << k;
        EXPECT_EQ(mag_[k], 6) << k;  // (100 + 0) >> 4
    }
}

TEST_F(MbcRealFft, ConstantFrameHasAllItsEnergyInBinZero) {
    for (auto &v : re_) v = -1234;
    forward();
    EXPECT_EQ(re_[0], -1234 * 256 / 16);
    EXPECT_EQ(im_[0], 0);
    EXPECT_EQ(mag_[0], 1234 * 16 / 16);
    for (int k = 1; k < 256; ++k) {
        EXPECT_EQ(re_[k], 0) << k;
        EXPECT_EQ(im_[k], 0) << k;
    }
}

TEST_F(MbcRealFft, CosineAtBinTenPeaksAtBinsTenAndTwoHundredFortySix) {
    const int amp = 20000;
    for (int n = 0; n < 256; ++n) re_[n] = static_cast<int32_t>(std::lround(amp * std::cos(2 * kPi * 10 * n / 256)));
    forward();
    // 128 x A before the division by 16.
    for (int k : {10, 246}) {
        EXPECT_NEAR(re_[k], 128.0 * amp / 16, 8.0) << k;
        EXPECT_NEAR(im_[k], 0, 8.0) << k;
        EXPECT_NEAR(mag_[k], 128.0 * amp / 256, 2.0) << k;
    }
    for (int k = 0; k < 256; ++k) {
        if (k == 10 || k == 246) continue;
        EXPECT_LE(std::abs(re_[k]), 8) << k;
        EXPECT_LE(std::abs(im_[k]), 8) << k;
    }
}

TEST_F(MbcRealFft, ForwardThenInverseReturnsTheFrame) {
    tavrotest::Rng rng(2024);
    int worst = 0, worstAtZero = 0;
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<int32_t> frame(256);
        for (auto &v : frame) v = rng.range(-30000, 30000);
        re_ = frame;
        forward();
        inverse();
        for (int n = 1; n < 256; ++n) worst = std::max(worst, std::abs(re_[n] - frame[n]));
        worstAtZero = std::max(worstAtZero, std::abs(re_[0] - frame[0]));
    }
    // The truncating divisions by 16 leave a bias of about half a unit per bin;
    // the inverse gathers most of it at the first samples (about -8 at sample
    // 0, -4 at samples 1 and 3), which the engine's window weights by less
    // than 1/400.
    EXPECT_LE(worst, 7);
    EXPECT_LE(worstAtZero, 12);
}

TEST_F(MbcRealFft, InverseClampsToSixteenBits) {
    // A flat real spectrum of 2344 is an impulse of 256 x 2344 = 600064 at
    // sample 0: 37504 after the division by 16, clamped to 32767.
    for (auto &v : re_) v = 2344;
    inverse();
    EXPECT_EQ(re_[0], 32767);
    for (int n = 1; n < 256; ++n) EXPECT_EQ(re_[n], 0) << n;
    for (int k = 0; k < 256; ++k) EXPECT_EQ(im_[k], 0) << "im is left as it was";
    for (auto &v : re_) v = -2344;
    inverse();
    EXPECT_EQ(re_[0], -32768);
    // Just inside the range: 2047 x 256 / 16 = 32752 passes unclamped.
    for (auto &v : re_) v = 2047;
    inverse();
    EXPECT_EQ(re_[0], 32752);
}

TEST_F(MbcRealFft, OrderOtherThanTheStatesDoesNothing) {
    tavrotest::Rng rng(1);
    for (auto &v : re_) v = rng.range(-1000, 1000);
    const auto re0 = re_;
    for (int order : {4, 7, 9, 0, -8, 1 << 20}) {
        fft_SB5(&st_, order, re_.data(), im_.data(), mag_.data());
        ifft_SB5(&st_, order, re_.data(), im_.data());
        EXPECT_EQ(re_, re0) << order;
        EXPECT_EQ(im_, std::vector<int32_t>(256, 0)) << order;
        EXPECT_EQ(mag_, std::vector<int16_t>(256, 0)) << order;
        EXPECT_EQ(st_.fftHandle.order, 0) << "handle set up at order " << order;
    }
    // A state whose own order is out of range is not run either.
    st_.fftOrder = 12;
    fft_SB5(&st_, 12, re_.data(), im_.data(), mag_.data());
    EXPECT_EQ(re_, re0);
    // At the state's order it runs and sets up the handle.
    st_.fftOrder = 8;
    forward();
    EXPECT_NE(re_, re0);
    EXPECT_EQ(st_.fftHandle.order, 8);
    EXPECT_EQ(st_.fftHandle.bitRevTable, st_.bitRevTable);
}

TEST(MbcFftAbs, MaxPlusThreeEighthsMinOverSixteen) {
    struct Case {
        int32_t re, im;
        int16_t mag;
    };
    const Case cases[] = {
        {3, 4, 0},          {-1600, 0, 100},    {1600, 1600, 137}, {0, -1600, 100},
        {-1600, -1600, 137}, {0, 0, 0},          {16, 0, 1},        {15, 0, 0},
        {800, -1600, 118},  // (1600 + 200 + 100) >> 4
        {-32768 * 16, 0, -32768},  // 2^19 >> 4 = 32768 keeps its low 16 bits
    };
    std::vector<int32_t> re, im;
    for (const Case &c : cases) {
        re.push_back(c.re);
        im.push_back(c.im);
    }
    std::vector<int16_t> mag(re.size(), 123);
    fftAbs(re.data(), im.data(), mag.data(), static_cast<int32_t>(re.size()));
    for (size_t i = 0; i < re.size(); ++i)
        EXPECT_EQ(mag[i], cases[i].mag) << "(" << cases[i].re << ", " << cases[i].im << ")";
}

TEST(MbcFftAbs, StaysWithinItsErrorBoundOfTheTrueMagnitude) {
    tavrotest::Rng rng(77);
    for (int i = 0; i < 20000; ++i) {
        // Up to 2^18: the estimate stays inside its 16 bits.
        int32_t re = rng.range(-(1 << 18), 1 << 18), im = rng.range(-(1 << 18), 1 << 18);
        int16_t m = 0;
        fftAbs(&re, &im, &m, 1);
        const double exact = std::hypot(re, im) / 16.0;
        ASSERT_GE(m, std::floor(exact * (1 - 0.028)) - 1) << re << " " << im;
        ASSERT_LE(m, exact * (1 + 0.068) + 1) << re << " " << im;
    }
}

}  // namespace
