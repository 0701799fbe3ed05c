// The balance test's band filter with AVX-512 instructions: all six
// recurrences (three sections, two microphones) in one 512-bit register,
// software-pipelined. Lanes (64 bits each, the value in the low word):
// 0, 1 section 1 (left, right) on sample t; 2, 3 section 2 on sample t - 4;
// 4, 5 section 3 on sample t - 8; 6, 7 idle. A section's input therefore
// comes from the outputs four steps back, so no section waits within a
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

#include "common/isa_guard.h"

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
constexpr int kLag = 4;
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
    // The states alone, and the states of the lanes in m put back.
    struct States {
        __m512i w1, w2;
    };
    States states() const { return {w1, w2}; }
    void restore(__mmask8 m, const States& from) {
        w1 = _mm512_mask_mov_epi64(w1, m, from.w1);
        w2 = _mm512_mask_mov_epi64(w2, m, from.w2);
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

// Hops shorter than this run masked steps throughout.
constexpr int kShortHop = 16;

// The same chain in a scaled form whose feedback path is one product, one
// add and one shift. Every state w is then a multiple of 4 (it is 4 times
// a rounded sum), kept as v = w / 4, sign-extended to 64 bits. The
// feedback sum is formed 2^18 times larger: with A = a 2^20,
// A v = (a w) 2^18 exactly modulo 2^64, so bits 16 .. 45 of the plain sum
// (the 30 bits that make w0 = 4 x its low word) are bits 34 .. 63 here and
// v0 is one arithmetic shift by 34. The outputs are formed 2^16 times
// larger (B = b 2^18), so the output word is the high word of each lane,
// and the next inputs stay there: x's bits 0 .. 29 reach bits 34 .. 63 by a
// shift of 2. Rounding offsets and masks move with the scale.
struct Scaled {
    __m512i b0, b1, b2, a1, a2;  // coefficients scaled
    __m512i v1, v2;              // states / 4
    __m512i half34, high34, half32, high32;

    Scaled(const int16_t* c, const Chain& s) {
        auto coef = [&](int j, int shift) {
            auto k = [&](int i) { return static_cast<int64_t>(c[i]) * (int64_t{1} << shift); };
            return _mm512_set_epi64(0, 0, k(10 + j), k(10 + j), k(5 + j), k(5 + j), k(j), k(j));
        };
        b0 = coef(0, 18);
        b1 = coef(1, 18);
        b2 = coef(2, 18);
        a1 = coef(3, 20);
        a2 = coef(4, 20);
        // w / 4 from the low word, sign-extended.
        v1 = _mm512_srai_epi64(_mm512_slli_epi64(s.w1, 32), 34);
        v2 = _mm512_srai_epi64(_mm512_slli_epi64(s.w2, 32), 34);
        half34 = _mm512_set1_epi64(int64_t{1} << 33);
        high34 = _mm512_set1_epi64(~((int64_t{1} << 34) - 1));
        half32 = _mm512_set1_epi64(int64_t{1} << 31);
        high32 = _mm512_set1_epi64(~((int64_t{1} << 32) - 1));
    }

    // The states back into the plain chain: the low word of 4 v.
    void unscale(Chain& s) const {
        s.w1 = _mm512_slli_epi64(v1, 2);
        s.w2 = _mm512_slli_epi64(v2, 2);
    }

    __m512i feedback(__m512i x) const {
        // (x 2^16 + R(a2', w2) 2^16 + 2^15) 2^18.
        const __m512i xs = _mm512_ternarylogic_epi64(_mm512_slli_epi64(x, 2), high34, half34, kAndOr);
        const __m512i r2 = _mm512_and_si512(_mm512_add_epi64(_mm512_mullo_epi64(a2, v2), half34), high34);
        __m512i u = _mm512_add_epi64(r2, xs);
        // Formed before the product joins it: left to itself the compiler
        // adds the product to r2 first (xs arrives last), which puts a
        // second add on the path from v1 to v0.
        asm("" : "+v"(u));
        const __m512i q = _mm512_add_epi64(_mm512_mullo_epi64(a1, v1), u);
        return _mm512_srai_epi64(q, 34);
    }
    __m512i output(__m512i v0) const {
        // (R(b1, w1) 2^16 + R(b2, w2) 2^16 + 2^15) 2^16.
        const __m512i r1 = _mm512_ternarylogic_epi64(_mm512_add_epi64(_mm512_mullo_epi64(b1, v1), half32), high32,
                                                     half32, kAndOr);
        const __m512i r2 = _mm512_and_si512(_mm512_add_epi64(_mm512_mullo_epi64(b2, v2), half32), high32);
        return _mm512_add_epi64(_mm512_mullo_epi64(b0, v0), _mm512_add_epi64(r1, r2));
    }
    __m512i step(__m512i x) {
        const __m512i v0 = feedback(x);
        const __m512i y = output(v0);
        v2 = v1;
        v1 = v0;
        return y;
    }

    // Inputs as in the plain form, words in the high halves: the sample's
    // two words into the high words of lanes 0 and 1.
    static __m512i inputs(__m512i back, __m512i sample) {
        const __m512i idx = _mm512_set_epi32(0, 0, 0, 0, 7, 6, 5, 4, 3, 2, 1, 0, 17, 0, 16, 0);
        return _mm512_permutex2var_epi32(back, idx, sample);
    }
    static __m512i sampleAt(const short* pair) {
        int32_t w;
        std::memcpy(&w, pair, sizeof w);
        return _mm512_castsi128_si512(_mm_cvtepi16_epi32(_mm_cvtsi32_si128(w)));
    }
};

}  // namespace

