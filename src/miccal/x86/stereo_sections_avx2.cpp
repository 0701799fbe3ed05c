// The stereo sections with AVX2, compiled with -mavx2 and called only when
// the processor has AVX2: both channels in the two 64-bit lanes of a
// register (signed 32 x 32 -> 64-bit products, wrapping 64-bit sums); two
// sections in a row in the four lanes, the second a few pairs behind.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {

namespace {
// The value unchanged, but opaque to the compiler: wrapping sums stay in
// the order written, the one that adds the newest feedback product last
// (the compiler would otherwise regroup them and lengthen the loop's
// serial chain by an addition).
template <typename V>
inline V ordered(V v) {
    __asm__("" : "+x"(v));
    return v;
}
}  // namespace

void stereoSectionAvx2(int16_t *x, int pairs, const StereoBiquad &q) {
    const int32_t *cl = q.coef[0], *cr = q.coef[1];
    int32_t *sl = q.state[0], *sr = q.state[1];
    // Each 64-bit lane holds one channel; the 32-bit values sit in the low
    // half of their lane (the multiplier reads only that half).
    auto lanes = [](int32_t l, int32_t r) { return _mm_set_epi32(0, r, 0, l); };
    const __m128i b0 = lanes(cl[0], cr[0]), b1 = lanes(cl[1], cr[1]),
                  b2 = lanes(cl[2], cr[2]), c3 = lanes(cl[3], cr[3]),
                  c4 = lanes(cl[4], cr[4]);
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
    __m128i s0 = lanes(sl[0], sr[0]), s1 = lanes(sl[1], sr[1]), s2 = lanes(sl[2], sr[2]),
            s3 = lanes(sl[3], sr[3]), s4 = lanes(sl[4], sr[4]);  // s4 zero-extended
    for (int k = 0; k < pairs; ++k) {
        int32_t pair;
        __builtin_memcpy(&pair, x + 2 * k, sizeof pair);
        // Sign-extended samples times 64 (the low half of each lane is xs).
        const __m128i xs = _mm_slli_epi64(_mm_cvtepi16_epi64(_mm_cvtsi32_si128(pair)), 6);
        // The wrapping 64-bit sum in an order that adds the product of the
        // newest feedback word last (the loop's critical path).
        __m128i acc = _mm_add_epi64(_mm_mul_epi32(b0, xs), _mm_mul_epi32(b1, s0));
        acc = _mm_add_epi64(acc, _mm_mul_epi32(b2, s1));
        acc = _mm_add_epi64(acc, _mm_mul_epi32(c4, s3));
        acc = _mm_add_epi64(ordered(_mm_add_epi64(acc, s4)), _mm_mul_epi32(c3, s2));
        // Upper words of both accumulators, as 32-bit values 0 and 1.
        const __m128i hi = _mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 1, 3, 1));
        // acc >> 36 = (upper word) >> 4, then saturated to 16 bits.
        const __m128i out = _mm_packs_epi32(_mm_srai_epi32(hi, 4), hi);
        pair = _mm_cvtsi128_si32(out);
        __builtin_memcpy(x + 2 * k, &pair, sizeof pair);
        s1 = s0;
        s0 = xs;
        s3 = s2;
        s2 = _mm_slli_epi64(_mm_srli_epi64(acc, 32), 2);  // low half: upper word x 4, wrapped
        s4 = _mm_and_si128(acc, low32);
    }
    auto store = [](__m128i v, int w, int32_t *l, int32_t *r) {
        l[w] = _mm_cvtsi128_si32(v);
        r[w] = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    };
    store(s0, 0, sl, sr);
    store(s1, 1, sl, sr);
    store(s2, 2, sl, sr);
    store(s3, 3, sl, sr);
    store(s4, 4, sl, sr);
}

