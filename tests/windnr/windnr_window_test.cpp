// The Kaiser-Bessel-derived half window: computed by the compiler from its
// formula, checked here against a run-time evaluation with the standard
// library's Bessel function and against the entries that pin it down.
#include <gtest/gtest.h>

#include <cmath>

#include "tavrorec_windnr.h"
#include "windnr/windnr_signals.h"
#include "windnr/windnr_tables.h"

namespace {

using tavro::kWnrKbdWindow;

TEST(KbdWindow, MatchesTheFormulaEvaluatedAtRunTime) {
    const int M = 256;
    const double kPi = 3.14159265358979323846;
    double k[M + 1];
    double total = 0.0;
    for (int j = 0; j <= M; ++j) {
        const double t = 2.0 * j / M - 1.0;
        k[j] = std::cyl_bessel_i(0.0, kPi * 5.0 * std::sqrt(1.0 - t * t));
        total += k[j];
    }
    double partial = 0.0;
    for (int n = 0; n < M; ++n) {
        partial += k[n];
        const double v = std::sqrt(partial / total) * 32768.0;
        const long want = std::lround(v) > 32767 ? 32767 : std::lround(v);
        // no entry lies so close to a rounding boundary that the two
        // evaluations could round differently
        ASSERT_GT(std::fabs(v - std::floor(v) - 0.5), 1e-6) << n;
        ASSERT_EQ(kWnrKbdWindow[n], want) << n;
    }
}

TEST(KbdWindow, TellingEntries) {
    EXPECT_EQ(kWnrKbdWindow[0], 4);
    EXPECT_EQ(kWnrKbdWindow[1], 8);
    EXPECT_EQ(kWnrKbdWindow[2], 12);
    EXPECT_EQ(kWnrKbdWindow[3], 17);
    EXPECT_EQ(kWnrKbdWindow[127], 23026);
    EXPECT_EQ(kWnrKbdWindow[128], 23314);
    EXPECT_LT(kWnrKbdWindow[233], 32767);
    for (int n = 234; n < 256; ++n) EXPECT_EQ(kWnrKbdWindow[n], 32767) << n;
    for (int n = 1; n < 256; ++n) EXPECT_GE(kWnrKbdWindow[n], kWnrKbdWindow[n - 1]) << n;
}

// Power-complementary at the hop of N = 512 within rounding; the windows of
// N = 256 and 128 (every second and fourth entry) overlap to 0.988..1.0 and
// 0.963..1.0.
TEST(KbdWindow, OverlappedSquaredHalvesSumToAboutOne) {
    const struct {
        int rate;
        double low;
    } cases[] = {{48000, 0.9999}, {16000, 0.988}, {8000, 0.963}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto obj = wnrtest::MakeObject(c.rate, VELMIRA_WINDNR_BUFFERED);
        const int h = obj->fftLength / 2;
        double lo = 2.0, hi = 0.0;
        for (int i = 0; i < h; ++i) {
            const double a = obj->window[i] / 32768.0;
            const double b = obj->window[h - 1 - i] / 32768.0;
            const double s = a * a + b * b;
            lo = s < lo ? s : lo;
            hi = s > hi ? s : hi;
        }
        EXPECT_GE(lo, c.low - 0.0005);
        EXPECT_LE(hi, 1.0001);
    }
}

}  // namespace
