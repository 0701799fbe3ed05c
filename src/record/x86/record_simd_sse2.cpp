// SSE2 kernels of the record level control (the x86-64 baseline): eight
// 16-bit values per step, the tail in scalar arithmetic of the same form;
// the RMS power's squares four pairs at a time.
#include "common/isa_guard.h"

#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

namespace {

// One section on both channels, one channel in each 64-bit lane, its 32-bit
// values in the low half of the lane. SSE2 multiplies only unsigned
// 32 x 32 -> 64 bits; the signed product's low 64 bits (all the wrapping
// sum keeps) are the unsigned one less 2^32 x (a when b < 0, plus b when
// a < 0), and the five corrections are summed in 32 bits (only their low
// word reaches the sum) and taken off at once.
struct StereoSection {
    __m128i c[5], negative[5];  // coefficients, and all ones where one is < 0
    __m128i s0, s1, s2, s3, s4;

    static __m128i lanes(int32_t l, int32_t r) { return _mm_set_epi32(0, r, 0, l); }

    StereoSection(const int32_t *coef, const int32_t *sl, const int32_t *sr)
        : s0(lanes(sl[0], sr[0])), s1(lanes(sl[1], sr[1])), s2(lanes(sl[2], sr[2])),
          s3(lanes(sl[3], sr[3])), s4(lanes(sl[4], sr[4])) {
        for (int i = 0; i < 5; ++i) {
            c[i] = _mm_set1_epi32(coef[i]);
            negative[i] = _mm_set1_epi32(coef[i] < 0 ? -1 : 0);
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

void stereoBiquadSse2(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr) {
    StereoSection s(coef, sl, sr);
    for (int k = 0; k < pairs; ++k) storePair(x + 2 * k, s.step(pairInput(x + 2 * k)));
    s.save(sl, sr);
}

void stereoBiquadCascadeSse2(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                             const int32_t *coefB, int32_t *slB, int32_t *srB) {
    // Section B kLag pairs behind section A, as in the AVX2 cascade.
    constexpr int kLag = 8;
    const int head = pairs < kLag ? pairs : kLag;
    StereoSection A(coefA, slA, srA), B(coefB, slB, srB);
    for (int k = 0; k < head; ++k) storePair(x + 2 * k, A.step(pairInput(x + 2 * k)));
    for (int k = kLag; k < pairs; ++k) {
        storePair(x + 2 * k, A.step(pairInput(x + 2 * k)));
        storePair(x + 2 * (k - kLag), B.step(pairInput(x + 2 * (k - kLag))));
    }
    for (int k = pairs - head; k < pairs; ++k) storePair(x + 2 * k, B.step(pairInput(x + 2 * k)));
    A.save(slA, srA);
    B.save(slB, srB);
}

int16_t peakSse2(const int16_t *x, int n) {
    __m128i m = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        // max(v, 0 -sat v): the magnitude, 32767 for -32768.
        m = _mm_max_epi16(m, _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v)));
    }
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    return peakTail(x, i, n, static_cast<int16_t>(_mm_cvtsi128_si32(m)));
}

void inputGainSse2(int16_t *x, int n, int16_t gain) {
    const __m128i g = _mm_set1_epi16(gain);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i *p = reinterpret_cast<__m128i *>(x + i);
        const __m128i v = _mm_loadu_si128(p);
        // Bits 15..30 of the 32-bit product: high half shifted up by one,
        // the top bit of the low half below it.
        const __m128i r = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(v, g), 1),
                                       _mm_srli_epi16(_mm_mullo_epi16(v, g), 15));
        _mm_storeu_si128(p, r);
    }
    inputGainTail(x, i, n, gain);
}

float louderSquaresSse2(const int16_t *x, int pairs) {
    const __m128 scale = _mm_set1_ps(3.0517578125e-05f);  // 2^-15
    auto magnitude = [](__m128i a) {
        const __m128i s = _mm_srai_epi32(a, 31);
        return _mm_sub_epi32(_mm_xor_si128(a, s), s);
    };
    float sum = 0.0f;
    int k = 0;
    for (; k + 4 <= pairs; k += 4) {
        // Four pairs; each 32-bit lane holds the right sample above the left.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 2 * k));
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16), r = _mm_srai_epi32(v, 16);
        // The right sample unless the left one is strictly louder.
        const __m128i left = _mm_cmpgt_epi32(magnitude(l), magnitude(r));
        const __m128i louder = _mm_or_si128(_mm_and_si128(left, l), _mm_andnot_si128(left, r));
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(louder), scale);
        const __m128 sq = _mm_mul_ps(f, f);
        // The sum itself in order, one single-precision addition at a time.
        sum = sum + _mm_cvtss_f32(sq);
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1)));
        sum = sum + _mm_cvtss_f32(_mm_movehl_ps(sq, sq));
        sum = sum + _mm_cvtss_f32(_mm_shuffle_ps(sq, sq, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    return louderSquaresTail(x, k, pairs, sum);
}

void gainQ11Sse2(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    int m = 0;
    for (; m + 4 <= pairs; m += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 2 * m));
        const __m128i g4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(g + m));
        const __m128i w = _mm_unpacklo_epi16(g4, g4);  // each pair's gain on both its values
        const __m128i lo = _mm_mullo_epi16(v, w), hi = _mm_mulhi_epi16(v, w);
        const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 11);
        const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 11);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y + 2 * m), _mm_packs_epi32(p0, p1));
    }
    gainQ11Tail(x, g, y, m, pairs);
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
