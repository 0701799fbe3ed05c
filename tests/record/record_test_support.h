// Helpers shared by the record level control suites.
#ifndef TAVROREC_TEST_RECORD_SUPPORT_H
#define TAVROREC_TEST_RECORD_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavrorec_record.h"

namespace recordtest {

// A frame of count values holding the pair (l, r) throughout.
inline std::vector<int16_t> constantPairs(int16_t l, int16_t r, int count) {
    std::vector<int16_t> f(static_cast<size_t>(count));
    for (int i = 0; i + 1 < count; i += 2) {
        f[static_cast<size_t>(i)] = l;
        f[static_cast<size_t>(i) + 1] = r;
    }
    return f;
}

// Sine by range reduction and a Taylor polynomial: plain double arithmetic,
// so the same on every machine.
inline double portableSin(double x) {
    const double pi = 3.14159265358979323846;
    x -= 2.0 * pi * std::floor((x + pi) / (2.0 * pi));
    const double x2 = x * x;
    double term = x, sum = x;
    for (int k = 1; k <= 9; ++k) {
        term = -term * x2 / ((2.0 * k) * (2.0 * k + 1.0));
        sum += term;
    }
    return sum;
}

// Copy of every piece of pre-booster state, compared byte for byte.
struct Snapshot {
    RecPreBoosterParameter rp;
    DynamicRangeControlParameter p[3];
    BiquadBlock hp, shelf;
    static Snapshot take() {
        Snapshot s;
        std::memcpy(&s.rp, &recpara, sizeof recpara);
        std::memcpy(&s.p[0], &para1, sizeof para1);
        std::memcpy(&s.p[1], &para2, sizeof para2);
        std::memcpy(&s.p[2], &para3, sizeof para3);
        std::memcpy(&s.hp, &iir32str, sizeof iir32str);
        std::memcpy(&s.shelf, &iir32micCal, sizeof iir32micCal);
        return s;
    }
    bool sameAs(const Snapshot &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

}  // namespace recordtest

#endif
