// The balance test's band filter with AVX-512 instructions: all six
// recurrences (three sections, two microphones) in one 512-bit register,
// software-pipelined. Lanes (64 bits each, the value in the low word):
// 0, 1 section 1 (left, right) on sample t; 2, 3 section 2 on sample t - 3;
// 4, 5 section 3 on sample t - 6; 6, 7 idle. A section's input therefore
// comes from the outputs three steps back, so no section waits within a
// step for the one before it, and one chain of instructions advances all
// of them.
//
// The feedback path is kept short by folding the rounding into the sum:
// with R(c, w) = (c w + 2^15) >> 16 (product in 64 bits, low word kept),
//   x + R(a2', w2) + R(a1', w1) = low word of (a1' w1 + U) >> 16,
//   U = (x + R(a2', w2)) 2^16 + 2^15,
// which holds bit for bit: U's low 16 bits are 2^15, so the carry into bit
// 16 is the rounding of a1' w1, and the bits of x above 32 only reach bit
// 48 and up. U is formed from the previous states and the input, off the
// path from w1 to w0, which is then one product, one add and two shifts.
// The outputs use the same form for R(b1, w1) + R(b2, w2).
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)

// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" register, which its uninitialised-use warnings report at
// every use; the values are fully written by the instructions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstring>

#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {
namespace {

// vpternlog truth table of (a & b) | c.
constexpr int kAndOr = 0xEA;
// How many steps section 2 runs behind section 1, and section 3 behind
// section 2: the hand-over from one section's lanes to the next (an output,
// then a lane permutation) is longer than one step of the feedback.
constexpr int kLag = 3;
constexpr __mmask8 kSection1 = 0x03, kSection2 = 0x0C, kSection3 = 0x30, kStateLanes = 0x3F;

struct Chain {
    __m512i b0, b1, b2, a1, a2;  // coefficients, lane 2k + ch: section k + 1
    __m512i w1, w2;              // states (low words)
    __m512i half, high;          // 2^15; the bits from 16 up

    Chain(const int16_t* c, const int32_t* st) {
        auto coef = [&](int j) {
            return _mm512_set_epi64(0, 0, c[10 + j], c[10 + j], c[5 + j], c[5 + j], c[j], c[j]);
        };
        b0 = coef(0);
        b1 = coef(1);
        b2 = coef(2);
        a1 = coef(3);
        a2 = coef(4);
        // The state block is (w1, w2) per section and microphone: each
        // 64-bit lane loads as w1 in its low word and w2 in its high one.
        const __m512i pairs = _mm512_maskz_loadu_epi64(kStateLanes, st);
        w1 = pairs;
        w2 = _mm512_srli_epi64(pairs, 32);
        half = _mm512_set1_epi64(1 << 15);
        high = _mm512_set1_epi64(~static_cast<int64_t>(0xFFFF));
    }

    void store(int32_t* st) const {
        const __m512i pairs = _mm512_or_si512(_mm512_and_si512(w1, _mm512_set1_epi64(0xFFFFFFFF)),
                                              _mm512_slli_epi64(w2, 32));
        _mm512_mask_storeu_epi64(st, kStateLanes, pairs);
    }

    // R(c, w) 2^16: the rounded product back in place above bit 16.
    __m512i rounded(__m512i c, __m512i w) const {
        return _mm512_and_si512(_mm512_add_epi64(_mm512_mul_epi32(c, w), half), high);
    }
    // R(c, w) 2^16 + 2^15.
    __m512i roundedHalf(__m512i c, __m512i w) const {
        return _mm512_ternarylogic_epi64(_mm512_add_epi64(_mm512_mul_epi32(c, w), half), high, half, kAndOr);
    }

