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
// pair of lanes kLag samples behind the previous one, the hand-over from
// one section to the next in registers (cascadeRun); the steps at the
// start and end, where some section has no sample, hold the idle lanes'
// state by a blend.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

#include <cstring>
#include <type_traits>

namespace tavro {
namespace miccal {
namespace {

// Samples by which a section trails the one before it: enough for the
// hand-over (saturation, scaling, the lane permute) to overlap the steps
// in between instead of lengthening each one.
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

// Two or three sections of both channels: sections 0 and 1 in the four
// lanes of an AVX register (A: lanes 0, 1 section 0, lanes 2, 3 section 1),
// section 2 in the two lanes of an SSE register (B). Section s runs kLag
// steps behind section s - 1 and takes its input from that section's
// output of kLag steps before, moved into place in registers, so the
// hand-over stays off the per-sample feedback path.
template <int Stages>
struct CascadeLanes {
    Words256 a;
    Words128 b;

    explicit CascadeLanes(const BiquadSection (&sec)[3][2]) {
        auto quad = [&](int32_t BiquadSection::*f) {
            return _mm256_set_epi32(0, sec[1][1].*f, 0, sec[1][0].*f, 0, sec[0][1].*f, 0, sec[0][0].*f);
        };
        const BiquadSection &l = sec[Stages > 2 ? 2 : 0][0], &r = sec[Stages > 2 ? 2 : 0][1];
        auto pair = [&](int32_t BiquadSection::*f) { return _mm_set_epi32(0, r.*f, 0, l.*f); };
        a = {quad(&BiquadSection::b0), quad(&BiquadSection::b1), quad(&BiquadSection::b2), quad(&BiquadSection::c3),
             quad(&BiquadSection::c4), quad(&BiquadSection::s0), quad(&BiquadSection::s1), quad(&BiquadSection::s2),
             quad(&BiquadSection::s3),
             _mm256_set_epi32(0, static_cast<int32_t>(sec[1][1].s4), 0, static_cast<int32_t>(sec[1][0].s4), 0,
                              static_cast<int32_t>(sec[0][1].s4), 0, static_cast<int32_t>(sec[0][0].s4))};
        b = {pair(&BiquadSection::b0), pair(&BiquadSection::b1), pair(&BiquadSection::b2), pair(&BiquadSection::c3),
             pair(&BiquadSection::c4), pair(&BiquadSection::s0), pair(&BiquadSection::s1), pair(&BiquadSection::s2),
             pair(&BiquadSection::s3),
             _mm_set_epi32(0, static_cast<int32_t>(r.s4), 0, static_cast<int32_t>(l.s4))};
    }

    void save(BiquadSection (&sec)[3][2]) const {
        alignas(32) int32_t v[8];
        auto putA = [&](__m256i x, int32_t BiquadSection::*f) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(v), x);
            sec[0][0].*f = v[0];
            sec[0][1].*f = v[2];
            sec[1][0].*f = v[4];
            sec[1][1].*f = v[6];
        };
        putA(a.s0, &BiquadSection::s0);
        putA(a.s1, &BiquadSection::s1);
        putA(a.s2, &BiquadSection::s2);
        putA(a.s3, &BiquadSection::s3);
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), a.s4);
        sec[0][0].s4 = static_cast<uint32_t>(v[0]);
        sec[0][1].s4 = static_cast<uint32_t>(v[2]);
        sec[1][0].s4 = static_cast<uint32_t>(v[4]);
        sec[1][1].s4 = static_cast<uint32_t>(v[6]);
        if (Stages < 3) return;
        auto putB = [&](__m128i x, int32_t BiquadSection::*f) {
            _mm_store_si128(reinterpret_cast<__m128i *>(v), x);
            sec[2][0].*f = v[0];
            sec[2][1].*f = v[2];
        };
        putB(b.s0, &BiquadSection::s0);
        putB(b.s1, &BiquadSection::s1);
        putB(b.s2, &BiquadSection::s2);
        putB(b.s3, &BiquadSection::s3);
        _mm_store_si128(reinterpret_cast<__m128i *>(v), b.s4);
        sec[2][0].s4 = static_cast<uint32_t>(v[0]);
        sec[2][1].s4 = static_cast<uint32_t>(v[2]);
    }
};

