// The pre-booster's coefficient tables, checked through the frequency
// response they describe (Q30 values evaluated in double precision).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "tavrorec_record_stage.h"

namespace {

// Evaluates biquad tables as transfer functions and checks their gain in decibels at chosen
// frequencies. responseDb takes five Q30 words, three numerator and two feedback coefficients, and
// returns the gain at f for the sampling rate fs; the tests run it over the rows of kRates and
// skip the tables a rate lacks.
double responseDb(const int32_t *c, double f, double fs) {
    const double pi = 3.14159265358979323846;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    // 1.0 in Q30, that is 2 to the power of 30.
    const double q = 1073741824.0;
    const std::complex<double> num = c[0] / q + (c[1] / q) * z1 + (c[2] / q) * z2;
    // The feedback words are stored with the sign with which the filter adds them, hence the minus
    // signs in the denominator.
    const std::complex<double> den = 1.0 - (c[3] / q) * z1 - (c[4] / q) * z2;
    return 20.0 * std::log10(std::abs(num / den));
}

struct RateTables {
    const char *name;
    double fs;
    const int32_t *highPass;
    const int32_t *shelf;  // null where the rate has none
    const int32_t *peak;
};

const RateTables kRates[] = {
    {"48k", 48000, fCoeff_48k, fCoeff_48k2, fCoeff_48k3},
    {"44k", 44100, fCoeff_44k, fCoeff_44k2, fCoeff_44k3},
    {"32k", 32000, fCoeff_32k, fCoeff_32k2, fCoeff_32k3},
    {"24k", 24000, fCoeff_24k, fCoeff_24k2, fCoeff_24k3},
    {"22k", 22050, fCoeff_22k, fCoeff_22k2, fCoeff_22k3},
    {"16k", 16000, fCoeff_16k, nullptr, nullptr},
    {"8k", 8000, fCoeff_8k, nullptr, nullptr},
};

TEST(PreBoosterTables, HighPassIsButterworthAt100Hz) {
    for (const RateTables &r : kRates) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(responseDb(r.highPass, 100.0, r.fs), -3.01, 0.01);
        // A second-order Butterworth high-pass falls to -10 log10(1 + (100 / 50)^4) = -10
        // log10(17) = -12.30 dB one octave below its corner.
        EXPECT_NEAR(responseDb(r.highPass, 50.0, r.fs), -12.30, 0.02);
        EXPECT_NEAR(responseDb(r.highPass, 1000.0, r.fs), 0.0, 0.001);
        EXPECT_LT(responseDb(r.highPass, 0.001, r.fs), -100.0);  // zero at DC
        EXPECT_EQ(r.highPass[0], r.highPass[2]);                 // symmetric numerator
    }
}

TEST(PreBoosterTables, ShelfLowersTheTopBySixDecibels) {
    for (const RateTables &r : kRates) {
        if (r.shelf == nullptr) continue;
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(responseDb(r.shelf, 100.0, r.fs), 0.0, 0.001);
        // Half the sampling rate is the top of the band, where z1 is -1.
        EXPECT_NEAR(responseDb(r.shelf, r.fs / 2.0, r.fs), -6.0, 0.001);
        // Half-way (-3 dB) near 4 kHz.
        EXPECT_GT(responseDb(r.shelf, 3700.0, r.fs), -3.0);
        EXPECT_LT(responseDb(r.shelf, 4200.0, r.fs), -3.0);
    }
}

TEST(PreBoosterTables, PeakingCutReachesSixDecibelsBetween6And7point4kHz) {
    for (const RateTables &r : kRates) {
        if (r.peak == nullptr) continue;
        SCOPED_TRACE(r.name);
        // Starting from 0 dB at 0 Hz, a table without any cut would leave minF at 0 and fail the
        // checks below.
        double minDb = 0.0, minF = 0.0;
        for (double f = 100.0; f < r.fs / 2.0; f += 10.0) {
            const double d = responseDb(r.peak, f, r.fs);
            if (d < minDb) { minDb = d; minF = f; }
        }
        EXPECT_NEAR(minDb, -6.0, 0.001);
        EXPECT_GE(minF, 5900.0);
        EXPECT_LE(minF, 7400.0);
        EXPECT_NEAR(responseDb(r.peak, 100.0, r.fs), 0.0, 0.001);
    }
}

}  // namespace
