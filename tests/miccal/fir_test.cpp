/*
 * Checks the in-place FIR kernels, FIRFilterExe on one channel of interleaved pairs and
 * FIRFilterExe_m on mono, against hand-worked values and a plain convolution. Samples go through
 * block by block, and the caller's history array is the only link between calls, so it starts at
 * zero and must be passed on untouched. Lengths and counts outside the accepted range must leave
 * both samples and history alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "signals.h"
#include "tavrorec_miccal.h"

namespace {

using namespace miccaltest;

// Plain convolution over the whole stream (silence before it), the FIR's
// definition without any in-place trick.
std::vector<int16_t> convolve(const std::vector<int16_t> &x, const std::vector<int16_t> &h) {
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Unsigned accumulation makes an overflowing sum wrap modulo 2^32 instead of being
        // undefined.
        uint32_t acc = 0;
        for (size_t j = 0; j < h.size() && j <= i; ++j) {
            acc += static_cast<uint32_t>(static_cast<int32_t>(h[j]) * x[i - j]);
        }
        // Dropping 14 bits makes a tap of 16384 unity gain. The shift rounds down, so 8192 * -3 =
        // -24576 gives -2, while 8192 * 3 gives 1.
        const int32_t v = static_cast<int32_t>(acc) >> 14;
        y[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
    return y;
}

TEST(Fir, SingleTapCases) {
    // In the last case -16384 * -32768 is 2^29, which shifts to 32768 and must saturate to 32767.
    struct Case { int16_t h; int16_t in; int16_t out; } cases[] = {
        {16384, 32767, 32767}, {16384, -32768, -32768}, {16384, 123, 123},
        {8192, -3, -2}, {8192, 3, 1}, {-16384, -32768, 32767},
    };
    for (const auto &c : cases) {
        // The 555 stands in the other channel of the pair and must survive.
        int16_t x[2] = {c.in, 555};
        int16_t hist[1] = {0};
        FIRFilterExe(x, 1, 1, &c.h, hist);
        EXPECT_EQ(x[0], c.out) << "h=" << c.h << " in=" << c.in;
        EXPECT_EQ(x[1], 555);
    }
}

TEST(Fir, HistoryCarriesAcrossBlocks) {
    const int16_t h[3] = {16384, 16384, 16384};
    int16_t hist[2] = {0, 0};
    int16_t a[4] = {1, 2, 3, 4};
    FIRFilterExe_m(a, 4, 3, h, hist);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[3], 9);
    EXPECT_EQ(hist[0], 3);
    EXPECT_EQ(hist[1], 4);
    int16_t b[4] = {10, 20, 30, 40};
    FIRFilterExe_m(b, 4, 3, h, hist);
    // The first two outputs still reach into block a: its last inputs 3 and 4 come from hist, not
    // from the already overwritten a. From b[2] on, all three taps lie in the new block: 30 + 20 +
    // 10.
    EXPECT_EQ(b[0], 10 + 4 + 3);
    EXPECT_EQ(b[1], 20 + 10 + 4);
    EXPECT_EQ(b[2], 60);
}

// Any chunking of a long stream, including blocks shorter than the filter,
// gives the plain convolution; stereo and mono agree; the other channel stays.
TEST(Fir, ChunkedStreamEqualsConvolution) {
    const size_t n = 6000;
    const auto x = bursts(n, 3);
    const auto other = noise(n, 4);
    for (int K : {1, 2, 3, 17, 64, 65, 200, 511, 512}) {
        auto hv = noise(static_cast<size_t>(K), 100 + static_cast<uint32_t>(K));
        for (auto &c : hv) c = static_cast<int16_t>(c / 8);  // keep most sums in range
        const auto want = convolve(x, hv);

        std::vector<int16_t> mono = x;
        std::vector<int16_t> inter(2 * n);
        for (size_t i = 0; i < n; ++i) { inter[2 * i] = x[i]; inter[2 * i + 1] = other[i]; }
        std::vector<int16_t> histM(512, 0), histS(512, 0);
        tavrotest::Rng r(static_cast<uint32_t>(K) * 31u + 1u);
        size_t pos = 0;
        while (pos < n) {
            // The lower bound of 0 lets empty blocks occur, which must not disturb the history;
            // the min trims the last block to the end of the stream.
            size_t len = static_cast<size_t>(r.range(0, K < 40 ? 80 : 2 * K));
            len = std::min(len, n - pos);
            FIRFilterExe_m(mono.data() + pos, static_cast<int>(len), K, hv.data(), histM.data());
            FIRFilterExe(inter.data() + 2 * pos, static_cast<int>(len), K, hv.data(), histS.data());
            pos += len;
        }
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(mono[i], want[i]) << "K=" << K << " sample " << i;
            ASSERT_EQ(inter[2 * i], want[i]) << "K=" << K << " stereo sample " << i;
            ASSERT_EQ(inter[2 * i + 1], other[i]) << "K=" << K << " right " << i;
        }
        // The history holds the last K - 1 inputs, oldest first.
        for (int t = 0; t < K - 1; ++t) {
            ASSERT_EQ(histM[static_cast<size_t>(t)], x[n - static_cast<size_t>(K - 1) + static_cast<size_t>(t)]) << "K=" << K;
        }
    }
}

TEST(Fir, LengthsOutsideRangeAndNegativeCountsDoNothing) {
    std::vector<int16_t> h(600, 16384);
    // 513 is the first length past the longest one accepted above. The tables hold 600 entries, so
    // even the largest length tried is backed by real storage.
    for (int K : {0, -1, 513, 600}) {
        std::vector<int16_t> x = {1, 2, 3, 4};
        std::vector<int16_t> hist(600, 7);
        FIRFilterExe_m(x.data(), 4, K, h.data(), hist.data());
        EXPECT_EQ(x, (std::vector<int16_t>{1, 2, 3, 4})) << "K=" << K;
        EXPECT_TRUE(std::all_of(hist.begin(), hist.end(), [](int16_t v) { return v == 7; })) << "K=" << K;
    }
    std::vector<int16_t> x = {1, 2};
    std::vector<int16_t> hist(2, 9);
    // Here the filter length is valid, so the negative count alone must stop the call.
    FIRFilterExe(x.data(), -3, 3, h.data(), hist.data());
    EXPECT_EQ(x, (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(hist, (std::vector<int16_t>{9, 9}));
}

}  // namespace
