// Calibration biquad with AVX2 (compiled with -mavx2, called only when the
// processor has it). Each recurrence, one channel's section, lives in a
// 64-bit lane: vpmuldq forms the signed 32 x 32 -> 64-bit products of the
// words in the low halves of the lanes, and 64-bit lane adds give the
// scalar accumulator's wrapping sum (in another order, which a wrapping
// sum allows). The output is the accumulator's upper word >> 4 saturated
// to 16 bits (which is acc >> 36 saturated); the fed-back words are the
// upper word times 4 (wrapping to 32 bits) and the lower word.
//
// A cascade of two or three sections runs all its sections of both
// channels in one loop, each pair of lanes kLag samples behind the
// previous one, the feed-forward products outside the feedback loops
// (cascadeFrame).
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

#include <cstring>

namespace tavro {
namespace miccal {
namespace {

int32_t loadPair(const int16_t *p) {
    int32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void storePair(int16_t *p, int32_t w) { std::memcpy(p, &w, sizeof w); }

// The words of a section, lane by lane.
struct Words128 {
    __m128i b0, b1, b2, c3, c4, s0, s1, s2, s3, s4;
};

// One section of both channels in the two lanes of an SSE register
// (lane 0 left, lane 1 right).
struct PairLanes {
    Words128 w;
    __m128i low32;

    PairLanes(const BiquadSection &l, const BiquadSection &r) {
        auto lanes = [](int32_t a, int32_t b) { return _mm_set_epi32(0, b, 0, a); };
        w.b0 = lanes(l.b0, r.b0);
        w.b1 = lanes(l.b1, r.b1);
        w.b2 = lanes(l.b2, r.b2);
        w.c3 = lanes(l.c3, r.c3);
        w.c4 = lanes(l.c4, r.c4);
        w.s0 = lanes(l.s0, r.s0);
        w.s1 = lanes(l.s1, r.s1);
        w.s2 = lanes(l.s2, r.s2);
        w.s3 = lanes(l.s3, r.s3);
        w.s4 = lanes(static_cast<int32_t>(l.s4), static_cast<int32_t>(r.s4));  // zero-extended
        low32 = _mm_set_epi32(0, -1, 0, -1);
    }

    // One sample pair in, one out (the two 16-bit values as one word).
    int32_t step(int32_t in) {
        const __m128i xs = _mm_slli_epi64(_mm_cvtepi16_epi64(_mm_cvtsi32_si128(in)), 6);
        // The wrapping accumulator of both lanes; the product of the newest
        // fed-back word goes in last: it is the loop's critical path.
        const __m128i acc = _mm_add_epi64(
            _mm_add_epi64(_mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(w.b0, xs), _mm_mul_epi32(w.b1, w.s0)),
                                        _mm_add_epi64(_mm_mul_epi32(w.b2, w.s1), _mm_mul_epi32(w.c4, w.s3))),
                          w.s4),
            _mm_mul_epi32(w.c3, w.s2));
        // Upper words of both accumulators as 32-bit values 0 and 1.
        const __m128i hi = _mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 1, 3, 1));
        w.s1 = w.s0;
        w.s0 = xs;
        w.s3 = w.s2;
        // Upper word x 4 into the low half of its own lane.
        w.s2 = _mm_slli_epi32(_mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 3, 1, 1)), 2);
        w.s4 = _mm_and_si128(acc, low32);
        return _mm_cvtsi128_si32(_mm_packs_epi32(_mm_srai_epi32(hi, 4), hi));
    }

    void save(BiquadSection &l, BiquadSection &r) const {
        alignas(16) int32_t v[4];
        auto put = [&](__m128i x, int32_t &a, int32_t &b) {
            _mm_store_si128(reinterpret_cast<__m128i *>(v), x);
            a = v[0];
            b = v[2];
        };
        put(w.s0, l.s0, r.s0);
        put(w.s1, l.s1, r.s1);
        put(w.s2, l.s2, r.s2);
        put(w.s3, l.s3, r.s3);
        int32_t s4l, s4r;
        put(w.s4, s4l, s4r);
        l.s4 = static_cast<uint32_t>(s4l);
        r.s4 = static_cast<uint32_t>(s4r);
    }
};

void pairRun(int16_t *x, int count, BiquadSection &l, BiquadSection &r) {
    PairLanes v(l, r);
    for (int i = 0; i < count; ++i) storePair(x + 2 * i, v.step(loadPair(x + 2 * i)));
    v.save(l, r);
}

