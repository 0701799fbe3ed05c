// The balance test's band filter with AVX2 instructions, the three sections
// software-pipelined: one 256-bit register holds section 1 on sample t and
// section 2 on sample t - 2 (left and right each, in the low words of four
// 64-bit lanes), a 128-bit one section 3 on sample t - 2, so the six
// recurrences run side by side and no section waits for the one before it
// within a sample. vpmuldq forms the 32 x 32 -> 64-bit products of the
// sign-extended Q14 coefficients and the states; R16 adds 2^15 in 64 bits
// and shifts by 16, and only the low 32 bits are kept, as in the scalar
// form; the sums wrap at 32 bits.

#include "common/isa_guard.h"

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

// The same operations on four lanes: (section 1 left, right, section 2
// left, right), each value in the low word of its 64-bit lane.
struct Avx2WideOps {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V shl2(V a) { return _mm256_slli_epi32(a, 2); }
    static V r16(V c, V w) {
        return _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(c, w), _mm256_set1_epi64x(1 << 15)), 16);
    }
};

using Narrow = VectorBands<Avx2Ops>;
using Wide = VectorBands<Avx2WideOps>;

Wide::Lanes join(const Narrow::Lanes& lo, const Narrow::Lanes& hi) {
    return {_mm256_set_m128i(hi.b0, lo.b0), _mm256_set_m128i(hi.b1, lo.b1), _mm256_set_m128i(hi.b2, lo.b2),
            _mm256_set_m128i(hi.a1, lo.a1), _mm256_set_m128i(hi.a2, lo.a2), _mm256_set_m128i(hi.w1, lo.w1),
            _mm256_set_m128i(hi.w2, lo.w2)};
}

// The states back into the two-lane sections (coefficients unchanged).
void split(const Wide::Lanes& s, Narrow::Lanes& lo, Narrow::Lanes& hi) {
    lo.w1 = _mm256_castsi256_si128(s.w1);
    lo.w2 = _mm256_castsi256_si128(s.w2);
    hi.w1 = _mm256_extracti128_si256(s.w1, 1);
    hi.w2 = _mm256_extracti128_si256(s.w2, 1);
}

}  // namespace

void bandFilterAvx2(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t* sum) {
    // The pipeline needs two samples to fill; a shorter hop runs the
    // sections fused per sample.
    if (n < 2) {
        Narrow::run(coef, state, scratch, in, n, sum);
        return;
    }
    Narrow::Lanes s1 = Narrow::load(coef, state), s2 = Narrow::load(coef + 5, state + 4),
                  s3 = Narrow::load(coef + 10, state + 8);
    __m128i acc = Avx2Ops::pair(sum[0], sum[1]);
    // Filling: section 1 alone on samples 0 and 1. y(t) holds section 1's
    // output for sample t and section 2's for t - 2 (in the upper half).
    __m256i yA = _mm256_set_m128i(_mm_setzero_si128(), Narrow::section(s1, Avx2Ops::input(in[0])));
    __m256i yB = _mm256_set_m128i(_mm_setzero_si128(), Narrow::section(s1, Avx2Ops::input(in[1])));
    Wide::Lanes s12 = join(s1, s2);
    // Sample t: section 1 on t, section 2 on t - 2 (two samples behind, so
    // that the hand-over from section 1's lanes to section 2's is not a
    // chain from one sample to the next), section 3 on t - 2 into the sums
    // and section 2's output for t - 2 into the scratch. y2back is y(t - 2).
    auto step = [&](int t, __m256i y2back) {
        const __m256i x = _mm256_set_m128i(_mm256_castsi256_si128(y2back), Avx2Ops::input(in[t]));
        const __m256i y = Wide::section(s12, x);
        const __m128i y2 = _mm256_extracti128_si256(y, 1);
        Avx2Ops::lanes(y2, scratch[t - 2]);
        acc = Avx2Ops::add(acc, Avx2Ops::abs(Narrow::section(s3, y2)));
        return y;
    };
    // Two samples per pass, so that the state moves become renamings.
    int t = 2;
    for (; t + 2 <= n; t += 2) {
        yA = step(t, yA);
        yB = step(t + 1, yB);
    }
    if (t < n) {
        const __m256i last = step(t, yA);
        yA = yB;
        yB = last;
    }
    split(s12, s1, s2);
    // Draining: sections 2 and 3 on samples n - 2 and n - 1.
    const __m256i tail[2] = {yA, yB};
    for (int j = 0; j < 2; ++j) {
        const __m128i y2 = Narrow::section(s2, _mm256_castsi256_si128(tail[j]));
        Avx2Ops::lanes(y2, scratch[n - 2 + j]);
        acc = Avx2Ops::add(acc, Avx2Ops::abs(Narrow::section(s3, y2)));
    }
    Avx2Ops::lanes(acc, sum);
    Narrow::store(s1, state);
    Narrow::store(s2, state + 4);
    Narrow::store(s3, state + 8);
}

}  // namespace windnr
}  // namespace tavro
