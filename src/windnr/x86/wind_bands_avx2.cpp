// The balance test's band filter with AVX2 instructions. The three sections
// are software-pipelined: one 256-bit register holds section 1 on sample t
// and section 2 on sample t - 2 (left and right each, one 64-bit lane per
// recurrence), and section 3's two recurrences on sample t - 2 run on the
// scalar units beside them (the vector issue slots are what limits the
// loop), so the six recurrences run side by side and no section waits for
// the one before it within a sample. Only what the next section needs is
// formed inside the loop: section 3's outputs (the magnitude sums) and the
// scratch words are computed afterwards in vector passes over the hop,
// from section 3's states and the inputs it was given, kept per sample.
//
// vpmuldq forms the 32 x 32 -> 64-bit products of the sign-extended Q14
// coefficients and the states (each state is exact in the low word of its
// lane; the high word is not read). Every rounding of R(c, w) =
// (c w + 2^15) >> 16 is folded into a sum, bit for bit:
//   x + R(a2', w2) + R(a1', w1) is bits 16 .. 47 of a1' w1 + U,
//     U = R(a2', w2) 2^16 + x 2^16 + 2^15,
//   R(b0, w0) + R(b1, w1) + R(b2, w2) is bits 16 .. 47 of b0 w0 + V,
//     V = R(b1, w1) 2^16 + R(b2, w2) 2^16 + 2^15,
// since the low 16 bits of U and V are exactly 2^15 (the carry into bit 16
// is then the rounding of the remaining product) and every term is right
// modulo 2^48. R(c, w) 2^16 is (c w + 2^15) with its low 16 bits cleared;
// a term with clear low bits added to another leaves that one's low bits,
// so R(b1, w1) 2^16 + R(b2, w2) 2^16 + 2^15 is (b1 w1 + 2^15 + R(b2, w2)
// 2^16) with its low word replaced by 2^15 (vpblendw). An output passed on
// as the next section's x 2^16 + 2^15 is likewise the output sum with its
// low word replaced. The new state 4 (x + R(a2', w2) + R(a1', w1)) is bits
// 16 .. 45 of the sum moved to bits 2 .. 31.
// The sums wrap at 32 bits as in the scalar form.

#include "common/isa_guard.h"

#include <cstring>

#include "windnr/wind_bands_vector.h"