// The lane operations of a step on both register widths.
inline __m256i add64(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
inline __m128i add64(__m128i a, __m128i b) { return _mm_add_epi64(a, b); }
inline __m256i mul32(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
inline __m128i mul32(__m128i a, __m128i b) { return _mm_mul_epi32(a, b); }
inline __m256i blend(__m256i a, __m256i b, __m256i mask) { return _mm256_blendv_epi8(a, b, mask); }
inline __m128i blend(__m128i a, __m128i b, __m128i mask) { return _mm_blendv_epi8(a, b, mask); }
// Bits 32..61 moved to bits 2..31 (upper word x 4, wrapping); the lower word.
inline __m256i fedBack(__m256i acc) {
    return _mm256_and_si256(_mm256_srli_epi64(acc, 30), _mm256_set1_epi64x(0xFFFFFFFCll));
}
inline __m128i fedBack(__m128i acc) { return _mm_and_si128(_mm_srli_epi64(acc, 30), _mm_set1_epi64x(0xFFFFFFFCll)); }
inline __m256i lowWord(__m256i acc) { return _mm256_and_si256(acc, _mm256_set1_epi64x(0xFFFFFFFFll)); }
inline __m128i lowWord(__m128i acc) { return _mm_and_si128(acc, _mm_set1_epi64x(0xFFFFFFFFll)); }

// One step of the lanes of w from the inputs xs; with Masked, the lanes
// whose mask lane is zero keep their state. Returns the accumulators. The
// asm statement keeps the compiler from reassociating the sum: the product
// of the newest fed-back word must meet a finished partial sum in one add
// (it is the critical path from one step to the next).
template <bool Masked, typename Words, typename V>
inline V stepLanes(Words &w, V xs, V mask) {
    V t = add64(mul32(w.b1, w.s0), mul32(w.b2, w.s1));
    t = add64(t, mul32(w.c4, w.s3));
    t = add64(t, mul32(w.b0, xs));
    t = add64(t, w.s4);
    asm("" : "+x"(t));
    const V acc = add64(t, mul32(w.c3, w.s2));
    const V s2 = fedBack(acc);
    const V s4 = lowWord(acc);
    if (Masked) {
        w.s1 = blend(w.s1, w.s0, mask);
        w.s0 = blend(w.s0, xs, mask);
        w.s3 = blend(w.s3, w.s2, mask);
        w.s2 = blend(w.s2, s2, mask);
        w.s4 = blend(w.s4, s4, mask);
    } else {
        w.s1 = w.s0;
        w.s0 = xs;
        w.s3 = w.s2;
        w.s2 = s2;
        w.s4 = s4;
    }
    return acc;
}

// The outputs of register A as next-section inputs, acc >> 36 saturated to
// 16 bits, times 64, in the upper word of each lane (the upper word >> 4,
// clamped), then moved: the section-1 outputs to words 0 and 2 (lanes 0, 1
// of B's next inputs), the section-0 outputs to words 4 and 6 (lanes 2, 3
// of A's next inputs). Words 0 and 2 are replaced by the new input pair in A.
inline __m256i handOver(__m256i accA) {
    const __m256i y = _mm256_slli_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(accA, 4), _mm256_set1_epi32(-32768)),
                         _mm256_set1_epi32(32767)),
        6);
    return _mm256_permutevar8x32_epi32(y, _mm256_set_epi32(0, 3, 0, 1, 0, 7, 0, 5));
}

// A's inputs: the hand-over with the new input pair (x 64, lanes 0, 1) in
// words 0 and 2.
inline __m256i inputsA(__m256i handed, __m256i in) { return _mm256_blend_epi32(handed, in, 0x05); }

// The output pair of B's accumulators (the two 16-bit values as one word).
inline int32_t outputPair(__m128i acc) {
    const __m128i hi = _mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_cvtsi128_si32(_mm_packs_epi32(_mm_srai_epi32(hi, 4), hi));
}

