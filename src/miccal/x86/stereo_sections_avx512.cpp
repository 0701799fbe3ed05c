// The stereo sections with AVX-512, compiled with AVX-512 F/BW/DQ/VL and
// called only when the processor has them.
//
// One channel per 64-bit lane as in the AVX2 kernels, but with 64-bit
// arithmetic shifts and 64 x 64-bit products, so that the loop carries the accumulator times 4 (A2 = 4 acc, wrapping)
// instead of the accumulator. The fed-back word s2 (the upper word of acc
// times 4, wrapped to 32 bits) is then 4 T with T = A2 >> 34 (arithmetic:
// bits 32..61 of acc as a signed 30-bit value), and
//   A2' = 4 (S + lo) + 16 c3 T,   acc' = S + lo + 4 c3 T   (both wrapping)
// where S holds the products of the inputs and of the older word s3, and
// lo = acc's lower word (4 lo = the low 34 bits of A2). The serial chain
// per pair is one shift, one product and one addition; acc' itself, for
// the output and the lower word, is formed beside it. acc's two top bits,
// which A2 drops, reach only the output; the recurrence never reads them.
// The first pair starts from the state words as they are (an s2 that is
// no multiple of 4 included), in the accumulator form.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {

namespace {

// 64-bit lane operations on 2 lanes (one section) and 4 lanes (two).
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi64(a, b); }
inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
inline __m128i mul32(__m128i a, __m128i b) { return _mm_mul_epi32(a, b); }
inline __m256i mul32(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
inline __m128i mul64(__m128i a, __m128i b) { return _mm_mullo_epi64(a, b); }
inline __m256i mul64(__m256i a, __m256i b) { return _mm256_mullo_epi64(a, b); }
inline __m128i andv(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m256i andv(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i orv(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i absv(__m256i a) { return _mm256_abs_epi64(a); }
inline bool allBelow27(__m256i a) { return _mm256_test_epi64_mask(a, _mm256_set1_epi64x(-(int64_t{1} << 27))) == 0; }
template <int S> inline __m128i sll(__m128i a) { return _mm_slli_epi64(a, S); }
template <int S> inline __m256i sll(__m256i a) { return _mm256_slli_epi64(a, S); }
template <int S> inline __m128i srl(__m128i a) { return _mm_srli_epi64(a, S); }
template <int S> inline __m256i srl(__m256i a) { return _mm256_srli_epi64(a, S); }
template <int S> inline __m128i sra(__m128i a) { return _mm_srai_epi64(a, S); }
template <int S> inline __m256i sra(__m256i a) { return _mm256_srai_epi64(a, S); }
// sat16(acc >> 36) of each lane, in the low words of the result.
inline __m128i outputs(__m128i acc) { return _mm_cvtsepi64_epi16(_mm_srai_epi64(acc, 36)); }
inline __m128i outputs(__m256i acc) { return _mm256_cvtsepi64_epi16(_mm256_srai_epi64(acc, 36)); }
// The same from 4 acc, where acc lies within +-2^61.
inline __m128i outputsOf4(__m256i acc4) { return _mm256_cvtsepi64_epi16(_mm256_srai_epi64(acc4, 38)); }

// Lane values from one 64-bit value per lane, and back.
inline void load(const int64_t *v, __m128i *x) { *x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v)); }
inline void load(const int64_t *v, __m256i *x) { *x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v)); }
inline void unlanes(__m128i x, int64_t *v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(v), x); }
inline void unlanes(__m256i x, int64_t *v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(v), x); }

// The value unchanged, but opaque to the compiler, so that the sums stay
// grouped as written (the feedback product added last).
inline __m128i ordered(__m128i v) {
    __asm__("" : "+v"(v));
    return v;
}
inline __m256i ordered(__m256i v) {
    __asm__("" : "+v"(v));
    return v;
}

template <int Lanes> struct LaneVector;
template <> struct LaneVector<2> { using type = __m128i; };
template <> struct LaneVector<4> { using type = __m256i; };

// Sections in lanes: coefficient set and state words of each lane.
template <int Lanes>
struct Sections {
    using V = typename LaneVector<Lanes>::type;
    static constexpr int kLanes = Lanes;
    static V lanes(const int64_t *w) {
        V v;
        load(w, &v);
        return v;
    }
    V b0, b1, b2, c3, c4, k4, k16, k4c4, low34;
    V x1, x2, s3, A2;  // inputs x 64 of the last two pairs, older word, 4 acc

