// The rounding doubling multiply-high of the vocabulary, in the form the
// build uses (an architecture's override where there is one) and in its
// generic form, against the Q31 product rounded half up and saturated,
// computed without the doubling: (x w + 2^30) >> 31.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/fixed_point.h"

namespace {

int32_t referenceQ31r(int32_t x, int32_t w) {
    const int64_t r = (static_cast<int64_t>(x) * w + (int64_t{1} << 30)) >> 31;
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

TEST(FixedPoint, RoundingDoublingMultiplyHighMatchesTheRoundedQ31Product) {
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
    for (const int32_t x : values) {
        for (const int32_t w : values) {
            const int32_t want = referenceQ31r(x, w);
            ASSERT_EQ(tavro::mulQ31r(x, w), want) << x << " x " << w;
            ASSERT_EQ(tavro::generic::mulQ31r(x, w), want) << x << " x " << w;
        }
    }
}

}  // namespace
