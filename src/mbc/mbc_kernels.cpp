// Sample kernels of the compressor's frame engine. None of them rounds:
// shifts truncate toward minus infinity. The copy, add and stride kernels
// handle at least one element whatever n is (callers pass n >= 1).
#include "common/fixed_point.h"
#include "mbc/mbc_simd.h"
#include "tavrorec_mbc.h"

using namespace tavro;

namespace tavro {
namespace mbc {

int32_t windowLPortable(int32_t *x, const int16_t *w, int32_t n, int32_t s) {
    for (int32_t i = 0; i < n; ++i) x[i] = mulShr32(x[i], w[i], s);
    return n;
}

}  // namespace mbc
}  // namespace tavro

extern "C" {

// dst[i] = src[i], sign-extended to 32 bits.
TAVROREC_EXPORT void memCopyS2L(const int16_t *src, int32_t *dst, int32_t n) {
    int32_t i = 0;
    do {
        dst[i] = src[i];
    } while (++i < n);
}

// dst[i] = src[i] saturated to -32768..32767.
TAVROREC_EXPORT void memCopyL2S(const int32_t *src, int16_t *dst, int32_t n) {
    int32_t i = 0;
    do {
        dst[i] = sat16(src[i]);
    } while (++i < n);
}

// dst[i] = dst[i] + src[i], summed in 32 bits (wrapping), saturated to 16 bits.
TAVROREC_EXPORT void memAdd(const int32_t *src, int16_t *dst, int32_t n) {
    int32_t i = 0;
    do {
        dst[i] = sat16(add32w(dst[i], src[i]));
    } while (++i < n);
}

// dst[i] = src[i * stride]: one channel out of an interleaved buffer.
TAVROREC_EXPORT void channelExtract(const int16_t *src, int16_t *dst, int32_t n, int32_t stride) {
    int32_t i = 0;
    do {
        dst[i] = src[static_cast<intptr_t>(i) * stride];
    } while (++i < n);
}

// dst[i * stride] = src[i]: one channel into an interleaved buffer.
TAVROREC_EXPORT void channelWrite(const int16_t *src, int16_t *dst, int32_t n, int32_t stride) {
    int32_t i = 0;
    do {
        dst[static_cast<intptr_t>(i) * stride] = src[i];
    } while (++i < n);
}

// x[i] = (x[i] * w[i]) >> shift: 64-bit product, low 32 bits kept. A shift
// above 63 acts as 63 (the floor of the quotient, 0 or -1); a negative shift
// leaves x as it is.
TAVROREC_EXPORT void windowingL(int32_t *x, const int16_t *w, int32_t n, int32_t shift) {
    if (shift < 0) return;
    const int s = shift > 63 ? 63 : shift;
    for (int32_t i = n > 0 ? mbc::kernels().windowL(x, w, n, s) : 0; i < n; ++i) x[i] = mulShr32(x[i], w[i], s);
}

// x[i] = (x[i] * w[i]) >> shift: 32-bit product, low 16 bits kept. A shift
// above 31 acts as 31; a negative shift leaves x as it is.
TAVROREC_EXPORT void windowingS(int16_t *x, const int16_t *w, int32_t n, int32_t shift) {
    if (shift < 0) return;
    const int s = shift > 31 ? 31 : shift;
    for (int32_t i = 0; i < n; ++i) x[i] = lo16(mulShr16(x[i], w[i], s));
}

}  // extern "C"