namespace {

constexpr int32_t kQ15Max = 32767;  // the input gain of the levels

// The running levels of a frame's gained outputs (see SectionsLevels): the
// peaks as 32-bit magnitudes, the sum in pair order.
struct RunningLevels {
    float sum = 0.0f;
    int32_t peak = 0, gainedPeak = 0;
};

// The levels of pairs k .. pairs - 1 of x (filtered, not yet gained): each
// value gained in place, one at a time.
void levelsTail(int16_t *x, int k, int pairs, RunningLevels *v) {
    auto magnitude = [](int32_t a) { return a < 0 ? -a : a; };
    for (; k < pairs; ++k) {
        int32_t g[2];
        for (int c = 0; c < 2; ++c) {
            const int32_t y = x[2 * k + c];
            const int32_t a = magnitude(y);
            if (a > v->peak) v->peak = a;
            g[c] = static_cast<int16_t>((y * kQ15Max) >> 15);
            x[2 * k + c] = static_cast<int16_t>(g[c]);
            const int32_t b = magnitude(g[c]);
            if (b > v->gainedPeak) v->gainedPeak = b;
        }
        // The right sample unless the left one is strictly louder.
        const int32_t louder = magnitude(g[0]) > magnitude(g[1]) ? g[0] : g[1];
        const float f = static_cast<float>(louder) * 3.0517578125e-05f;  // 2^-15
        v->sum = v->sum + f * f;
    }
}

inline int16_t sat16Magnitude(int32_t a) { return static_cast<int16_t>(a > 32767 ? 32767 : a); }

// With Levels, B's outputs are gained as they leave the block and their
// levels formed there (*v); the in-order sum is a chain of its own beside
// the sections' feedback chain.
template <bool Levels>
void sectionsAvx2(int16_t *x, int pairs, const StereoBiquad &qa, const StereoBiquad &qb, RunningLevels *v) {
    // Section A runs kLag pairs ahead of section B, both in the four 64-bit
    // lanes (B left, B right, A left, A right), kBlock pairs a step: section
    // A on the first kLag pairs alone; then blocks of A on pairs k .. k + 3
    // and B on pairs k - kLag .. k - kLag + 3 together; then the pairs left
    // of A, and of B, alone. A's outputs go through the frame into B's
    // inputs two blocks later, so the hand-over (unpack, products) overlaps
    // the pairs in between instead of lengthening the loop. In a block the
    // feed-forward products of all four pairs form first (they read only
    // inputs); each pair's serial part is then its two feedback products
    // and the sum, and the block's outputs are narrowed together.
    constexpr int kLag = 8, kBlock = 4;
    if (pairs < kLag + kBlock) {
        stereoSectionAvx2(x, pairs, qa);
        stereoSectionAvx2(x, pairs, qb);
        if (Levels) levelsTail(x, 0, pairs, v);
        return;
    }
    const int32_t *alA = qa.coef[0], *arA = qa.coef[1], *alB = qb.coef[0], *arB = qb.coef[1];
    int32_t *slA = qa.state[0], *srA = qa.state[1], *slB = qb.state[0], *srB = qb.state[1];
    const int mid = kLag + (pairs - kLag) / kBlock * kBlock;  // A's pairs in the blocks end here
    stereoSectionAvx2(x, kLag, qa);
    auto lanes = [&](int w) { return _mm256_set_epi32(0, srA[w], 0, slA[w], 0, srB[w], 0, slB[w]); };
    auto coefs = [&](int w) { return _mm256_set_epi32(0, arA[w], 0, alA[w], 0, arB[w], 0, alB[w]); };
    const __m256i b0 = coefs(0), b1 = coefs(1), b2 = coefs(2), c3 = coefs(3), c4 = coefs(4);
    const __m256i low32 = _mm256_set_epi32(0, -1, 0, -1, 0, -1, 0, -1);
    // Bits 32 .. 61 of the sum moved to 2 .. 31: the upper word x 4, wrapped.
    const __m256i times4 = _mm256_set_epi32(0, -4, 0, -4, 0, -4, 0, -4);
    __m256i s0 = lanes(0), s1 = lanes(1), s2 = lanes(2), s3 = lanes(3), s4 = lanes(4);
    const __m256i zero = _mm256_setzero_si256();
    const __m128i lowWord = _mm_set1_epi32(0xFFFF);
    __m128i most = _mm_set1_epi16(INT16_MIN), least = _mm_set1_epi16(INT16_MAX);
    // The sum in units of 2^-30 (the squares of the integers): scaling by a
    // power of two commutes with every rounding here (no value leaves the
    // normal range), so the sum scaled at the end is the same float.
    float sum = 0.0f;
    alignas(16) float squares[4];
    for (int k = kLag; k < mid; k += kBlock) {
        int16_t *pa = x + 2 * k, *pb = x + 2 * (k - kLag);
        const __m256i in = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pb))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(pa)), 1);
        // The samples x 64 as 32-bit values (sign-extended from the upper
        // half), pairs 0 and 1 of each half in lo, 2 and 3 in hi; then each
        // pair's left and right in the low words of its lanes.
        const __m256i lo = _mm256_srai_epi32(_mm256_unpacklo_epi16(zero, in), 10);
        const __m256i hi = _mm256_srai_epi32(_mm256_unpackhi_epi16(zero, in), 10);
        const __m256i xs[kBlock] = {_mm256_unpacklo_epi32(lo, lo), _mm256_unpackhi_epi32(lo, lo),
                                    _mm256_unpacklo_epi32(hi, hi), _mm256_unpackhi_epi32(hi, hi)};
        // Upper words of the sums of two pairs, pair by pair in each half.
        auto upper = [](__m256i a, __m256i b) {
            return _mm256_castps_si256(
                _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
        };
        __m256i acc[kBlock], up[kBlock / 2];
        for (int i = 0; i < kBlock; ++i) {
            // The feed-forward products read only inputs; the wrapping
            // 64-bit sum adds the product of the newest feedback word last
            // (the loop's critical path).
            const __m256i x1 = i == 0 ? s0 : xs[i - 1], x2 = i == 0 ? s1 : i == 1 ? s0 : xs[i - 2];
            const __m256i ff = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(b0, xs[i]), _mm256_mul_epi32(b1, x1)),
                                                _mm256_mul_epi32(b2, x2));
            const __m256i early = _mm256_add_epi64(_mm256_add_epi64(ff, s4), _mm256_mul_epi32(c4, s3));
            acc[i] = _mm256_add_epi64(ordered(early), _mm256_mul_epi32(c3, s2));
            s3 = s2;
            s2 = _mm256_and_si256(_mm256_srli_epi64(acc[i], 30), times4);
            s4 = _mm256_and_si256(acc[i], low32);
            // acc >> 36 = (upper word) >> 4.
            if (i % 2 == 1) up[i / 2] = _mm256_srai_epi32(upper(acc[i - 1], acc[i]), 4);
        }
        s1 = xs[kBlock - 2];
        s0 = xs[kBlock - 1];
        // Saturated to 16 bits: B's outputs in the low half, A's in the
        // high half, four pairs each.
        const __m256i out = _mm256_packs_epi32(up[0], up[1]);
        __m128i outB = _mm256_castsi256_si128(out);
        if (Levels) {
            // No shifts or shuffles here: those pipes carry the sections.
            // The extremes of the filtered values give both peaks (the gain
            // keeps the order of magnitudes on each side of 0).
            most = _mm_max_epi16(most, outB);
            least = _mm_min_epi16(least, outB);
            // The input gain 32767: (y x 32767) >> 15 is y - 1 above 0, y
            // from -32767 to 0, -32767 at -32768; with t the saturated -y,
            // that is -t - 1 where t < 0 and -t elsewhere.
            const __m128i t = _mm_subs_epi16(_mm_setzero_si128(), outB);
            outB = _mm_sub_epi16(_mm_cmpgt_epi16(_mm_setzero_si128(), t), t);
            // The louder sample's square is the larger square (equal
            // magnitudes, equal squares), exact in 32 bits; its conversion
            // rounds as the single-precision product of the scaled sample.
            const __m128i l2 = _mm_madd_epi16(outB, _mm_and_si128(outB, lowWord));
            const __m128i r2 = _mm_madd_epi16(outB, _mm_andnot_si128(lowWord, outB));
            _mm_store_ps(squares, _mm_cvtepi32_ps(_mm_max_epi32(l2, r2)));
            // In pair order, one addition at a time, the terms read back
            // from memory (not shuffled out).
            sum = sum + squares[0];
            sum = sum + squares[1];
            sum = sum + squares[2];
            sum = sum + squares[3];
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pb), outB);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pa), _mm256_extracti128_si256(out, 1));
    }
    alignas(32) int32_t w[5][8];
    const __m256i st[5] = {s0, s1, s2, s3, s4};
    for (int i = 0; i < 5; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(w[i]), st[i]);
        slB[i] = w[i][0];
        srB[i] = w[i][2];
        slA[i] = w[i][4];
        srA[i] = w[i][6];
    }
    stereoSectionAvx2(x + 2 * mid, pairs - mid, qa);
    stereoSectionAvx2(x + 2 * (mid - kLag), pairs - mid + kLag, qb);
    if (Levels) {
        auto largest = [](__m128i m) {
            m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
            m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
            m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
            return static_cast<int16_t>(_mm_cvtsi128_si32(m));
        };
        v->sum = sum * 9.3132257461547852e-10f;  // 2^-30
        // The largest and the smallest value, and the same gained: the
        // magnitudes at the frame's extremes are its largest.
        const int32_t hi = largest(most), lo = -largest(_mm_subs_epi16(_mm_setzero_si128(), least));
        auto magnitude = [](int32_t a) { return a < 0 ? -a : a; };
        auto gained = [](int32_t y) { return static_cast<int32_t>(static_cast<int16_t>((y * kQ15Max) >> 15)); };
        v->peak = magnitude(hi) > magnitude(lo) ? magnitude(hi) : magnitude(lo);
        v->gainedPeak = magnitude(gained(hi)) > magnitude(gained(lo)) ? magnitude(gained(hi)) : magnitude(gained(lo));
        levelsTail(x, mid - kLag, pairs, v);
    }
}

}  // namespace

