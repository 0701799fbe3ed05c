// The loops of one hop's analysis and synthesis, with one implementation
// per instruction set; every implementation gives the portable one's values
// and leaves the same frame buffers.
#ifndef TAVROREC_WINDNR_SPECTRAL_ANALYSIS_INTERNAL_H
#define TAVROREC_WINDNR_SPECTRAL_ANALYSIS_INTERNAL_H

#include <cstdint>

#include "tavrorec_windnr.h"

namespace tavro {
namespace windnr {

struct AnalysisLoops {
    // Windowing of one hop of h pairs: the current frames' second halves
    // (curL + h, curR + h) under the falling half window, the other frames'
    // first halves under the rising half.
    void (*window)(const short (*in)[2], const int16_t* window, int h, int32_t* curL, int32_t* othL,
                   int32_t* curR, int32_t* othR);
    // Separation of Z = FFT(left + j right) of n points into the two
    // spectra, bins 0..n/2, scaled by 1/16.
    void (*separate)(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR);
    // Recombination of the two spectra into Z.
    void (*recombine)(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR);
    // The inverse output shifted right in place, then windowed and
    // overlap-added with the other frames' second halves into h output pairs.
    void (*synthesize)(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR,
                       const int16_t* window, int n, int shift, short (*out)[2]);
};

extern const AnalysisLoops kAnalysisPortable;
}  // namespace windnr
}  // namespace tavro

#endif
