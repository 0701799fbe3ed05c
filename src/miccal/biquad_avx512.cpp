// Calibration biquad cascade with AVX-512 (compiled with the AVX-512 sets,
// called only when the processor has them). Every section of both
// channels sits in one register: 64-bit lane 2 s + c holds section s of
// channel c (left 0, right 1), lanes past the last section are idle (zero
// coefficients). vpmuldq forms the signed 32 x 32 -> 64-bit products of the
// low words of the lanes and 64-bit lane adds give the scalar
// accumulator's wrapping sum (in another order, which a wrapping sum
// allows).
//
// A cascade is one recurrence per section only along its own samples, so
// section s runs kLag samples behind section s - 1 and takes its input
// from that section's output of kLag steps before, moved two lanes up by
// one two-source permute that also brings in the new input pair: the
// hand-over never touches memory and stays off the per-sample feedback
// path (accumulator, shift and mask of the fed-back word, its product,
// the last add), whose latency is all a step costs. The first and last
// steps, where some section has no sample, run the same step with the
// state of the idle sections held by a lane mask.
#include "miccal/biquad_internal.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__)

// GCC 12's AVX-512 intrinsics start their results from a self-initialised
// "undefined" vector, which -Wmaybe-uninitialized reports wherever they
// are inlined; the value is never read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <cstring>

