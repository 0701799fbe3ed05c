// Internals of the calibration FIR: the portable kernels and the vector
// ones, and the blocked driver the vector kernels share.
//
// The portable kernel works backwards in place with a per-tap stride. The
// vector kernels compute the same sums in a different order (the 32-bit
// accumulator wraps, so any order gives the same bits): the inputs are
// gathered into a contiguous window (history, then the block, one chunk at
// a time), the coefficients reversed so that output i is the plain dot
// product of coef[0..K) with window[i..i+K), and several outputs are formed
// at once. Zero coefficients pad K to a whole number of vectors; their
// products add nothing.
#ifndef TAVROREC_MICCAL_FIR_INTERNAL_H
#define TAVROREC_MICCAL_FIR_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "common/isa_namespace.h"
#include "tavrorec_miccal.h"

namespace tavro {
namespace miccal {

// Signature of FIRFilterExe / FIRFilterExe_m.
using FirFn = void (*)(int16_t *x, int n, int K, const int16_t *h, int16_t *history);

// Portable kernels: stride 2 (one channel of an interleaved buffer), stride 1.
void firInterleavedPortable(int16_t *x, int n, int K, const int16_t *h, int16_t *history);
void firContiguousPortable(int16_t *x, int n, int K, const int16_t *h, int16_t *history);

// Outputs per chunk of the window, coefficients per padding unit (the
// widest vector of 16-bit lanes), outputs formed together by one group.
constexpr int kFirChunk = 256;
constexpr int kFirPad = 16;
constexpr int kFirGroup = 4;

// Work area of the blocked driver (on the stack of the call: 2.5 KB).
struct FirScratch {
    // Reversed coefficients, zero-padded to a multiple of kFirPad.
    alignas(32) int16_t coef[TAVROREC_FIR_MAX_TAPS];
    // K - 1 older inputs, then the chunk; the tail past the chunk is read
    // only against zero coefficients or by outputs that are not stored.
    alignas(32) int16_t window[TAVROREC_FIR_MAX_TAPS + kFirChunk + kFirPad];
};

// Runs the FIR with a group kernel: Group(w, coef, Kp, out) stores in
// out[0..kFirGroup) the outputs sat16((sum_k coef[k] * w[g + k]) >> 14) for
// g = 0..kFirGroup-1, k < Kp; it may read w[0..Kp + kFirPad). Same arguments, results and history as the
// portable kernel, for every n and K the portable kernel accepts.
// In the per-instruction-set namespace: each vector kernel's file has its own.
inline namespace TAVRO_ISA_NS {
template <int Stride, typename Group>
inline void firBlocked(int16_t *x, int n, int K, const int16_t *h, int16_t *history, Group group) {
    if (K < 1 || K > TAVROREC_FIR_MAX_TAPS || n < 0) return;
    const int keep = K - 1;
    const int Kp = (K + kFirPad - 1) / kFirPad * kFirPad;
    FirScratch s;
    for (int k = 0; k < K; ++k) s.coef[k] = h[K - 1 - k];
    for (int k = K; k < Kp; ++k) s.coef[k] = 0;
    std::memcpy(s.window, history, sizeof(int16_t) * static_cast<size_t>(keep));

    for (int start = 0; start < n; start += kFirChunk) {
        const int len = n - start < kFirChunk ? n - start : kFirChunk;
        int16_t *in = x + static_cast<long>(start) * Stride;
        for (int i = 0; i < len; ++i) s.window[keep + i] = in[static_cast<long>(i) * Stride];
        // The window past the inputs is read (against zero coefficients, or
        // for outputs that are dropped): give it defined contents.
        const int readEnd = (len + kFirGroup - 1) / kFirGroup * kFirGroup - kFirGroup + Kp + kFirPad;
        if (readEnd > keep + len) {
            std::memset(s.window + keep + len, 0, sizeof(int16_t) * static_cast<size_t>(readEnd - keep - len));
        }
        int i = 0;
        for (; i + kFirGroup <= len; i += kFirGroup) {
            int16_t out[kFirGroup];
            group(s.window + i, s.coef, Kp, out);
            for (int g = 0; g < kFirGroup; ++g) in[static_cast<long>(i + g) * Stride] = out[g];
        }
        if (i < len) {
            int16_t out[kFirGroup];
            group(s.window + i, s.coef, Kp, out);
            for (int g = 0; i + g < len; ++g) in[static_cast<long>(i + g) * Stride] = out[g];
        }
        // The newest K - 1 inputs start the next chunk's window.
        std::memmove(s.window, s.window + len, sizeof(int16_t) * static_cast<size_t>(keep));
    }
    std::memcpy(history, s.window, sizeof(int16_t) * static_cast<size_t>(keep));
}
}  // namespace TAVRO_ISA_NS

}  // namespace miccal
}  // namespace tavro

#endif