// The lane operations of a step on both register widths.
inline __m256i add64(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
inline __m128i add64(__m128i a, __m128i b) { return _mm_add_epi64(a, b); }
inline __m256i mul32(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
inline __m128i mul32(__m128i a, __m128i b) { return _mm_mul_epi32(a, b); }

// Two or three sections of both channels, section s kLag pairs behind
// section s - 1, its input that section's output handed on in place in
// the buffer. Four steps at a time: sections 0 and 1 in the four lanes of
// register A (lanes 0, 1 section 0, lanes 2, 3 section 1), section 2 in
// the two lanes of register B. The feed-forward part of a step,
// b0 x[n] + b1 x[n-1] + b2 x[n-2], needs only the inputs (three exact
// products of a 16-bit sample x 64 and a 32-bit coefficient), and the
// wrapping sum lets it be added in any order: it is formed from the four
// steps' inputs, read once per four steps per section (B's two steps per
// register), beside the feedback loop, which keeps only its two products:
//   acc = (ff + s4) + c4 s3 + c3 s2,
// the newest fed-back word's product meeting the finished partial sum in
// one add (the loop-carried path: shift, mask, product, add). The outputs
// of four steps are saturated and stored together; kLag leaves them time
// to reach the next section's feed-forward before its loop needs them.
constexpr int kLag = 8;

// The feedback loop of the lanes of one register: the state words s2, s3
// (fed-back words, low halves of the lanes), s4 (lower accumulator word).
// (Width names the register type: vector types as template arguments
// would lose their attributes.)
struct Ymm {
    using V = __m256i;
    static V fedBack(V acc, V mask) { return _mm256_and_si256(_mm256_srli_epi64(acc, 30), mask); }
    static V lowWord(V acc, V mask) { return _mm256_and_si256(acc, mask); }
};
struct Xmm {
    using V = __m128i;
    static V fedBack(V acc, V mask) { return _mm_and_si128(_mm_srli_epi64(acc, 30), mask); }
    static V lowWord(V acc, V mask) { return _mm_and_si128(acc, mask); }
};
template <typename Width>
struct Feedback {
    using V = typename Width::V;
    V s2, s3, s4;

    // c: c3, c4, the fed-back mask (bits 2..31 of each lane), the
    // lower-word mask (bits 0..31).
    V step(V ff, const V *c) {
        V t = add64(add64(ff, s4), mul32(c[1], s3));
        asm("" : "+x"(t));
        const V acc = add64(t, mul32(c[0], s2));
        s3 = s2;
        s2 = Width::fedBack(acc, c[2]);
        s4 = Width::lowWord(acc, c[3]);
        return acc;
    }
};

// The constants of cascadeFrame's loop. The loop reaches them through a
// pointer the compiler cannot see through, so that they are read from
// memory where they are used and the registers hold the feedback state.
struct alignas(32) CascadeConstants {
    __m256i b0A, b1A, b2A, b0B, b1B, b2B;
    __m256i cA[4];  // A's c3, c4, masks (Feedback::step)
    __m128i cB[4];  // B's
    __m256i pick[4];   // stepWords' byte choices for A, step by step
    __m256i pickB[2];  // for B, steps 0, 1 and 2, 3
};

// Step i's four inputs x 64 of A, one in the lower word of each 64-bit
// lane, from in (section 0's four pairs in the lower 128 bits, section
// 1's in the upper): the two 16-bit samples of pair i of each half moved
// (in their 128-bit half) to the upper 16 bits of the lower words of its
// two lanes, the rest zeros, then shifted down by 10 with the sign: the
// sample x 64 (a choice of bytes and a shift within the 128-bit halves,
// cheaper than widening and moving words across them).
inline __m256i stepWords(__m256i in, __m256i pick) { return _mm256_srai_epi32(_mm256_shuffle_epi8(in, pick), 10); }

inline const CascadeConstants *opaque(const CascadeConstants *m) {
    asm("" : "+r"(m));
    return m;
}

// The state of the lanes: A's and B's loops, the inputs (x 64) of the two
// steps before (A's of steps k - 1 and k - 2; B's of steps k - 2 and k - 1
// in its lanes 0, 1 and 2, 3).
struct CascadeLanes {
    Feedback<Ymm> fa;
    Feedback<Xmm> fb;
    __m256i xa1, xa2, xb2;
};

// A cascade of Stages (2 or 3) sections over count pairs. The first
// count % 4 pairs go through the one-channel sections, section by
// section; the rest four steps at a time, step k giving section s pair
// k - s * kLag. In the steps where a section has no pair (the first and
// last of the frame) its lanes run on zeros into a scratch output; they
// take the section's state when it starts, and its state is kept when it
// ends.
template <int Stages>
void cascadeFrame(int16_t *x, int count, BiquadSection (&sec)[3][2]) {
    const int head = count % 4;
    for (int s = 0; s < Stages; ++s) {
        for (int i = 0; i < head; ++i) {
            x[2 * i] = sec[s][0].step(x[2 * i]);
            x[2 * i + 1] = sec[s][1].step(x[2 * i + 1]);
        }
    }
    const int n = count - head;
    if (n == 0) return;
    x += 2 * head;

    const BiquadSection &l0 = sec[0][0], &r0 = sec[0][1], &l1 = sec[1][0], &r1 = sec[1][1];
    const BiquadSection &l2 = sec[Stages > 2 ? 2 : 0][0], &r2 = sec[Stages > 2 ? 2 : 0][1];
    auto quad = [&](int32_t BiquadSection::*f) { return _mm256_set_epi32(0, r1.*f, 0, l1.*f, 0, r0.*f, 0, l0.*f); };
    // Register B's words for two steps at once (lanes 0, 1 and 2, 3).
    auto twice = [&](int32_t BiquadSection::*f) { return _mm256_set_epi32(0, r2.*f, 0, l2.*f, 0, r2.*f, 0, l2.*f); };
    auto low4 = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return _mm256_set_epi32(0, static_cast<int32_t>(d), 0, static_cast<int32_t>(c), 0, static_cast<int32_t>(b), 0,
                                static_cast<int32_t>(a));
    };
    CascadeConstants cs;
    cs.b0A = quad(&BiquadSection::b0);
    cs.b1A = quad(&BiquadSection::b1);
    cs.b2A = quad(&BiquadSection::b2);
    cs.b0B = twice(&BiquadSection::b0);
    cs.b1B = twice(&BiquadSection::b1);
    cs.b2B = twice(&BiquadSection::b2);
    cs.cA[0] = quad(&BiquadSection::c3);
    cs.cA[1] = quad(&BiquadSection::c4);
    cs.cA[2] = _mm256_set1_epi64x(0xFFFFFFFCll);
    cs.cA[3] = _mm256_set1_epi64x(0xFFFFFFFFll);
    cs.cB[0] = _mm256_castsi256_si128(twice(&BiquadSection::c3));
    cs.cB[1] = _mm256_castsi256_si128(twice(&BiquadSection::c4));
    cs.cB[2] = _mm256_castsi256_si128(cs.cA[2]);
    cs.cB[3] = _mm256_castsi256_si128(cs.cA[3]);
    __m128i half[4];
    for (int i = 0; i < 4; ++i) {
        const char l = static_cast<char>(4 * i), r = static_cast<char>(4 * i + 2), z = static_cast<char>(0x80);
        half[i] = _mm_setr_epi8(z, z, l, static_cast<char>(l + 1), z, z, z, z, z, z, r, static_cast<char>(r + 1), z, z, z, z);
        cs.pick[i] = _mm256_broadcastsi128_si256(half[i]);
    }
    cs.pickB[0] = _mm256_setr_m128i(half[0], half[1]);
    cs.pickB[1] = _mm256_setr_m128i(half[2], half[3]);
    const CascadeLanes start{
        {quad(&BiquadSection::s2), quad(&BiquadSection::s3), low4(l0.s4, r0.s4, l1.s4, r1.s4)},
        {_mm256_castsi256_si128(twice(&BiquadSection::s2)), _mm256_castsi256_si128(twice(&BiquadSection::s3)),
         _mm_set_epi32(0, static_cast<int32_t>(r2.s4), 0, static_cast<int32_t>(l2.s4))},
        quad(&BiquadSection::s0),
        quad(&BiquadSection::s1),
        _mm256_set_epi32(0, r2.s0, 0, l2.s0, 0, r2.s1, 0, l2.s1)};
    // The lanes when each section ended.
    CascadeLanes ended[3] = {start, start, start};
    alignas(16) int16_t zeros[8] = {}, scratch[8];

    auto hi2 = [](__m256i a, __m256i b) {
        return _mm256_srai_epi32(
            _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1))),
            4);
    };
    auto hi2B = [](__m128i a, __m128i b) {
        return _mm_srai_epi32(_mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1))),
                              4);
    };
    Feedback<Ymm> fa = start.fa;
    Feedback<Xmm> fb = start.fb;
    __m256i xa1 = start.xa1, xa2 = start.xa2, xb2 = start.xb2;
    const int steps = n + kLag * (Stages - 1);
    // One block of four steps, each section's pairs read from i and
    // written to o.
    auto block = [&](const int16_t *i0, const int16_t *i1, const int16_t *i2, int16_t *o0, int16_t *o1,
                     int16_t *o2) __attribute__((always_inline)) {
        const CascadeConstants *m = opaque(&cs);
        // A's inputs: section 0's four pairs and section 1's.
        const __m256i ina = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(i0))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(i1)), 1);
        // B's: section 2's four pairs in both halves, two steps per
        // register (steps 0 and 2 in the lower half).
        __m256i inb = _mm256_setzero_si256(), xb01 = inb, ffb = inb;
        if (Stages > 2) {
            inb = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(i2)));
            xb01 = stepWords(inb, m->pickB[0]);
        }
        // Each step's feed-forward sums are formed just before it (the
        // source order keeps few values live at once; the processor
        // overlaps the sums with the loops), the outputs of two steps
        // gathered as soon as both exist.
        auto ffA = [&](__m256i x0, __m256i x1, __m256i x2) {
            m = opaque(m);  // the coefficients read where they are used
            return add64(add64(mul32(m->b0A, x0), mul32(m->b1A, x1)), mul32(m->b2A, x2));
        };
        auto ffB = [&](__m256i x0, __m256i x1, __m256i x2) {
            m = opaque(m);
            return add64(add64(mul32(m->b0B, x0), mul32(m->b1B, x1)), mul32(m->b2B, x2));
        };
        // Steps 0 and 1.
        const __m256i x0 = stepWords(ina, m->pick[0]);
        const __m256i accA0 = fa.step(ffA(x0, xa1, xa2), m->cA);
        __m128i accB = _mm_setzero_si128(), hiB0 = accB;
        if (Stages > 2) {
            ffb = ffB(xb01, _mm256_permute2x128_si256(xb2, xb01, 0x21), xb2);  // steps 0, 1
            accB = fb.step(_mm256_castsi256_si128(ffb), m->cB);
        }
        const __m256i x1 = stepWords(ina, m->pick[1]);
        const __m256i hiA0 = hi2(accA0, fa.step(ffA(x1, x0, xa1), m->cA));
        if (Stages > 2) {
            hiB0 = hi2B(accB, fb.step(_mm256_extracti128_si256(ffb, 1), m->cB));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o2), _mm_packs_epi32(hiB0, hiB0));
        }
        // Steps 2 and 3.
        const __m256i x2 = stepWords(ina, m->pick[2]);
        const __m256i accA2 = fa.step(ffA(x2, x1, x0), m->cA);
        if (Stages > 2) {
            const __m256i xb23 = stepWords(inb, m->pickB[1]);
            ffb = ffB(xb23, _mm256_permute2x128_si256(xb01, xb23, 0x21), xb01);  // steps 2, 3
            accB = fb.step(_mm256_castsi256_si128(ffb), m->cB);
            xb2 = xb23;
        }
        const __m256i x3 = stepWords(ina, m->pick[3]);
        // Saturated to 16 bits: section 0's eight values in the lower half,
        // section 1's in the upper.
        const __m256i outA = _mm256_packs_epi32(hiA0, hi2(accA2, fa.step(ffA(x3, x2, x1), m->cA)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o0), _mm256_castsi256_si128(outA));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o1), _mm256_extracti128_si256(outA, 1));
        if (Stages > 2) {
            const __m128i hiB1 = hi2B(accB, fb.step(_mm256_extracti128_si256(ffb, 1), m->cB));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o2 + 4), _mm_packs_epi32(hiB1, hiB1));
        }
        xa2 = x2;
        xa1 = x3;
    };
    for (int k = 0; k < steps; k += 4) {
        // Sections 1 and 2 take their state as they start.
        if (k == kLag) {
            fa.s2 = _mm256_blend_epi32(fa.s2, start.fa.s2, 0xF0);
            fa.s3 = _mm256_blend_epi32(fa.s3, start.fa.s3, 0xF0);
            fa.s4 = _mm256_blend_epi32(fa.s4, start.fa.s4, 0xF0);
            xa1 = _mm256_blend_epi32(xa1, start.xa1, 0xF0);
            xa2 = _mm256_blend_epi32(xa2, start.xa2, 0xF0);
        }
        if (Stages > 2 && k == 2 * kLag) {
            fb = start.fb;
            xb2 = start.xb2;
        }
        // Each section's pairs, or zeros in and the scratch out.
        auto pairs = [&](int s) { return k - s * kLag >= 0 && k - s * kLag < n ? x + 2 * (k - s * kLag) : nullptr; };
        int16_t *q0 = pairs(0), *q1 = pairs(1), *q2 = pairs(2);
        const int16_t *i0 = q0 ? q0 : zeros, *i1 = q1 ? q1 : zeros, *i2 = q2 ? q2 : zeros;
        int16_t *o0 = q0 ? q0 : scratch, *o1 = q1 ? q1 : scratch, *o2 = q2 ? q2 : scratch;
        block(i0, i1, i2, o0, o1, o2);
        // The lanes of the sections that end here.
        for (int s = 0; s < Stages; ++s)
            if (k == n - 4 + s * kLag) ended[s] = {fa, fb, xa1, xa2, xb2};
        // The blocks where every section has its pairs and none starts or
        // ends: no choices to make.
        if (k == kLag * (Stages - 1)) {
            for (k += 4; k < n - 4; k += 4) {
                int16_t *p0 = x + 2 * k, *p1 = p0 - 2 * kLag, *p2 = Stages > 2 ? p1 - 2 * kLag : zeros;
                block(p0, p1, p2, p0, p1, Stages > 2 ? p2 : scratch);
            }
            k -= 4;
        }
    }

    // The state back into the sections: section 0 from A's lanes 0, 1,
    // section 1 from its lanes 2, 3, section 2 from B's lanes, each as it
    // ended.
    alignas(32) int32_t v[8];
    auto put = [&](__m256i w, int s, int32_t BiquadSection::*f) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), w);
        sec[s][0].*f = v[4 * s];
        sec[s][1].*f = v[4 * s + 2];
    };
    for (int s = 0; s < 2; ++s) {
        const CascadeLanes &e = ended[s];
        put(e.xa1, s, &BiquadSection::s0);
        put(e.xa2, s, &BiquadSection::s1);
        put(e.fa.s2, s, &BiquadSection::s2);
        put(e.fa.s3, s, &BiquadSection::s3);
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), e.fa.s4);
        sec[s][0].s4 = static_cast<uint32_t>(v[4 * s]);
        sec[s][1].s4 = static_cast<uint32_t>(v[4 * s + 2]);
    }
    if (Stages > 2) {
        const CascadeLanes &e = ended[2];
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), e.xb2);
        sec[2][0].s1 = v[0];
        sec[2][1].s1 = v[2];
        sec[2][0].s0 = v[4];
        sec[2][1].s0 = v[6];
        auto putB = [&](__m128i w, int32_t BiquadSection::*f) {
            _mm_store_si128(reinterpret_cast<__m128i *>(v), w);
            sec[2][0].*f = v[0];
            sec[2][1].*f = v[2];
        };
        putB(e.fb.s2, &BiquadSection::s2);
        putB(e.fb.s3, &BiquadSection::s3);
        _mm_store_si128(reinterpret_cast<__m128i *>(v), e.fb.s4);
        sec[2][0].s4 = static_cast<uint32_t>(v[0]);
        sec[2][1].s4 = static_cast<uint32_t>(v[2]);
    }
}

}  // namespace

void biquadCascadeAvx2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    withCascadeSections(n, left, right, [x](int count, int stages, BiquadSection (&sec)[3][2]) {
        if (stages == 1) {
            pairRun(x, count, sec[0][0], sec[0][1]);
            return;
        }
        if (stages == 2) cascadeFrame<2>(x, count, sec);
        if (stages == 3) cascadeFrame<3>(x, count, sec);
    });
}

}  // namespace miccal
}  // namespace tavro