void bandFilterAvx512(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                      int32_t* sum) {
    Chain s(coef, state);
    // The magnitude sums ride in section 3's lanes (low words).
    __m512i acc = _mm512_set_epi64(0, 0, sum[1], sum[0], 0, 0, 0, 0);
    const short zero[2] = {0, 0};
    auto storeScratch = [&](int i, __m512i out) {  // section 2's output of sample i
        const __m128i v = _mm512_extracti32x4_epi32(out, 1);
        scratch[i][0] = _mm_cvtsi128_si32(v);
        scratch[i][1] = _mm_extract_epi32(v, 2);
    };

    if (n < kShortHop) {
        // Masked steps throughout: lanes without a sample keep their states.
        __m512i y[kLag] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                           _mm512_setzero_si512()};
        for (int t = 0; t < n + 2 * kLag; ++t) {
            const __mmask8 m = (t < n ? kSection1 : 0) | (t >= kLag && t < n + kLag ? kSection2 : 0) |
                               (t >= 2 * kLag ? kSection3 : 0);
            __m512i& back = y[t % kLag];
            back = s.step(inputs(back, sampleAt(t < n ? in[t] : zero)), m);
            if (m & kSection2) storeScratch(t - kLag, back);
            acc = _mm512_mask_add_epi64(acc, m & kSection3, acc, _mm512_abs_epi32(back));
        }
    } else {
        // The outputs of the last kLag steps, oldest first: step t reads
        // the oldest and its output becomes the newest.
        __m512i y[kLag] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                           _mm512_setzero_si512()};
        int t = 0;
        auto plain = [&] {
            __m512i out = s.step(inputs(y[0], sampleAt(t < n ? in[t] : zero)));
            if (t >= kLag && t < n + kLag) storeScratch(t - kLag, out);
            if (t >= 2 * kLag) acc = _mm512_add_epi64(acc, _mm512_abs_epi32(out));
            for (int j = 0; j + 1 < kLag; ++j) y[j] = y[j + 1];
            y[kLag - 1] = out;
            ++t;
        };
        // Filling: every lane steps; sections 2 and 3 get their states
        // back when their first sample arrives. Then every lane is busy;
        // kLag more steps in the plain form make every state a multiple of
        // 4, as the scaled form needs.
        const Chain::States start = s.states();
        while (t < kLag) plain();
        s.restore(kSection2 | kSection3, start);
        while (t < 2 * kLag) plain();
        s.restore(kSection3, start);
        while (t < 3 * kLag) plain();
        // The scaled form, four steps per pass, while four samples remain.
        {
            Scaled f(coef, s);
            __m512i accHigh = _mm512_setzero_si512();  // sums in the high words
            __m512i yA = _mm512_slli_epi64(y[0], 32), yB = _mm512_slli_epi64(y[1], 32),
                    yC = _mm512_slli_epi64(y[2], 32), yD = _mm512_slli_epi64(y[3], 32);
            const __m512i pickScratch = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 23, 21, 7, 5);
            auto full = [&](int i, __m512i& back) {
                back = f.step(f.inputs(back, f.sampleAt(in[i])));
                accHigh = _mm512_add_epi32(accHigh, _mm512_abs_epi32(back));
            };
            auto store2 = [&](int i, __m512i first, __m512i second) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch[i - kLag]),
                                 _mm512_castsi512_si128(_mm512_permutex2var_epi32(first, pickScratch, second)));
            };
            static_assert(kLag == 4, "the pass below keeps four outputs in flight");
            for (; t + 4 <= n; t += 4) {
                full(t, yA);
                full(t + 1, yB);
                store2(t, yA, yB);
                full(t + 2, yC);
                full(t + 3, yD);
                store2(t + 2, yC, yD);
            }
            f.unscale(s);
            y[0] = _mm512_srli_epi64(yA, 32);
            y[1] = _mm512_srli_epi64(yB, 32);
            y[2] = _mm512_srli_epi64(yC, 32);
            y[3] = _mm512_srli_epi64(yD, 32);
            acc = _mm512_add_epi32(acc, _mm512_srli_epi64(accHigh, 32));
        }
        // The last samples and the draining: sections 1 and 2 get back the
        // states they had after their last sample.
        Chain::States last1 = s.states(), last2 = last1;
        while (t < n + 2 * kLag) {
            if (t == n) last1 = s.states();
            if (t == n + kLag) last2 = s.states();
            plain();
        }
        s.restore(kSection1, last1);
        s.restore(kSection2, last2);
    }

    const __m128i sums = _mm512_extracti64x2_epi64(acc, 2);
    sum[0] = _mm_cvtsi128_si32(sums);
    sum[1] = _mm_extract_epi32(sums, 2);
    s.store(state);
}

}  // namespace windnr
}  // namespace tavro