// The output pair from a hand-over's words 0 and 2 (sample x 64).
inline int32_t handedPair(__m256i handed) {
    const __m128i v = _mm_shuffle_epi32(_mm256_castsi256_si128(handed), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_cvtsi128_si32(_mm_packs_epi32(_mm_srai_epi32(v, 6), v));
}

inline __m256i widenPair(const int16_t *p) {
    return _mm256_slli_epi64(_mm256_cvtepi16_epi64(_mm_cvtsi32_si128(loadPair(p))), 6);
}

// Runs the Stages (2 or 3) sections over count pairs: step k gives section
// s pair k - s * kLag. ring[k % kLag] holds the hand-over of step k until
// step k + kLag takes it. The last section's output pair of step k: from
// B's accumulators (three sections) or from the hand-over (two).
template <int Stages>
void cascadeRun(int16_t *x, int count, BiquadSection (&sec)[3][2]) {
    constexpr int lead = kLag * (Stages - 1);
    CascadeLanes<Stages> v(sec);
    __m256i ring[kLag];
    for (auto &r : ring) r = _mm256_setzero_si256();

    // One step; Masked where some section has no pair (only the sections
    // that have one advance).
    auto step = [&](Words256 &a, Words128 &b, __m256i &slot, __m256i in, int16_t *out, auto masked, int k) {
        constexpr bool kMasked = decltype(masked)::value;
        __m256i maskA = _mm256_setzero_si256();
        __m128i maskB = _mm_setzero_si128();
        if (kMasked) {
            auto on = [&](int s) {
                const int i = k - s * kLag;
                return i >= 0 && i < count ? -1ll : 0ll;
            };
            maskA = _mm256_set_epi64x(on(1), on(1), on(0), on(0));
            maskB = _mm_set1_epi64x(Stages > 2 ? on(2) : 0);
        }
        const __m256i handed = slot;
        const __m256i accA = stepLanes<kMasked>(a, inputsA(handed, in), maskA);
        slot = handOver(accA);
        if (Stages > 2) {
            const __m128i accB = stepLanes<kMasked>(b, _mm256_castsi256_si128(handed), maskB);
            if (out) storePair(out, outputPair(accB));
        } else if (out) {
            storePair(out, handedPair(slot));
        }
    };
    std::integral_constant<bool, true> masked;
    std::integral_constant<bool, false> unmasked;
    auto edgeStep = [&](int k) {
        const __m256i in = k < count ? widenPair(x + 2 * k) : _mm256_setzero_si256();
        int16_t *out = k >= lead && k - lead < count ? x + 2 * (k - lead) : nullptr;
        step(v.a, v.b, ring[k % kLag], in, out, masked, k);
    };

    int k = 0;
    for (; k < lead; ++k) edgeStep(k);
    if (count - lead >= kLag) {
        // Every section has a pair: four steps at a time, the lanes and the
        // ring in locals of this loop.
        Words256 a = v.a;
        Words128 b = v.b;
        __m256i r0 = ring[0], r1 = ring[1], r2 = ring[2], r3 = ring[3];
        for (; k + kLag <= count; k += kLag) {
            int16_t *o = x + 2 * (k - lead);
            step(a, b, r0, widenPair(x + 2 * k), o, unmasked, k);
            step(a, b, r1, widenPair(x + 2 * k + 2), o + 2, unmasked, k + 1);
            step(a, b, r2, widenPair(x + 2 * k + 4), o + 4, unmasked, k + 2);
            step(a, b, r3, widenPair(x + 2 * k + 6), o + 6, unmasked, k + 3);
        }
        v.a = a;
        v.b = b;
        ring[0] = r0;
        ring[1] = r1;
        ring[2] = r2;
        ring[3] = r3;
    }
    for (; k < count + lead; ++k) edgeStep(k);
    v.save(sec);
}

}  // namespace

void biquadCascadeAvx2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    withCascadeSections(n, left, right, [x](int count, int stages, BiquadSection (&sec)[3][2]) {
        if (stages == 1) {
            pairRun(x, count, sec[0][0], sec[0][1]);
            return;
        }
        if (stages == 2) cascadeRun<2>(x, count, sec);
        if (stages == 3) cascadeRun<3>(x, count, sec);
    });
}

}  // namespace miccal
}  // namespace tavro
