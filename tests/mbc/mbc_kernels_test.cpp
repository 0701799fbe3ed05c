// Sample kernels of the frame engine.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tavrorec_mbc.h"

namespace {

// Checks the sample kernels one by one on small arrays with results worked out by hand. They keep
// no state, so the tests need no setup and can run in any order. The cases sit on the edges:
// saturation against wrapping, rounding of negative products, oversized shifts, and counts of zero
// or less, which the copying kernels and the windowing kernels treat differently.
TEST(MbcKernels, WideningAndSaturatingCopies) {
    const int16_t s[4] = {-32768, -1, 0, 32767};
    int32_t l[5] = {9, 9, 9, 9, 9};
    memCopyS2L(s, l, 4);
    EXPECT_EQ(l[0], -32768);
    EXPECT_EQ(l[1], -1);
    EXPECT_EQ(l[3], 32767);
    // The fifth element lies past the count and must keep its value.
    EXPECT_EQ(l[4], 9);

    const int32_t big[6] = {40000, -40000, 32767, -32768, INT32_MAX, INT32_MIN};
    int16_t out[6] = {};
    memCopyL2S(big, out, 6);
    const int16_t expect[6] = {32767, -32768, 32767, -32768, 32767, -32768};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}

TEST(MbcKernels, AddSaturatesTheThirtyTwoBitSum) {
    struct Case {
        int32_t src;
        int16_t dst, out;
    };
    // The sum is limited only after it is formed: -70000 + 32767 = -37233, which becomes -32768.
    const Case cases[] = {
        {100, 200, 300},         {30000, 30000, 32767},  {-30000, -30000, -32768},
        {-1, -32768, -32768},    {1, 32767, 32767},      {-70000, 32767, -32768},
        {INT32_MAX, 1, -32768},  // the 32-bit sum wraps to INT32_MIN, then saturates
    };
    for (const Case &c : cases) {
        int16_t d = c.dst;
        memAdd(&c.src, &d, 1);
        EXPECT_EQ(d, c.out) << c.src << " + " << c.dst;
    }
}

TEST(MbcKernels, StrideKernels) {
    const int16_t inter[8] = {1, 10, 2, 20, 3, 30, 4, 40};
    int16_t ch[4] = {};
    // Starting one sample in with a stride of 2 picks the second channel of each pair.
    channelExtract(inter + 1, ch, 4, 2);
    EXPECT_EQ(std::vector<int16_t>(ch, ch + 4), (std::vector<int16_t>{10, 20, 30, 40}));
    int16_t dst[8] = {};
    channelWrite(ch, dst, 4, 2);
    // The zeros between show that the skipped channel is not written.
    EXPECT_EQ(std::vector<int16_t>(dst, dst + 8), (std::vector<int16_t>{10, 0, 20, 0, 30, 0, 40, 0}));
}

TEST(MbcKernels, CopyKernelsHandleOneElementWhateverN) {
    // These kernels handle the first element before looking at the count, so a caller must have
    // one valid element even for n = 0.
    for (int n : {0, -5}) {
        const int16_t s[2] = {7, 8};
        int32_t l[2] = {0, 0};
        memCopyS2L(s, l, n);
        EXPECT_EQ(l[0], 7);
        EXPECT_EQ(l[1], 0);
        int16_t d[2] = {1, 1};
        // l[0] holds the 7 widened above, so the sum is 1 + 7 = 8.
        memAdd(l, d, n);
        EXPECT_EQ(d[0], 8);
        EXPECT_EQ(d[1], 1);
        int16_t w[2] = {0, 0};
        channelWrite(s, w, n, 1);
        EXPECT_EQ(w[0], 7);
        EXPECT_EQ(w[1], 0);
    }
}

TEST(MbcKernels, WindowingLongKeepsTheLowWordOfTheShiftedProduct) {
    struct Case {
        int32_t x;
        int16_t w;
        int32_t shift, out;
    };
    const Case cases[] = {
        {1000, 16384, 15, 500},
        {-1000, 16383, 15, -500},             // -499.97 rounds down
        {-1, 1, 1, -1},                       // arithmetic shift, no rounding
        {INT32_MAX, 32767, 0, static_cast<int32_t>(0x7FFF8001u)},  // low word of 0x3FFF7FFF8001
        {INT32_MAX, 32767, 15, 2147418111},   // (2^31 - 1) * 32767 >> 15
        {INT32_MIN, -32768, 15, INT32_MIN},   // 2^46 >> 15 = 2^31 wraps
        {12345, 8192, 13, 12345},
        {-7, 3, 63, -1},                      // floor of -21 / 2^63
        {7, 3, 200, 0},                       // shifts above 63 act as 63
    };
    for (const Case &c : cases) {
        int32_t x = c.x;
        // The product needs more than 32 bits, so it is shifted at full width first and only then
        // cut to the low word.
        windowingL(&x, &c.w, 1, c.shift);
        EXPECT_EQ(x, c.out) << c.x << " * " << c.w << " >> " << c.shift;
    }
    int32_t x[2] = {5, 6};
    const int16_t w[2] = {2, 2};
    // Unlike the copying kernels, a count of zero or less does nothing here, and neither does a
    // negative shift.
    windowingL(x, w, 0, 0);
    windowingL(x, w, -3, 0);
    windowingL(x, w, 2, -1);
    EXPECT_EQ(x[0], 5);
    EXPECT_EQ(x[1], 6);
}

TEST(MbcKernels, WindowingShortKeepsTheLowSixteenBits) {
    struct Case {
        int16_t x, w;
        int32_t shift;
        int16_t out;
    };
    // The shift rounds down and the result wraps instead of saturating: -3 >> 1 gives -2, and
    // 60000 - 65536 = -5536.
    const Case cases[] = {
        {1000, 16384, 15, 500},
        {-32768, -32768, 15, -32768},  // 2^30 >> 15 = 32768 keeps its low 16 bits
        {-3, 1, 1, -2},
        {30000, 2, 0, -5536},          // 60000 in 16 bits
        {-5, 5, 40, -1},               // shifts above 31 act as 31
    };
    for (const Case &c : cases) {
        int16_t x = c.x;
        windowingS(&x, &c.w, 1, c.shift);
        EXPECT_EQ(x, c.out) << c.x << " * " << c.w << " >> " << c.shift;
    }
    int16_t x = 9;
    const int16_t w = 2;
    // An empty count and a negative shift each leave the sample as it was.
    windowingS(&x, &w, 0, 0);
    windowingS(&x, &w, 1, -2);
    EXPECT_EQ(x, 9);
}

}  // namespace
