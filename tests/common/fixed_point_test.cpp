// The operations an architecture may override, in the form the build uses
// (the override where there is one) and in their generic form: the
// rounding doubling multiply-high against the Q31 product rounded half up
// and saturated, computed without the doubling, (x w + 2^30) >> 31; the
// saturating subtract against the clamped 64-bit difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/fixed_point.h"

namespace {

int32_t referenceQ31r(int32_t x, int32_t w) {
    const int64_t r = (static_cast<int64_t>(x) * w + (int64_t{1} << 30)) >> 31;
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

// The extremes and 400 pseudo-random words.
std::vector<int32_t> words() {
    std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -(1 << 30) - 1, -(1 << 30),
                                   -65536,    -32768,        -3,             -2,
                                   -1,        0,             1,              2,
                                   3,         32767,         65535,          1 << 30,
                                   INT32_MAX - 1, INT32_MAX, 1518500250,     -1518500250};
    uint32_t seed = 12345u;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(static_cast<int32_t>(seed));
    }
    return values;
}

TEST(FixedPoint, RoundingDoublingMultiplyHighMatchesTheRoundedQ31Product) {
    const std::vector<int32_t> values = words();
    for (const int32_t x : values) {
        for (const int32_t w : values) {
            const int32_t want = referenceQ31r(x, w);
            ASSERT_EQ(tavro::mulQ31r(x, w), want) << x << " x " << w;
            ASSERT_EQ(tavro::generic::mulQ31r(x, w), want) << x << " x " << w;
        }
    }
}

// The saturating subtract of the build (the processor's instruction on ARM
// with the DSP extension) and its generic form, against the difference in
// 64 bits clamped to 32.
TEST(FixedPoint, SaturatingSubtractMatchesTheClampedDifference) {
    const std::vector<int32_t> values = words();
    for (const int32_t x : values) {
        for (const int32_t w : values) {
            const int64_t d = static_cast<int64_t>(x) - w;
            const int32_t want = static_cast<int32_t>(d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : d);
            ASSERT_EQ(tavro::qsub32(x, w), want) << x << " - " << w;
            ASSERT_EQ(tavro::generic::qsub32(x, w), want) << x << " - " << w;
        }
    }
}

}  // namespace
