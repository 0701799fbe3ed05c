// Transform orders of the compressor's transform: offered to the compressor,
// whose frame wrappers run the transform only at an order it supports.
#ifndef TAVROREC_MBC_FFT_ORDERS_H
#define TAVROREC_MBC_FFT_ORDERS_H

#include <cstdint>

#include "tavrorec_fft.h"

namespace tavro {
namespace mbcfft {

constexpr int32_t kMinOrder = 2;       // portable network
constexpr int32_t kMinSchedOrder = 4;  // hand-scheduled network
constexpr int32_t kMaxOrder = TAVROREC_MBC_FFT_MAX_ORDER;

}  // namespace mbcfft
}  // namespace tavro

#endif