    // The new state w0 of every lane for inputs x.
    __m512i feedback(__m512i x) const {
        const __m512i u = _mm512_add_epi64(roundedHalf(a2, w2), _mm512_slli_epi64(x, 16));
        const __m512i q = _mm512_add_epi64(_mm512_mul_epi32(a1, w1), u);
        return _mm512_slli_epi64(_mm512_srli_epi64(q, 16), 2);
    }
    // The outputs for the new state w0 (before the states move).
    __m512i output(__m512i w0) const {
        const __m512i u = _mm512_add_epi64(roundedHalf(b1, w1), rounded(b2, w2));
        return _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(b0, w0), u), 16);
    }

    // One sample for every lane.
    __m512i step(__m512i x) {
        const __m512i w0 = feedback(x);
        const __m512i y = output(w0);
        w2 = w1;
        w1 = w0;
        return y;
    }
    // One sample for the lanes in m only (the others keep their states).
    __m512i step(__m512i x, __mmask8 m) {
        const __m512i w0 = feedback(x);
        const __m512i y = output(w0);
        w2 = _mm512_mask_mov_epi64(w2, m, w1);
        w1 = _mm512_mask_mov_epi64(w1, m, w0);
        return y;
    }
};

// The input of a step: lanes 0, 1 the sample (lanes 0, 1 of the second
// operand), lanes 2 to 5 the outputs of lanes 0 to 3 kLag steps back.
inline __m512i inputs(__m512i back, __m512i sample) {
    return _mm512_permutex2var_epi64(back, _mm512_set_epi64(5, 4, 3, 2, 1, 0, 9, 8), sample);
}

inline __m512i sampleAt(const short* pair) {
    int32_t w;  // the two samples as one word
    std::memcpy(&w, pair, sizeof w);
    return _mm512_castsi128_si512(_mm_cvtepi16_epi64(_mm_cvtsi32_si128(w)));
}

}  // namespace

void bandFilterAvx512(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                      int32_t* sum) {
    Chain s(coef, state);
    // The magnitude sums ride in section 3's lanes.
    __m512i acc = _mm512_set_epi64(0, 0, sum[1], sum[0], 0, 0, 0, 0);
    __m512i y[kLag];  // the outputs of the last kLag steps, by step modulo kLag
    for (auto& v : y) v = _mm512_setzero_si512();

    // A step where some lanes have no sample (the pipeline filling or
    // draining, or a short hop): those lanes keep their states.
    auto partial = [&](int t) {
        const __mmask8 m = (t < n ? kSection1 : 0) | (t >= kLag && t < n + kLag ? kSection2 : 0) |
                           (t >= 2 * kLag && t < n + 2 * kLag ? kSection3 : 0);
        const short zero[2] = {0, 0};
        __m512i& back = y[t % kLag];
        back = s.step(inputs(back, sampleAt(t < n ? in[t] : zero)), m);
        if (m & kSection2) {
            const __m128i v = _mm512_extracti32x4_epi32(back, 1);
            scratch[t - kLag][0] = _mm_cvtsi128_si32(v);
            scratch[t - kLag][1] = _mm_extract_epi32(v, 2);
        }
        acc = _mm512_mask_add_epi64(acc, m & kSection3, acc, _mm512_abs_epi32(back));
    };

    int t = 0;
    for (; t < 2 * kLag; ++t) partial(t);
    // Every lane busy: six steps per pass (two rounds of the kLag outputs),
    // section 2's outputs of each two steps stored together.
    static_assert(kLag == 3, "the pass below is written for three outputs in flight");
    const __m512i pickScratch = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 22, 20, 6, 4);
    __m512i yA = y[0], yB = y[1], yC = y[2];
    auto full = [&](int i, __m512i& back) {
        back = s.step(inputs(back, sampleAt(in[i])));
        acc = _mm512_add_epi64(acc, _mm512_abs_epi32(back));
    };
    auto store2 = [&](int i, __m512i first, __m512i second) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch[i - kLag]),
                         _mm512_castsi512_si128(_mm512_permutex2var_epi32(first, pickScratch, second)));
    };
    for (; t + 6 <= n; t += 6) {
        full(t, yA);
        full(t + 1, yB);
        store2(t, yA, yB);
        full(t + 2, yC);
        full(t + 3, yA);
        store2(t + 2, yC, yA);
        full(t + 4, yB);
        full(t + 5, yC);
        store2(t + 4, yB, yC);
    }
    y[0] = yA;
    y[1] = yB;
    y[2] = yC;
    for (; t < n + 2 * kLag; ++t) partial(t);

    const __m128i sums = _mm512_extracti64x2_epi64(acc, 2);
    sum[0] = _mm_cvtsi128_si32(sums);
    sum[1] = _mm_extract_epi32(sums, 2);
    s.store(state);
}

}  // namespace windnr
}  // namespace tavro

#endif
