// Compile-time elementary functions for the record stage's constant tables
// (log table, dB gain tables). Plain double arithmetic, evaluated by the
// compiler, so every build carries the same table whatever its target.
#ifndef TAVROREC_RECORD_DRC_CONST_MATH_H
#define TAVROREC_RECORD_DRC_CONST_MATH_H

#include <cstdint>

namespace tavro {
namespace record {

// Natural logarithm of y in [0.5, 4): ln y = 2 atanh(z), z = (y - 1) / (y + 1),
// |z| <= 0.6; the series is summed until its terms vanish.
constexpr double constLn(double y) {
    const double z = (y - 1.0) / (y + 1.0);
    const double z2 = z * z;
    double term = z;
    double sum = 0.0;
    for (int k = 1; k < 400; k += 2) {
        const double add = term / k;
        if (sum + add == sum) break;
        sum += add;
        term *= z2;
    }
    return 2.0 * sum;
}

constexpr double kConstLn2 = constLn(2.0);
constexpr double kConstLn10 = constLn(1.25) + 3.0 * kConstLn2;  // 10 = 1.25 * 2^3

// log2 of y in [1, 2).
constexpr double constLog2(double y) { return constLn(y) / kConstLn2; }

// e^x for |x| up to a few tens: halve until small, Taylor series, square back.
constexpr double constExp(double x) {
    int halvings = 0;
    while (x > 0.125 || x < -0.125) {
        x *= 0.5;
        ++halvings;
    }
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= x / k;
        if (sum + term == sum) break;
        sum += term;
    }
    for (int i = 0; i < halvings; ++i) sum *= sum;
    return sum;
}

// 10^(dB / 20): the linear amplitude of a level in decibels.
constexpr double constDbToLinear(double dB) { return constExp(dB / 20.0 * kConstLn10); }

}  // namespace record
}  // namespace tavro

#endif