    Sections(const int32_t *const coef[], int32_t *const state[]) {
        int64_t w[9][kLanes];
        for (int l = 0; l < kLanes; ++l) {
            for (int i = 0; i < 5; ++i) w[i][l] = coef[l][i];
            w[5][l] = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(coef[l][3])) * 4u);
            w[6][l] = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(coef[l][3])) * 16u);
            w[7][l] = (int64_t{1} << 34) - 1;
            w[8][l] = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(coef[l][4])) * 4u);
        }
        b0 = lanes(w[0]);
        b1 = lanes(w[1]);
        b2 = lanes(w[2]);
        c3 = lanes(w[3]);
        c4 = lanes(w[4]);
        k4 = lanes(w[5]);
        k16 = lanes(w[6]);
        low34 = lanes(w[7]);
        k4c4 = lanes(w[8]);
        for (int l = 0; l < kLanes; ++l) {
            for (int i = 0; i < 5; ++i) w[i][l] = state[l][i];
            w[4][l] = static_cast<uint32_t>(state[l][4]);  // the lower word, zero-extended
        }
        x1 = lanes(w[0]);
        x2 = lanes(w[1]);
        s2first = lanes(w[2]);
        s3 = lanes(w[3]);
        s4first = lanes(w[4]);
    }

    // The first pair, from the state words: the accumulator itself.
    V first(V xs) {
        V acc = add(add(mul32(b0, xs), mul32(b1, x1)), add(mul32(b2, x2), mul32(c4, s3)));
        acc = add(add(acc, s4first), mul32(c3, s2first));
        x2 = x1;
        x1 = xs;
        s3 = s2first;
        A2 = sll<2>(acc);
        return acc;
    }

    // Every later pair; returns the accumulator. The products of the
    // older word s3 enter A2 before the lower word and the newest feedback
    // product, so that the path from s3 to A2 stays inside two pairs.
    V next(V xs) {
        const V T = sra<34>(A2);
        const V lo4 = andv(A2, low34);
        const V fir = add(add(mul32(b0, xs), mul32(b1, x1)), mul32(b2, x2));
        const V older = add(sll<2>(fir), mul64(k4c4, s3));
        A2 = add(ordered(add(ordered(older), lo4)), mul64(k16, T));
        const V acc = add(add(add(fir, mul32(c4, s3)), srl<2>(lo4)), mul64(k4, T));
        x2 = x1;
        x1 = xs;
        s3 = sll<2>(T);
        return acc;
    }

    // The same pair while the accumulators are known to lie within
    // +-2^61: then acc = A2 / 4 exactly and the output is sat16(A2 >> 38),
    // without forming acc. It holds while every T (and s3 / 4) read stays
    // below 2^27 in magnitude: |4 c3 T| and |c4 s3| are then below 2^60,
    // the input products below 3 * 2^52 and the lower word below 2^32.
    // Returns A2; the magnitudes read are or-ed into *seen.
    V nextWithin(V xs, V *seen) {
        const V T = sra<34>(A2);
        const V lo4 = andv(A2, low34);
        const V fir = add(add(mul32(b0, xs), mul32(b1, x1)), mul32(b2, x2));
        const V older = add(sll<2>(fir), mul64(k4c4, s3));
        A2 = add(ordered(add(ordered(older), lo4)), mul64(k16, T));
        *seen = orv(*seen, absv(T));
        x2 = x1;
        x1 = xs;
        s3 = sll<2>(T);
        return A2;
    }
    // Whether the magnitudes in seen (as or-ed by nextWithin, with s3 / 4
    // at the start) all stayed below 2^27.
    static bool within(V seen) { return allBelow27(seen); }
    V olderMagnitude() const { return srl<2>(absv(s3)); }

    // The running values, to run a stretch again.
    struct Running {
        V x1, x2, s3, A2;
    };
    Running running() const { return {x1, x2, s3, A2}; }
    void resume(const Running &r) {
        x1 = r.x1;
        x2 = r.x2;
        s3 = r.s3;
        A2 = r.A2;
    }

    // The state words after the last pair.
    void save(int32_t *const state[]) const {
        int64_t w[5][kLanes];
        unlanes(x1, w[0]);
        unlanes(x2, w[1]);
        unlanes(sll<2>(sra<34>(A2)), w[2]);
        unlanes(s3, w[3]);
        unlanes(srl<2>(andv(A2, low34)), w[4]);
        for (int l = 0; l < kLanes; ++l)
            for (int i = 0; i < 5; ++i) state[l][i] = static_cast<int32_t>(static_cast<uint32_t>(w[i][l]));
    }

private:
    V s2first, s4first;
};

inline int32_t load32(const int16_t *p) {
    int32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store32(int16_t *p, int32_t v) { __builtin_memcpy(p, &v, sizeof v); }

// Inputs x 64 of one pair (two lanes), or of two pairs (four lanes).
inline __m128i pairInputs(const int16_t *x) {
    return _mm_slli_epi64(_mm_cvtepi16_epi64(_mm_cvtsi32_si128(load32(x))), 6);
}
inline __m256i pairInputs(const int16_t *lowLanes, const int16_t *highLanes) {
    const __m128i in = _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(lowLanes)), _mm_cvtsi32_si128(load32(highLanes)));
    return _mm256_slli_epi64(_mm256_cvtepi16_epi64(in), 6);
}

}  // namespace

