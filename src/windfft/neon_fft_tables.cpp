// Twiddle table of the vectorised transform, computed at compile time from
// its definition: entry g is e^(-j pi rho(g)), rho(g) the bit-reversed
// fraction of g (for g = sum b_i 2^i, rho(g) = sum b_i 2^(-i-1)), each part
// round(2^31 x value) clamped to -2147483647..2147483647. With g < 256,
// rho(g) = k / 256 where k is g with its eight bits reversed. Entry g serves
// group g of every stage, for every size up to 512 points.
#include <cstdint>

#include "common/fixed_point.h"
#include "tavrorec_fft_neon.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// g with its eight lowest bits reversed.
constexpr int reverse8(int g) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((g >> b) & 1) << (7 - b);
    return r;
}

// Taylor series, for 0 <= x <= pi/4 (the terms fall below 1e-20 well before
// the last one, so the sum is as exact as double arithmetic allows).
constexpr double sinSeries(double x) {
    double term = x, sum = x;
    for (int n = 1; n < 14; ++n) {
        term = -term * x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
constexpr double cosSeries(double x) {
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 14; ++n) {
        term = -term * x * x / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// sin(pi k / 256) and cos(pi k / 256) for 0 <= k <= 256, reduced by
// symmetry to angles of at most pi/4 so the series stay short and exact
// values (0, 1) come out exactly.
constexpr double sinPi256(int k);
constexpr double cosPi256(int k) {
    if (k > 128) return -cosPi256(256 - k);  // cos(pi - a) = -cos a
    if (k > 64) return sinPi256(128 - k);    // cos(pi/2 - a) = sin a
    return cosSeries(kPi * k / 256.0);
}
constexpr double sinPi256(int k) {
    if (k > 128) return sinPi256(256 - k);   // sin(pi - a) = sin a
    if (k > 64) return cosPi256(128 - k);    // sin(pi/2 - a) = cos a
    return sinSeries(kPi * k / 256.0);
}

// round(2^31 v) to nearest, clamped to the symmetric Q31 range.
constexpr int32_t toQ31(double v) {
    const double x = v * 2147483648.0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483647.0) return -2147483647;
    return tavro::qConst(v, 31);
}

// e^(-j pi k/256) = cos(pi k/256) - j sin(pi k/256).
constexpr int32_t twCos(int g) { return toQ31(cosPi256(reverse8(g))); }
constexpr int32_t twSin(int g) { return toQ31(-sinPi256(reverse8(g))); }

static_assert(twCos(0) == 2147483647 && twSin(0) == 0, "W(0) = 1");
static_assert(twCos(1) == 0 && twSin(1) == -2147483647, "W(1) = -j");
static_assert(twCos(2) == 1518500250 && twSin(2) == -1518500250, "W(2) = e^(-j pi/4)");
static_assert(twCos(3) == -1518500250 && twSin(3) == -1518500250, "W(3) = e^(-j 3pi/4)");

}  // namespace

#define TAVRO_TW1(g) {twCos(g), twSin(g)}
#define TAVRO_TW4(g) TAVRO_TW1(g), TAVRO_TW1(g + 1), TAVRO_TW1(g + 2), TAVRO_TW1(g + 3)
#define TAVRO_TW16(g) TAVRO_TW4(g), TAVRO_TW4(g + 4), TAVRO_TW4(g + 8), TAVRO_TW4(g + 12)
#define TAVRO_TW64(g) TAVRO_TW16(g), TAVRO_TW16(g + 16), TAVRO_TW16(g + 32), TAVRO_TW16(g + 48)

extern "C" alignas(16) TAVROREC_EXPORT const int32_t neonTwiddle[256][2] = {
    TAVRO_TW64(0), TAVRO_TW64(64), TAVRO_TW64(128), TAVRO_TW64(192)};

#undef TAVRO_TW64
#undef TAVRO_TW16
#undef TAVRO_TW4
#undef TAVRO_TW1
