// The stereo sections with SSE2 alone (the x86-64 baseline): one section
// on both channels, one channel per 64-bit lane. Two sections in a row run
// as the calibration cascade's SSE2 kernel runs them (biquad_sse2.cpp),
// whose offset products overlap the two sections.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {

void biquadCascadeSse2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);

namespace {

// One section on both channels, one channel in each 64-bit lane, its 32-bit
// values (coefficients included) in the low half of the lane. SSE2 multiplies only unsigned
// 32 x 32 -> 64 bits; the signed product's low 64 bits (all the wrapping
// sum keeps) are the unsigned one less 2^32 x (a when b < 0, plus b when
// a < 0), and the five corrections are summed in 32 bits (only their low
// word reaches the sum) and taken off at once.
struct StereoSection {
    __m128i c[5], negative[5];  // coefficients, and all ones where one is < 0
    __m128i s0, s1, s2, s3, s4;

    static __m128i lanes(int32_t l, int32_t r) { return _mm_set_epi32(0, r, 0, l); }

    StereoSection(const int32_t *cl, const int32_t *cr, const int32_t *sl, const int32_t *sr)
        : s0(lanes(sl[0], sr[0])), s1(lanes(sl[1], sr[1])), s2(lanes(sl[2], sr[2])),
          s3(lanes(sl[3], sr[3])), s4(lanes(sl[4], sr[4])) {
        for (int i = 0; i < 5; ++i) {
            c[i] = lanes(cl[i], cr[i]);
            negative[i] = lanes(cl[i] < 0 ? -1 : 0, cr[i] < 0 ? -1 : 0);
        }
    }

    // The product term i of state word v into *sum, its correction into *corr.
    void term(int i, __m128i v, __m128i *sum, __m128i *corr) const {
        *sum = _mm_add_epi64(*sum, _mm_mul_epu32(c[i], v));
        const __m128i fix = _mm_add_epi32(_mm_and_si128(negative[i], v), _mm_and_si128(_mm_srai_epi32(v, 31), c[i]));
        *corr = _mm_add_epi32(*corr, fix);
    }

    // One pair: xs the inputs x 64 (low halves); returns the outputs in the
    // lowest two 16-bit values.
    __m128i step(__m128i xs) {
        __m128i sum = s4, corr = _mm_setzero_si128();  // s4 zero-extended
        term(0, xs, &sum, &corr);
        term(1, s0, &sum, &corr);
        term(2, s1, &sum, &corr);
        term(4, s3, &sum, &corr);
        term(3, s2, &sum, &corr);
        const __m128i acc = _mm_sub_epi64(sum, _mm_slli_epi64(corr, 32));
        const __m128i hi = _mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 1, 3, 1));
        s1 = s0;
        s0 = xs;
        s3 = s2;
        s2 = _mm_slli_epi64(_mm_srli_epi64(acc, 32), 2);  // low half: upper word x 4, wrapped
        s4 = _mm_and_si128(acc, _mm_set_epi32(0, -1, 0, -1));
        // acc >> 36 = (upper word) >> 4, saturated to 16 bits.
        return _mm_packs_epi32(_mm_srai_epi32(hi, 4), hi);
    }

    void save(int32_t *sl, int32_t *sr) const {
        const __m128i st[5] = {s0, s1, s2, s3, s4};
        for (int w = 0; w < 5; ++w) {
            sl[w] = _mm_cvtsi128_si32(st[w]);
            sr[w] = _mm_cvtsi128_si32(_mm_srli_si128(st[w], 8));
        }
    }
};

// The pair at x, both samples x 64 in the low halves of the two lanes.
inline __m128i pairInput(const int16_t *x) {
    const __m128i v = _mm_cvtsi32_si128(x[0] * 64);
    return _mm_unpacklo_epi64(v, _mm_cvtsi32_si128(x[1] * 64));
}
inline void storePair(int16_t *x, __m128i out) {
    const int32_t pair = _mm_cvtsi128_si32(out);
    __builtin_memcpy(x, &pair, sizeof pair);
}

}  // namespace

void stereoSectionSse2(int16_t *x, int pairs, const StereoBiquad &q) {
    StereoSection s(q.coef[0], q.coef[1], q.state[0], q.state[1]);
    for (int k = 0; k < pairs; ++k) storePair(x + 2 * k, s.step(pairInput(x + 2 * k)));
    s.save(q.state[0], q.state[1]);
}

void stereoSectionsSse2(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b) {
    const BiquadChain left{2, {a.coef[0], b.coef[0], nullptr}, {a.state[0], b.state[0], nullptr}};
    const BiquadChain right{2, {a.coef[1], b.coef[1], nullptr}, {a.state[1], b.state[1], nullptr}};
    biquadCascadeSse2(x, pairs, left, right);
}

}  // namespace miccal
}  // namespace tavro