void stereoSectionAvx512(int16_t *x, int pairs, const StereoBiquad &q) {
    const int32_t *const coefs[2] = {q.coef[0], q.coef[1]};
    int32_t *const state[2] = {q.state[0], q.state[1]};
    Sections<2> s(coefs, state);
    store32(x, _mm_cvtsi128_si32(outputs(s.first(pairInputs(x)))));
    for (int k = 1; k < pairs; ++k) store32(x + 2 * k, _mm_cvtsi128_si32(outputs(s.next(pairInputs(x + 2 * k)))));
    s.save(state);
}

namespace {

// Blocks of kBlock pairs of the two-section loop (B kLag pairs behind A):
// the inputs of a block, B's four words and A's four words of each pair
// side by side (B left, B right, A left, A right), widened to the lanes
// x 64 in one pass; the block's outputs collected the same way and put
// back in one pass. kLag is two blocks, so that B's inputs (A's outputs)
// are in the frame a block before they are read.
constexpr int kBlock = 8;
constexpr int kLag = 2 * kBlock;

struct Block {
    alignas(64) int64_t in[kBlock][4];
    __m128i out[kBlock];  // four output words of each pair in the lower half

    // Inputs of pairs k .. k + kBlock - 1: B's at pair - kLag, A's at pair.
    void gather(const int16_t *x, int k) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 2 * (k - kLag)));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 2 * k));
        // 64-bit element i of lo: pair i of 128-bit half 0 (pairs 0, 1) and
        // of half 1 (pairs 4, 5); of hi: pairs 2, 3 and 6, 7.
        const __m256i lo = _mm256_unpacklo_epi32(b, a), hi = _mm256_unpackhi_epi32(b, a);
        auto widen = [](__m128i v) { return _mm512_slli_epi64(_mm512_cvtepi16_epi64(v), 6); };
        _mm512_store_si512(in[0], widen(_mm256_castsi256_si128(lo)));
        _mm512_store_si512(in[2], widen(_mm256_castsi256_si128(hi)));
        _mm512_store_si512(in[4], widen(_mm256_extracti128_si256(lo, 1)));
        _mm512_store_si512(in[6], widen(_mm256_extracti128_si256(hi, 1)));
    }

    // Outputs of pairs k .. k + kBlock - 1 back: B's at pair - kLag, A's at pair.
    void scatter(int16_t *x, int k) const {
        auto two = [this](int i) { return _mm_unpacklo_epi64(out[i], out[i + 1]); };
        auto four = [&two](int i) { return _mm256_inserti128_si256(_mm256_castsi128_si256(two(i)), two(i + 2), 1); };
        const __m512i all = _mm512_inserti64x4(_mm512_castsi256_si512(four(0)), four(4), 1);
        const __m512i apart = _mm512_set_epi32(15, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i v = _mm512_permutexvar_epi32(apart, all);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + 2 * (k - kLag)), _mm512_castsi512_si256(v));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + 2 * k), _mm512_extracti64x4_epi64(v, 1));
    }
};

}  // namespace

void stereoSectionsAvx512(int16_t *x, int pairs, const StereoBiquad &qa, const StereoBiquad &qb) {
    // Section A on the first kLag pairs alone; then section A on pair k and
    // section B on pair k - kLag together, in the four lanes (B left,
    // B right, A left, A right), block by block; then section B on the last
    // kLag pairs alone. A's output reaches B's input through the frame,
    // kLag pairs later, outside the loop's serial chain.
    const int head = pairs < kLag ? pairs : kLag;
    stereoSectionAvx512(x, head, qa);
    if (pairs > kLag) {
        const int32_t *const coefs[4] = {qb.coef[0], qb.coef[1], qa.coef[0], qa.coef[1]};
        int32_t *const state[4] = {qb.state[0], qb.state[1], qa.state[0], qa.state[1]};
        Sections<4> s(coefs, state);
        auto put = [x](int k, __m128i out) {
            store32(x + 2 * (k - kLag), _mm_cvtsi128_si32(out));
            store32(x + 2 * k, _mm_extract_epi32(out, 1));
        };
        put(kLag, outputs(s.first(pairInputs(x, x + 2 * kLag))));
        int k = kLag + 1;
        Block block;
        for (; k + kBlock <= pairs; k += kBlock) {
            block.gather(x, k);
            auto in = [&block](int i) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(block.in[i])); };
            auto out = [&block](int i, __m128i o) { block.out[i] = o; };
            // The block without forming the accumulators where they stay
            // within +-2^61; otherwise once more from its start, in full.
            const Sections<4>::Running start = s.running();
            __m256i seen = s.olderMagnitude();
            for (int i = 0; i < kBlock; ++i) out(i, outputsOf4(s.nextWithin(in(i), &seen)));
            if (!Sections<4>::within(seen)) {
                s.resume(start);
                for (int i = 0; i < kBlock; ++i) out(i, outputs(s.next(in(i))));
            }
            block.scatter(x, k);
        }
        for (; k < pairs; ++k) put(k, outputs(s.next(pairInputs(x + 2 * (k - kLag), x + 2 * k))));
        s.save(state);
    }
    stereoSectionAvx512(x + 2 * (pairs - head), head, qb);
}

}  // namespace miccal
}  // namespace tavro
