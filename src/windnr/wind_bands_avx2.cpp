// The balance test's band filter with AVX2-era instructions (128 bits):
// the left and right microphones in the low words of two 64-bit lanes, the
// three sections fused per sample (the scratch still receives each sample
// after section 2). vpmuldq forms the 32 x 32 -> 64-bit products of the
// sign-extended Q14 coefficients and the states; R16 adds 2^15 in 64 bits
// and shifts by 16, and only the low 32 bits are kept, as in the scalar
// form; the sums wrap at 32 bits.
#if defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {
namespace {

struct Lanes {
    __m128i b0, b1, b2, a1, a2;  // coefficients in both lanes
    __m128i w1, w2;              // left in word 0, right in word 2
};

inline __m128i r16(__m128i c, __m128i w) {
    const __m128i half = _mm_set1_epi64x(1 << 15);
    return _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(c, w), half), 16);
}

inline __m128i section(Lanes& s, __m128i x) {
    const __m128i w0 = _mm_slli_epi32(_mm_add_epi32(_mm_add_epi32(x, r16(s.a2, s.w2)), r16(s.a1, s.w1)), 2);
    const __m128i y = _mm_add_epi32(_mm_add_epi32(r16(s.b1, s.w1), r16(s.b2, s.w2)), r16(s.b0, w0));
    s.w2 = s.w1;
    s.w1 = w0;
    return y;
}

Lanes load(const int16_t* c, const int32_t* st) {
    Lanes s;
    s.b0 = _mm_set1_epi64x(c[0]);
    s.b1 = _mm_set1_epi64x(c[1]);
    s.b2 = _mm_set1_epi64x(c[2]);
    s.a1 = _mm_set1_epi64x(c[3]);
    s.a2 = _mm_set1_epi64x(c[4]);
    s.w1 = _mm_set_epi32(0, st[2], 0, st[0]);
    s.w2 = _mm_set_epi32(0, st[3], 0, st[1]);
    return s;
}

inline void storePair(int32_t* out, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0)));
}

void store(const Lanes& s, int32_t* st) {
    int32_t w1[2], w2[2];
    storePair(w1, s.w1);
    storePair(w2, s.w2);
    st[0] = w1[0];
    st[1] = w2[0];
    st[2] = w1[1];
    st[3] = w2[1];
}

}  // namespace

void bandFilterAvx2(const int16_t* coef, int32_t* state, int32_t (*scratch)[2],
                    const short (*in)[2], int n, int32_t* sum) {
    Lanes s1 = load(coef, state), s2 = load(coef + 5, state + 4), s3 = load(coef + 10, state + 8);
    __m128i acc = _mm_set_epi32(0, sum[1], 0, sum[0]);
    for (int i = 0; i < n; ++i) {
        int32_t pair;  // the two samples as one word
        std::memcpy(&pair, in[i], sizeof pair);
        const __m128i x = _mm_cvtepi16_epi64(_mm_cvtsi32_si128(pair));
        const __m128i y2 = section(s2, section(s1, x));
        storePair(scratch[i], y2);
        // |y| wraps for -2^31 like the scalar negation.
        acc = _mm_add_epi32(acc, _mm_abs_epi32(section(s3, y2)));
    }
    int32_t total[2];
    storePair(total, acc);
    sum[0] = total[0];
    sum[1] = total[1];
    store(s1, state);
    store(s2, state + 4);
    store(s3, state + 8);
}

}  // namespace windnr
}  // namespace tavro

#endif
