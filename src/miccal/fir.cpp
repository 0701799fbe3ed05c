// Direct-form FIR filter, in place, with a history of the previous call's
// last K - 1 inputs.
//
// h: K coefficients in Q14, h[0] on the newest sample. Products are 16 x 16
// -> 32 bits and the accumulator wraps at 32 bits; the output is acc >> 14
// (truncating) saturated to 16 bits.
//
// To work in place without copying the block, the new history is saved
// first and the outputs are computed from the last sample backwards, so
// every input sample is read before its position is overwritten.
#include "tavrorec_miccal.h"

#include "common/fixed_point.h"
#include "miccal/miccal_kernels.h"
#include "miccal/fir_internal.h"

namespace {

using namespace tavro;

template <int Stride>
void firRun(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    if (K < 1 || K > TAVROREC_FIR_MAX_TAPS || n < 0) return;
    const int keep = K - 1;

    // The last K - 1 unfiltered samples of history + block, oldest first. When
    // the block is shorter than K - 1 part of them still comes from the history.
    int16_t saved[TAVROREC_FIR_MAX_TAPS];
    for (int t = 0; t < keep; ++t) {
        const int m = n - keep + t;
        saved[t] = m >= 0 ? x[static_cast<long>(m) * Stride] : history[keep + m];
    }

    for (int i = n - 1; i >= 0; --i) {
        int32_t acc = 0;
        // Taps that reach back into this block.
        const int inBlock = i + 1 < K ? i + 1 : K;
        const int16_t *v = x + static_cast<long>(i) * Stride;
        for (int j = 0; j < inBlock; ++j) {
            acc = add32w(acc, mul16(h[j], v[-static_cast<long>(j) * Stride]));
        }
        // Older taps come from the history: sample i - j is history[K - 1 + i - j].
        for (int j = inBlock; j < K; ++j) {
            acc = add32w(acc, mul16(h[j], history[keep + i - j]));
        }
        x[static_cast<long>(i) * Stride] = sat16(shr32(acc, 14));
    }

    for (int t = 0; t < keep; ++t) history[t] = saved[t];
}

}  // namespace

namespace tavro {
namespace miccal {

void firInterleavedPortable(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firRun<2>(x, n, K, h, history);
}

void firContiguousPortable(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    firRun<1>(x, n, K, h, history);
}

}  // namespace miccal
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT void FIRFilterExe(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    tavro::miccal::kernels().firInterleaved(x, n, K, h, history);
}

TAVROREC_EXPORT void FIRFilterExe_m(int16_t *x, int n, int K, const int16_t *h, int16_t *history) {
    tavro::miccal::kernels().firContiguous(x, n, K, h, history);
}

}  // extern "C"
