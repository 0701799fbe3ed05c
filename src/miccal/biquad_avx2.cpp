// Calibration biquad with AVX2 (compiled with -mavx2, called only when the
// processor has it). Each recurrence, one channel's section, lives in a
// 64-bit lane: vpmuldq forms the signed 32 x 32 -> 64-bit products of the
// words in the low halves of the lanes, and 64-bit lane adds give the
// scalar accumulator's wrapping sum (in another order, which a wrapping
// sum allows). The output is the accumulator's upper word >> 4 saturated
// to 16 bits (which is acc >> 36 saturated); the fed-back words are the
// upper word times 4 (wrapping to 32 bits) and the lower word.
//
// The cascade runs all its sections of both channels in one loop, each
// pair of lanes kLag samples behind the previous one (laggedCascade).
#include "miccal/biquad_internal.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

namespace tavro {
namespace miccal {
namespace {

// Samples by which a section trails the one before it: enough for the
// hand-over through the buffer (store, load, widening) to overlap the
// steps in between instead of lengthening each one.
constexpr int kLag = 4;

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
struct Words256 {
    __m256i b0, b1, b2, c3, c4, s0, s1, s2, s3, s4;
};

// The wrapping accumulator of one step per lane, from the widened inputs
// (xs in the low half of each lane). The product of the newest fed-back
// word goes in last: it is the loop's critical path.
#define TAVROREC_BQ_ACC(P, W, xs)                                                                   \
    P##add_epi64(P##add_epi64(P##add_epi64(P##add_epi64(P##mul_epi32((W).b0, xs),                  \
                                                        P##mul_epi32((W).b1, (W).s0)),             \
                                           P##add_epi64(P##mul_epi32((W).b2, (W).s1),              \
                                                        P##mul_epi32((W).c4, (W).s3))),            \
                              (W).s4),                                                             \
                 P##mul_epi32((W).c3, (W).s2))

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
        const __m128i acc = TAVROREC_BQ_ACC(_mm_, w, xs);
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

// Two sections of both channels in the four lanes of an AVX register:
// lanes 0 and 1 the first section (left, right), lanes 2 and 3 the second.
struct QuadLanes {
    Words256 w;
    __m256i low32;

    QuadLanes(const BiquadSection *first, const BiquadSection *second) {
        auto lanes = [&](int32_t BiquadSection::*f) {
            return _mm256_set_epi32(0, second[1].*f, 0, second[0].*f, 0, first[1].*f, 0, first[0].*f);
        };
        w.b0 = lanes(&BiquadSection::b0);
        w.b1 = lanes(&BiquadSection::b1);
        w.b2 = lanes(&BiquadSection::b2);
        w.c3 = lanes(&BiquadSection::c3);
        w.c4 = lanes(&BiquadSection::c4);
        w.s0 = lanes(&BiquadSection::s0);
        w.s1 = lanes(&BiquadSection::s1);
        w.s2 = lanes(&BiquadSection::s2);
        w.s3 = lanes(&BiquadSection::s3);
        w.s4 = _mm256_set_epi32(0, static_cast<int32_t>(second[1].s4), 0, static_cast<int32_t>(second[0].s4), 0,
                                static_cast<int32_t>(first[1].s4), 0, static_cast<int32_t>(first[0].s4));
        low32 = _mm256_set_epi32(0, -1, 0, -1, 0, -1, 0, -1);
    }

    // A sample pair into each section; the outputs, the first section's in
    // the low word.
    void step(int16_t *pFirst, int16_t *pSecond) {
        const __m128i in = _mm_unpacklo_epi32(_mm_cvtsi32_si128(loadPair(pFirst)), _mm_cvtsi32_si128(loadPair(pSecond)));
        const __m256i xs = _mm256_slli_epi64(_mm256_cvtepi16_epi64(in), 6);
        const __m256i acc = TAVROREC_BQ_ACC(_mm256_, w, xs);
        const __m256i hi = _mm256_shuffle_epi32(acc, _MM_SHUFFLE(3, 1, 3, 1));
        w.s1 = w.s0;
        w.s0 = xs;
        w.s3 = w.s2;
        w.s2 = _mm256_slli_epi32(_mm256_shuffle_epi32(acc, _MM_SHUFFLE(3, 3, 1, 1)), 2);
        w.s4 = _mm256_and_si256(acc, low32);
        const __m256i out = _mm256_packs_epi32(_mm256_srai_epi32(hi, 4), hi);
        storePair(pFirst, _mm256_cvtsi256_si32(out));
        storePair(pSecond, _mm_cvtsi128_si32(_mm256_extracti128_si256(out, 1)));
    }

    void save(BiquadSection *first, BiquadSection *second) const {
        alignas(32) int32_t v[8];
        auto put = [&](__m256i x, int32_t BiquadSection::*f) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(v), x);
            first[0].*f = v[0];
            first[1].*f = v[2];
            second[0].*f = v[4];
            second[1].*f = v[6];
        };
        put(w.s0, &BiquadSection::s0);
        put(w.s1, &BiquadSection::s1);
        put(w.s2, &BiquadSection::s2);
        put(w.s3, &BiquadSection::s3);
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), w.s4);
        first[0].s4 = static_cast<uint32_t>(v[0]);
        first[1].s4 = static_cast<uint32_t>(v[2]);
        second[0].s4 = static_cast<uint32_t>(v[4]);
        second[1].s4 = static_cast<uint32_t>(v[6]);
    }
};

#undef TAVROREC_BQ_ACC

void pairRun(int16_t *x, int count, BiquadSection &l, BiquadSection &r) {
    PairLanes v(l, r);
    for (int i = 0; i < count; ++i) storePair(x + 2 * i, v.step(loadPair(x + 2 * i)));
    v.save(l, r);
}

// Steps lead ... count - 1 of the cascade, where every section has a
// sample: section s on sample k - s * kLag.
void cascadeSteps(int16_t *x, int lead, int count, int stages, BiquadSection (*sec)[2]) {
    if (stages == 2) {
        QuadLanes a(sec[0], sec[1]);
        for (int k = lead; k < count; ++k) a.step(x + 2 * k, x + 2 * (k - kLag));
        a.save(sec[0], sec[1]);
        return;
    }
    QuadLanes a(sec[0], sec[1]);
    PairLanes b(sec[2][0], sec[2][1]);
    for (int k = lead; k < count; ++k) {
        a.step(x + 2 * k, x + 2 * (k - kLag));
        int16_t *p = x + 2 * (k - 2 * kLag);
        storePair(p, b.step(loadPair(p)));
    }
    a.save(sec[0], sec[1]);
    b.save(sec[2][0], sec[2][1]);
}

}  // namespace

void biquadCascadeAvx2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    withCascadeSections(n, left, right, [x](int count, int stages, BiquadSection (&sec)[3][2]) {
        if (stages == 1) {
            pairRun(x, count, sec[0][0], sec[0][1]);
            return;
        }
        laggedCascade<kLag>(x, count, stages, sec, [&](int lead, int end) { cascadeSteps(x, lead, end, stages, sec); });
    });
}

}  // namespace miccal
}  // namespace tavro

#endif
