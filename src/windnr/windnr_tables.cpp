// Constant tables of wind noise reduction.
#include "windnr/windnr_tables.h"

#include <array>

#include "common/fixed_point.h"

namespace tavro {

const int32_t kWnrRates[kWnrRateCount] = {8000,  11025, 12000, 16000, 22050,
                                          24000, 32000, 44100, 48000};
const int32_t kWnrFftOrders[kWnrRateCount] = {7, 7, 7, 8, 8, 8, 9, 9, 9};

// Third-order Butterworth band-pass, lower edge 3 kHz, upper edge 3.5, 5,
// 5.5, 7.5 kHz at 8, 11.025, 12, 16 kHz and 10 kHz from 22.05 kHz on.
const int16_t kWnrBandFilter[kWnrRateCount][kWnrBandFilterTaps] = {
    {2857, 0, -2857, -23170, -10947, 2857, -5713, 2857, -21249, -12817,
     2857, 5713, 2857, -28073, -14216},
    {7040, 0, -7040, -15492, -3525, 7040, -14081, 7040, -4474, -7629,
     7040, 14081, 7040, -28227, -13154},
    {7814, 0, -7814, -14227, -2157, 7814, -15629, 7814, -1035, -7083,
     7814, 15629, 7814, -28497, -13213},
    {9894, 0, -9894, -10975, 1614, 9894, -19788, 9894, 8292, -6710,
     9894, 19788, 9894, -29454, -13680},
    {10901, 0, -10901, -6581, 3525, 10901, -21801, 10901, 15609, -7996,
     10901, 21801, 10901, -27642, -12552},
    {10184, 0, -10184, -3050, 2157, 10184, -20368, 10184, 17303, -8817,
     10184, 20368, 10184, -23102, -10614},
    {8120, 0, -8120, 6759, -1614, 8120, 16239, 8120, -8344, -8385,
     8120, -16239, 8120, 22260, -10946},
    {6298, 0, -6298, 14517, -4831, 6298, 12595, 6298, 4988, -8771,
     6298, -12595, 6298, 26002, -12500},
    {5881, 0, -5881, 16134, -5562, 5881, 11763, 5881, 7854, -9046,
     5881, -11763, 5881, 26735, -12819},
};

namespace {

// Double-precision helpers evaluated by the compiler.
constexpr double kPi = 3.14159265358979323846;

constexpr double ConstSqrt(double x) {
    if (x <= 0.0) return 0.0;
    double r = x < 1.0 ? 1.0 : x;
    for (int i = 0; i < 200; ++i) {
        double next = 0.5 * (r + x / r);
        if (next == r) break;
        r = next;
    }
    return r;
}

// Modified Bessel function of the first kind, order 0: the power series
// sum over k of ((x/2)^k / k!)^2, summed until the terms no longer count.
constexpr double ConstBesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double half = 0.5 * x;
    for (int k = 1; k < 500; ++k) {
        const double f = half / k;
        term *= f * f;
        const double next = sum + term;
        if (next == sum) break;
        sum = next;
    }
    return sum;
}

// Entry n = sqrt(sum K[0..n] / sum K[0..M]) * 32768, rounded to nearest and
// capped at 32767, with K[j] = I0(pi alpha sqrt(1 - (2j/M - 1)^2)), M = 256.
constexpr std::array<int16_t, kWnrWindowLength> MakeKbdWindow() {
    constexpr int M = kWnrWindowLength;
    constexpr double alpha = 5.0;
    double k[M + 1] = {};
    double total = 0.0;
    for (int j = 0; j <= M; ++j) {
        const double t = 2.0 * j / M - 1.0;
        k[j] = ConstBesselI0(kPi * alpha * ConstSqrt(1.0 - t * t));
        total += k[j];
    }
    std::array<int16_t, kWnrWindowLength> w{};
    double partial = 0.0;
    for (int n = 0; n < M; ++n) {
        partial += k[n];
        w[n] = static_cast<int16_t>(
            clamp(qConst(ConstSqrt(partial / total), 15), 0, int32_t{kQ15Max}));
    }
    return w;
}

constexpr std::array<int16_t, kWnrWindowLength> kKbd = MakeKbdWindow();

static_assert(kKbd[0] == 4 && kKbd[1] == 8 && kKbd[2] == 12 && kKbd[3] == 17,
              "window start");
static_assert(kKbd[127] == 23026 && kKbd[128] == 23314, "window centre");
static_assert(kKbd[233] < 32767 && kKbd[234] == 32767 && kKbd[255] == 32767,
              "window top");

}  // namespace

constexpr std::array<int16_t, kWnrWindowLength> kWnrKbdWindow = kKbd;

}  // namespace tavro