namespace tavro {
namespace miccal {
namespace {

// Steps by which a section trails the one before it: enough for its input
// (the previous section's output narrowed with saturation, widened, scaled
// and permuted into place) to be ready before the step that needs it.
constexpr int kLag = 4;

// The words of all sections, lane by lane (each value in the low word of
// its 64-bit lane; s4 zero-extended, as it enters the sum).
struct CascadeLanes {
    __m512i b0, b1, b2, c3, c4, s0, s1, s2, s3, s4;
};

__m512i laneWords(const BiquadSection (&sec)[3][2], int stages, int32_t BiquadSection::*f) {
    alignas(64) int64_t v[8] = {};
    for (int s = 0; s < stages; ++s) {
        for (int c = 0; c < 2; ++c) v[2 * s + c] = static_cast<int64_t>(static_cast<uint32_t>(sec[s][c].*f));
    }
    return _mm512_load_si512(v);
}

CascadeLanes loadLanes(const BiquadSection (&sec)[3][2], int stages) {
    CascadeLanes w;
    w.b0 = laneWords(sec, stages, &BiquadSection::b0);
    w.b1 = laneWords(sec, stages, &BiquadSection::b1);
    w.b2 = laneWords(sec, stages, &BiquadSection::b2);
    w.c3 = laneWords(sec, stages, &BiquadSection::c3);
    w.c4 = laneWords(sec, stages, &BiquadSection::c4);
    w.s0 = laneWords(sec, stages, &BiquadSection::s0);
    w.s1 = laneWords(sec, stages, &BiquadSection::s1);
    w.s2 = laneWords(sec, stages, &BiquadSection::s2);
    w.s3 = laneWords(sec, stages, &BiquadSection::s3);
    alignas(64) int64_t v[8] = {};
    for (int s = 0; s < stages; ++s) {
        for (int c = 0; c < 2; ++c) v[2 * s + c] = static_cast<int64_t>(sec[s][c].s4);
    }
    w.s4 = _mm512_load_si512(v);
    return w;
}

void saveLanes(const CascadeLanes &w, BiquadSection (&sec)[3][2], int stages) {
    alignas(64) int32_t v[16];
    auto put = [&](__m512i x, int32_t BiquadSection::*f) {
        _mm512_store_si512(v, x);
        for (int s = 0; s < stages; ++s) {
            for (int c = 0; c < 2; ++c) sec[s][c].*f = v[2 * (2 * s + c)];
        }
    };
    put(w.s0, &BiquadSection::s0);
    put(w.s1, &BiquadSection::s1);
    put(w.s2, &BiquadSection::s2);
    put(w.s3, &BiquadSection::s3);
    _mm512_store_si512(v, w.s4);
    for (int s = 0; s < stages; ++s) {
        for (int c = 0; c < 2; ++c) sec[s][c].s4 = static_cast<uint32_t>(v[2 * (2 * s + c)]);
    }
}

// One step of every lane from the inputs xs (sample x 64 in the low word
// of each lane); the lanes outside `active` keep their state (Masked).
// Returns the accumulators. Inlined, so that the lanes stay in registers.
// The product of the newest fed-back word goes
// in last: it is the critical path from one step to the next.
template <bool Masked>
[[gnu::always_inline]] inline __m512i stepLanes(CascadeLanes &w, __m512i xs, __mmask8 active) {
    __m512i t = _mm512_add_epi64(_mm512_mul_epi32(w.b1, w.s0), _mm512_mul_epi32(w.b2, w.s1));
    t = _mm512_add_epi64(t, _mm512_mul_epi32(w.c4, w.s3));
    t = _mm512_add_epi64(t, _mm512_mul_epi32(w.b0, xs));
    t = _mm512_add_epi64(t, w.s4);
    // Keeps the compiler from reassociating the sum: the fed-back product
    // must meet a finished partial sum in one add.
    asm("" : "+v"(t));
    const __m512i acc = _mm512_add_epi64(t, _mm512_mul_epi32(w.c3, w.s2));
    // Upper word x 4 (wrapping to 32 bits) = accumulator bits 32..61 moved
    // to bits 2..31; the lower word as it is.
    const __m512i s2 = _mm512_and_si512(_mm512_srli_epi64(acc, 30), _mm512_set1_epi64(0xFFFFFFFCll));
    const __m512i s4 = _mm512_and_si512(acc, _mm512_set1_epi64(0xFFFFFFFFll));
    if (Masked) {
        w.s1 = _mm512_mask_mov_epi64(w.s1, active, w.s0);
        w.s0 = _mm512_mask_mov_epi64(w.s0, active, xs);
        w.s3 = _mm512_mask_mov_epi64(w.s3, active, w.s2);
        w.s2 = _mm512_mask_mov_epi64(w.s2, active, s2);
        w.s4 = _mm512_mask_mov_epi64(w.s4, active, s4);
    } else {
        w.s1 = w.s0;
        w.s0 = xs;
        w.s3 = w.s2;
        w.s2 = s2;
        w.s4 = s4;
    }
    return acc;
}

// Outputs of every lane, acc >> 36 saturated to 16 bits, as 8 words.
[[gnu::always_inline]] inline __m128i outputs(__m512i acc) { return _mm512_cvtsepi64_epi16(_mm512_srai_epi64(acc, 36)); }

// The outputs as next-section inputs: sample x 64 per lane.
[[gnu::always_inline]] inline __m512i scaled(__m128i out) { return _mm512_slli_epi64(_mm512_cvtepi16_epi64(out), 6); }

// Lanes 0, 1 from lanes 2 j, 2 j + 1 of the new inputs (index bit 3), lanes
// 2 ... 7 from lanes 0 ... 5 of the earlier outputs.
__m512i handOverIndex(int j) { return _mm512_set_epi64(5, 4, 3, 2, 1, 0, 9 + 2 * j, 8 + 2 * j); }

void storePair(int16_t *p, int32_t w) { std::memcpy(p, &w, sizeof w); }

int32_t loadPair(const int16_t *p) {
    int32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The last section's output pair (words 2 (Stages - 1), + 1).
template <int Stages>
int32_t lastPair(__m128i out) {
    return _mm_extract_epi32(out, Stages - 1);
}

// Runs the Stages sections over count pairs: step k gives section s pair
// k - s * kLag. ring[k % kLag] holds the scaled outputs of step k until
// step k + kLag takes them.
template <int Stages>
void cascadeRun(int16_t *x, int count, BiquadSection (&sec)[3][2]) {
    constexpr int lead = kLag * (Stages - 1);
    CascadeLanes w = loadLanes(sec, Stages);
    __m512i ring[kLag];
    for (auto &r : ring) r = _mm512_setzero_si512();
    const __m512i index0 = handOverIndex(0);

    // A step where some section has no pair: only the sections that have
    // one advance.
    auto edgeStep = [&](int k) {
        __mmask8 active = 0;
        for (int s = 0; s < Stages; ++s) {
            const int i = k - s * kLag;
            if (i >= 0 && i < count) active = static_cast<__mmask8>(active | (3u << (2 * s)));
        }
        const __m512i in = k < count ? _mm512_slli_epi64(_mm512_cvtepi16_epi64(_mm_cvtsi32_si128(loadPair(x + 2 * k))), 6)
                                     : _mm512_setzero_si512();
        const __m512i xs = _mm512_permutex2var_epi64(ring[k % kLag], index0, in);
        const __m128i out = outputs(stepLanes<true>(w, xs, active));
        ring[k % kLag] = scaled(out);
        if (k >= lead && k - lead < count) storePair(x + 2 * (k - lead), lastPair<Stages>(out));
    };

    int k = 0;
    for (; k < lead && k < count + lead; ++k) edgeStep(k);
    if (k == lead && count - lead >= kLag) {
        // Every section has a pair: four steps at a time, the four new input
        // pairs widened at once, the ring in registers.
        const __m512i index1 = handOverIndex(1), index2 = handOverIndex(2), index3 = handOverIndex(3);
        // The lanes in locals of this loop (the edge steps take them by
        // reference, which would keep them in memory).
        CascadeLanes v = w;
        __m512i r0 = ring[0], r1 = ring[1], r2 = ring[2], r3 = ring[3];
        for (; k + kLag <= count; k += kLag) {
            const __m512i in = _mm512_slli_epi64(
                _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 2 * k))), 6);
            int16_t *o = x + 2 * (k - lead);
            __m128i out = outputs(stepLanes<false>(v, _mm512_permutex2var_epi64(r0, index0, in), 0));
            r0 = scaled(out);
            storePair(o, lastPair<Stages>(out));
            out = outputs(stepLanes<false>(v, _mm512_permutex2var_epi64(r1, index1, in), 0));
            r1 = scaled(out);
            storePair(o + 2, lastPair<Stages>(out));
            out = outputs(stepLanes<false>(v, _mm512_permutex2var_epi64(r2, index2, in), 0));
            r2 = scaled(out);
            storePair(o + 4, lastPair<Stages>(out));
            out = outputs(stepLanes<false>(v, _mm512_permutex2var_epi64(r3, index3, in), 0));
            r3 = scaled(out);
            storePair(o + 6, lastPair<Stages>(out));
        }
        w = v;
        ring[0] = r0;
        ring[1] = r1;
        ring[2] = r2;
        ring[3] = r3;
    }
    for (; k < count + lead; ++k) edgeStep(k);
    saveLanes(w, sec, Stages);
}

}  // namespace

void biquadCascadeAvx512(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    withCascadeSections(n, left, right, [x](int count, int stages, BiquadSection (&sec)[3][2]) {
        if (stages == 1) cascadeRun<1>(x, count, sec);
        if (stages == 2) cascadeRun<2>(x, count, sec);
        if (stages == 3) cascadeRun<3>(x, count, sec);
    });
}

}  // namespace miccal
}  // namespace tavro

#endif
