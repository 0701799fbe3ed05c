// The balance test's band filter with AVX2-era instructions (128 bits): the
// shared two-lane loop, left and right in the low words of two 64-bit
// lanes. vpmuldq forms the 32 x 32 -> 64-bit products of the sign-extended
// Q14 coefficients and the states; R16 adds 2^15 in 64 bits and shifts by
// 16, and only the low 32 bits are kept, as in the scalar form; the sums
// wrap at 32 bits.
#if defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

#include "windnr/wind_bands_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct Avx2Ops {
    using V = __m128i;
    static V dup(int32_t v) { return _mm_set1_epi64x(v); }
    static V coef(int16_t c) { return dup(c); }
    static V pair(int32_t l, int32_t r) { return _mm_set_epi32(0, r, 0, l); }
    static void lanes(V v, int32_t* two) {
        _mm_storel_epi64(reinterpret_cast<V*>(two), _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V shl2(V a) { return _mm_slli_epi32(a, 2); }
    static V abs(V a) { return _mm_abs_epi32(a); }
    static V r16(V c, V w) {
        return _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(c, w), _mm_set1_epi64x(1 << 15)), 16);
    }
    static V input(const short* p) {
        int32_t w;  // the two samples as one word
        std::memcpy(&w, p, sizeof w);
        return _mm_cvtepi16_epi64(_mm_cvtsi32_si128(w));
    }
};

}  // namespace

void bandFilterAvx2(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t* sum) {
    VectorBands<Avx2Ops>::run(coef, state, scratch, in, n, sum);
}

}  // namespace windnr
}  // namespace tavro

#endif