void stereoSectionsAvx2(int16_t *x, int pairs, const StereoBiquad &qa, const StereoBiquad &qb) {
    sectionsAvx2<false>(x, pairs, qa, qb, nullptr);
}

SectionsLevels stereoSectionsLevelsAvx2(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b) {
    RunningLevels v;
    sectionsAvx2<true>(x, pairs, a, b, &v);
    return {v.sum, sat16Magnitude(v.peak), sat16Magnitude(v.gainedPeak)};
}

void biquadCascadeAvx2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);

// The calibration's cascade with AVX2: one section, or two, on both
// channels through the stereo sections above; other chains through the
// cascade kernel (biquad_avx2.cpp).
void biquadCascadeStereoAvx2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    if (n >= 0 && left.count == right.count && (left.count == 1 || left.count == 2)) {
        const int pairs = n < 1 ? 1 : n;
        const StereoBiquad a{{left.coef[0], right.coef[0]}, {left.state[0], right.state[0]}};
        if (left.count == 1) {
            stereoSectionAvx2(x, pairs, a);
        } else {
            stereoSectionsAvx2(x, pairs, a, {{left.coef[1], right.coef[1]}, {left.state[1], right.state[1]}});
        }
        return;
    }
    biquadCascadeAvx2(x, n, left, right);
}

}  // namespace miccal
}  // namespace tavro
