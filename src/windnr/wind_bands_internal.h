// The balance test's band filter: three cascaded sections per channel over
// one hop, both microphones. Implementations per instruction set; each one
// leaves the same section states and scratch (the hop after sections 1 and
// 2) and returns the same magnitude sums as the portable one.
#ifndef TAVROREC_WINDNR_WIND_BANDS_INTERNAL_H
#define TAVROREC_WINDNR_WIND_BANDS_INTERNAL_H

#include <cstdint>

namespace tavro {
namespace windnr {

// coef: 3 x (b0, b1, b2, a1', a2') Q14; state: per section left w1, w2,
// right w1, w2; scratch: n pairs; in: n pairs; sum: the wrapping sums of
// |section 3 output| per channel.
using BandFilterFn = void (*)(const int16_t* coef, int32_t* state, int32_t (*scratch)[2],
                              const short (*in)[2], int n, int32_t* sum);

void bandFilterPortable(const int16_t* coef, int32_t* state, int32_t (*scratch)[2],
                        const short (*in)[2], int n, int32_t* sum);
// The sign test's statistics of one hop (n pairs): per channel the count
// of samples <= 0 and the wrapping sum of |sample|, into two-element
// arrays (left, right).
using SignStatsFn = void (*)(const short (*in)[2], int n, int32_t* nonPositive, int32_t* absSum);

void signStatsPortable(const short (*in)[2], int n, int32_t* nonPositive, int32_t* absSum);
}  // namespace windnr
}  // namespace tavro

#endif