namespace tavro {
namespace windnr {
namespace {

// The two-lane layer of the shared loop, for hops too short to fill the
// pipeline.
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

// The folded arithmetic on 128-bit (two lanes) and 256-bit (four lanes)
// registers alike.
inline __m128i mul(__m128i c, __m128i w) { return _mm_mul_epi32(c, w); }
inline __m256i mul(__m256i c, __m256i w) { return _mm256_mul_epi32(c, w); }
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi64(a, b); }
inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
inline __m128i band(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m256i band(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
// Bits 16 .. 45 to bits 2 .. 31.
inline __m128i state(__m128i q) { return _mm_slli_epi64(_mm_srli_epi64(q, 16), 2); }
inline __m256i state(__m256i q) { return _mm256_slli_epi64(_mm256_srli_epi64(q, 16), 2); }
// The low 16 bits of each lane replaced by those of h (2^15).
inline __m128i lowWord(__m128i a, __m128i h) { return _mm_blend_epi16(a, h, 0x11); }
inline __m256i lowWord(__m256i a, __m256i h) { return _mm256_blend_epi16(a, h, 0x11); }

// The constants of the folded form: 2^15; the bits from 16 up.
struct Fold128 {
    __m128i half, high;
};
struct Fold256 {
    __m256i half, high;
};

inline Fold256 fold256() {
    return {_mm256_set1_epi64x(1 << 15), _mm256_set1_epi64x(~static_cast<int64_t>(0xFFFF))};
}
// The same constants, the low halves of the 256-bit ones.
inline Fold128 fold128(const Fold256& f) { return {_mm256_castsi256_si128(f.half), _mm256_castsi256_si128(f.high)}; }

// Sections' coefficients, the same in the lanes of each section.
struct Coef128 {
    __m128i b0, b1, b2, a1, a2;
};
struct Coef256 {
    __m256i b0, b1, b2, a1, a2;
};

// The new state for inputs xs (x 2^16 + 2^15 in bits 0 .. 47).
template <typename C, typename F, typename V>
inline V feedback(const C& c, const F& f, V w1, V w2, V xs) {
    V u = add(band(add(mul(c.a2, w2), f.half), f.high), xs);
    // Formed before the product joins it: left to itself the compiler adds
    // the product to xs first, which puts a second add on the path from w1
    // to w0.
    asm("" : "+x"(u));
    return state(add(mul(c.a1, w1), u));
}

// The output in bits 16 .. 47 (the low 16 bits are not the output's).
template <typename C, typename F, typename V>
inline V output(const C& c, const F& f, V w0, V w1, V w2) {
    const V r2 = band(add(mul(c.b2, w2), f.half), f.high);
    const V v = lowWord(add(add(mul(c.b1, w1), f.half), r2), f.half);
    return add(mul(c.b0, w0), v);
}

// An output as the next section's input x 2^16 + 2^15.
template <typename F, typename V>
inline V passOn(const F& f, V y) {
    return lowWord(y, f.half);
}

inline Coef128 coef128(const int16_t* c) {
    return {_mm_set1_epi64x(c[0]), _mm_set1_epi64x(c[1]), _mm_set1_epi64x(c[2]), _mm_set1_epi64x(c[3]),
            _mm_set1_epi64x(c[4])};
}
// Section p's coefficients in the low half, section q's in the high one.
inline Coef256 coef256(const int16_t* p, const int16_t* q) {
    auto k = [&](int j) { return _mm256_set_epi64x(q[j], q[j], p[j], p[j]); };
    return {k(0), k(1), k(2), k(3), k(4)};
}
inline __m128i lo(__m256i v) { return _mm256_castsi256_si128(v); }
inline __m128i hi(__m256i v) { return _mm256_extracti128_si256(v, 1); }
inline __m256i join(__m128i l, __m128i h) { return _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1); }

inline __m128i pairState(const int32_t* st, int k) { return _mm_set_epi32(0, st[2 + k], 0, st[k]); }
inline void storeState(int32_t* st, __m128i w1, __m128i w2) {
    st[0] = _mm_cvtsi128_si32(w1);
    st[1] = _mm_cvtsi128_si32(w2);
    st[2] = _mm_extract_epi32(w1, 2);
    st[3] = _mm_extract_epi32(w2, 2);
}

// Hop pieces run at most this many pairs at a time (the per-sample
// records live on the stack).
constexpr int kPiece = 256;

// One piece of n >= 4 pairs.
void piece(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n, int32_t* sum) {
    const Fold256 f2 = fold256();
    const Fold128 f1 = fold128(f2);
    const Coef128 c1 = coef128(coef), c2 = coef128(coef + 5), c3 = coef128(coef + 10);
    const Coef256 c12 = coef256(coef, coef + 5);

    // The inputs as x 2^16 + 2^15, sign-extended, two lanes per pair.
    alignas(32) __m128i xs[kPiece];
    {
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            int64_t four;  // two pairs
            std::memcpy(&four, in[i], sizeof four);
            const __m256i v = _mm256_cvtepi16_epi64(_mm_cvtsi64_si128(four));
            _mm256_store_si256(reinterpret_cast<__m256i*>(&xs[i]),
                               _mm256_or_si256(_mm256_slli_epi64(v, 16), f2.half));
        }
        if (i < n) xs[i] = _mm_or_si128(_mm_slli_epi64(Avx2Ops::input(in[i]), 16), f1.half);
    }
    // Section 3's inputs (x 2^16 + 2^15) and its states: w3[k + 2] after
    // sample k, w3[0] and w3[1] the states it entered the hop with.
    alignas(32) __m128i x3[kPiece];
    alignas(32) __m128i w3[kPiece + 2];

    __m128i w1s1 = pairState(state, 0), w2s1 = pairState(state, 1);
    __m128i w1s2 = pairState(state + 4, 0), w2s2 = pairState(state + 4, 1);
    __m128i w1s3 = pairState(state + 8, 0), w2s3 = pairState(state + 8, 1);
    w3[0] = w2s3;
    w3[1] = w1s3;

    // Filling: section 1 alone on samples 0 and 1; back[t % 2] holds its
    // output for sample t as section 2's input.
    __m128i back[2];
    for (int t = 0; t < 2; ++t) {
        const __m128i w0 = feedback(c1, f1, w1s1, w2s1, xs[t]);
        back[t] = passOn(f1, output(c1, f1, w0, w1s1, w2s1));
        w2s1 = w1s1;
        w1s1 = w0;
    }
    __m256i w1 = join(w1s1, w1s2), w2 = join(w2s1, w2s2);
    __m128i yA = back[0], yB = back[1];
    // Section 3 runs on the scalar units, beside the vector work: its
    // states sign-extended to 64 bits, the same folded sums.
    const int64_t a1s3 = coef[13], a2s3 = coef[14];
    int64_t v1L = static_cast<int32_t>(state[8]), v2L = static_cast<int32_t>(state[9]);
    int64_t v1R = static_cast<int32_t>(state[10]), v2R = static_cast<int32_t>(state[11]);
    auto scalar3 = [&](int64_t& v1, int64_t& v2, uint64_t x) {
        const uint64_t u = ((static_cast<uint64_t>(a2s3 * v2) + 0x8000u) & ~uint64_t{0xFFFF}) + x;
        const uint64_t q = static_cast<uint64_t>(a1s3 * v1) + u;
        const int64_t v0 = static_cast<int32_t>(static_cast<uint32_t>(q >> 14) & ~3u);
        v2 = v1;
        v1 = v0;
        return v0;
    };
    int64_t (*w3s)[2] = reinterpret_cast<int64_t (*)[2]>(w3);
    // Sample t: section 1 on t, sections 2 and 3 on t - 2; yBack is
    // section 1's output for t - 2, the result its output for t.
    auto step = [&](int t, __m128i yBack) {
        const __m256i x = join(xs[t], yBack);
        const __m256i w0 = feedback(c12, f2, w1, w2, x);
        const __m256i out = passOn(f2, output(c12, f2, w0, w1, w2));
        w2 = w1;
        w1 = w0;
        const __m128i x2 = hi(out);
        x3[t - 2] = x2;
        w3s[t][0] = scalar3(v1L, v2L, static_cast<uint64_t>(_mm_cvtsi128_si64(x2)));
        w3s[t][1] = scalar3(v1R, v2R, static_cast<uint64_t>(_mm_extract_epi64(x2, 1)));
        return lo(out);
    };
    // Two samples per pass, so that the state moves become renamings.
    int t = 2;
    for (; t + 2 <= n; t += 2) {
        yA = step(t, yA);
        yB = step(t + 1, yB);
        // Kept in registers: through the stack, the hand-over from section
        // 1 to section 2 would wait for a store to forward.
        asm("" : "+x"(yA), "+x"(yB));
    }
    if (t < n) {
        const __m128i last = step(t, yA);
        yA = yB;
        yB = last;
    }
    w1s3 = _mm_set_epi64x(v1R, v1L);
    w2s3 = _mm_set_epi64x(v2R, v2L);
    w1s1 = lo(w1);
    w2s1 = lo(w2);
    w1s2 = hi(w1);
    w2s2 = hi(w2);
    // Draining: sections 2 and 3 on samples n - 2 and n - 1.
    const __m128i tail[2] = {yA, yB};
    for (int j = 0; j < 2; ++j) {
        const __m128i w0 = feedback(c2, f1, w1s2, w2s2, tail[j]);
        const __m128i x2 = passOn(f1, output(c2, f1, w0, w1s2, w2s2));
        w2s2 = w1s2;
        w1s2 = w0;
        x3[n - 2 + j] = x2;
        const __m128i w03 = feedback(c3, f1, w1s3, w2s3, x2);
        w3[n + j] = w03;
        w2s3 = w1s3;
        w1s3 = w03;
    }
    storeState(state, w1s1, w2s1);
    storeState(state + 4, w1s2, w2s2);
    storeState(state + 8, w1s3, w2s3);

    // Section 3's outputs from its states, two samples per step, their
    // magnitudes into the sums; the scratch words from its inputs.
    const Coef256 c33 = coef256(coef + 10, coef + 10);
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    __m256i acc = _mm256_setzero_si256();
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        auto at = [&](int j) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&w3[j])); };
        const __m256i y = output(c33, f2, at(k + 2), at(k + 1), at(k));
        acc = _mm256_add_epi32(acc, _mm256_abs_epi32(_mm256_srli_epi64(y, 16)));
        const __m256i s = _mm256_srli_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(&x3[k])), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch[k]), lo(_mm256_permutevar8x32_epi32(s, pick)));
    }
    __m128i acc1 = _mm_add_epi32(lo(acc), hi(acc));
    if (k < n) {
        const __m128i y = output(c3, f1, w3[k + 2], w3[k + 1], w3[k]);
        acc1 = _mm_add_epi32(acc1, _mm_abs_epi32(_mm_srli_epi64(y, 16)));
        Avx2Ops::lanes(_mm_srli_epi64(x3[k], 16), scratch[k]);
    }
    const __m128i s = _mm_add_epi32(Avx2Ops::pair(sum[0], sum[1]), acc1);
    Avx2Ops::lanes(s, sum);
}

}  // namespace

void bandFilterAvx2(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t* sum) {
    // The pipeline needs a few samples to fill; a shorter hop runs the
    // sections fused per sample.
    if (n < 4) {
        VectorBands<Avx2Ops>::run(coef, state, scratch, in, n, sum);
        return;
    }
    for (int i = 0; i < n;) {
        int m = n - i < kPiece ? n - i : kPiece;
        if (n - i - m > 0 && n - i - m < 4) m -= 4;  // leave no piece too short to fill
        piece(coef, state, scratch + i, in + i, m, sum);
        i += m;
    }
}

}  // namespace windnr
}  // namespace tavro
