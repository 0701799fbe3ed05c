// Constant tables of wind noise reduction: the set-up table (rate, transform
// order), the band-filter coefficients of the balance test and the
// Kaiser-Bessel-derived half window.
#ifndef TAVROREC_WINDNR_TABLES_H
#define TAVROREC_WINDNR_TABLES_H

#include <array>
#include <cstdint>

namespace tavro {

// Rows of the set-up table; a rate outside it uses the last (48 kHz) row.
constexpr int kWnrRateCount = 9;
constexpr int kWnrDefaultRateIndex = 8;
extern const int32_t kWnrRates[kWnrRateCount];       // Hz
extern const int32_t kWnrFftOrders[kWnrRateCount];   // 7, 8 or 9

// Three band-pass sections per rate index, each (b0, b1, b2, a1', a2') in
// Q14; a1', a2' are the negated denominator coefficients.
constexpr int kWnrBandFilterTaps = 15;
extern const int16_t kWnrBandFilter[kWnrRateCount][kWnrBandFilterTaps];

// Rising half of a 512-point Kaiser-Bessel-derived window, alpha 5, Q15.
constexpr int kWnrWindowLength = 256;
extern const std::array<int16_t, kWnrWindowLength> kWnrKbdWindow;

}  // namespace tavro

#endif
