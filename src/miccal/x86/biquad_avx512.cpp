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
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

#include <cstddef>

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

// One word of every section, zero-extended into its lane (lanes past the
// last section zero): a masked gather at the word's offset in each section.
__m512i laneWords(const BiquadSection (&sec)[3][2], int stages, size_t offset) {
    constexpr int kSize = static_cast<int>(sizeof(BiquadSection));
    const __m256i at = _mm256_setr_epi32(0, kSize, 2 * kSize, 3 * kSize, 4 * kSize, 5 * kSize, 0, 0);
    const auto lanes = static_cast<__mmask8>((1u << (2 * stages)) - 1u);
    const void *base = reinterpret_cast<const char *>(&sec[0][0]) + offset;
    return _mm512_cvtepu32_epi64(_mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), lanes, at, base, 1));
}

CascadeLanes loadLanes(const BiquadSection (&sec)[3][2], int stages) {
    CascadeLanes w;
    w.b0 = laneWords(sec, stages, offsetof(BiquadSection, b0));
    w.b1 = laneWords(sec, stages, offsetof(BiquadSection, b1));
    w.b2 = laneWords(sec, stages, offsetof(BiquadSection, b2));
    w.c3 = laneWords(sec, stages, offsetof(BiquadSection, c3));
    w.c4 = laneWords(sec, stages, offsetof(BiquadSection, c4));
    w.s0 = laneWords(sec, stages, offsetof(BiquadSection, s0));
    w.s1 = laneWords(sec, stages, offsetof(BiquadSection, s1));
    w.s2 = laneWords(sec, stages, offsetof(BiquadSection, s2));
    w.s3 = laneWords(sec, stages, offsetof(BiquadSection, s3));
    w.s4 = laneWords(sec, stages, offsetof(BiquadSection, s4));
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
[[gnu::always_inline]] inline __m512i handOverIndex(int j) { return _mm512_set_epi64(5, 4, 3, 2, 1, 0, 9 + 2 * j, 8 + 2 * j); }

// The lane mask of the sections that have a pair at step k (section s
// works on pair k - s * kLag).
template <int Stages>
__mmask8 activeLanes(int k, int count) {
    unsigned m = 0;
    for (int s = 0; s < Stages; ++s) {
        const int i = k - s * kLag;
        if (i >= 0 && i < count) m |= 3u << (2 * s);
    }
    return static_cast<__mmask8>(m);
}

// The hand-over of the last kLag steps: ring[j] holds the scaled outputs
// of the step j (mod kLag) before, until that step's successor takes them.
struct Ring {
    __m512i r0, r1, r2, r3;
};

// One step, j of its group of four: its inputs from the ring and the new
// input pairs, the ring entry replaced by its outputs. Returns the outputs.
template <bool Masked, int J>
[[gnu::always_inline]] inline __m128i groupStep(CascadeLanes &w, __m512i &slot, __m512i in, __mmask8 active) {
    const __m128i out = outputs(stepLanes<Masked>(w, _mm512_permutex2var_epi64(slot, handOverIndex(J), in), active));
    slot = scaled(out);
    return out;
}

// Steps k ... k + 3 of the Stages sections over count pairs (k a multiple
// of four). Unmasked: every section has a pair in each of them. Masked:
// the sections without one keep their state, the inputs past the block are
// not read and the outputs of pairs outside it not written.
template <int Stages, bool Masked>
[[gnu::always_inline]] inline void stepGroup(CascadeLanes &w, Ring &ring, int16_t *x, int k, int count) {
    constexpr int lead = kLag * (Stages - 1);
    const int16_t *src = x + 2 * k;
    __m128i raw;
    if (Masked) {
        const int words = k >= count ? 0 : 2 * (count - k) >= 8 ? 8 : 2 * (count - k);
        raw = _mm_maskz_loadu_epi16(static_cast<__mmask8>((1u << words) - 1u), src);
    } else {
        raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    }
    const __m512i in = _mm512_slli_epi64(_mm512_cvtepi16_epi64(raw), 6);
    auto active = [&](int j) { return Masked ? activeLanes<Stages>(k + j, count) : static_cast<__mmask8>(0xFF); };
    const __m128i q0 = groupStep<Masked, 0>(w, ring.r0, in, active(0));
    const __m128i q1 = groupStep<Masked, 1>(w, ring.r1, in, active(1));
    const __m128i q2 = groupStep<Masked, 2>(w, ring.r2, in, active(2));
    const __m128i q3 = groupStep<Masked, 3>(w, ring.r3, in, active(3));
    // The last section's output pairs (word pair Stages - 1 of each step),
    // for pairs k - lead ... k - lead + 3.
    const __m128i pick = _mm_set_epi32(0, 0, 4 + Stages - 1, Stages - 1);
    const __m128i out = _mm_unpacklo_epi64(_mm_permutex2var_epi32(q0, pick, q1), _mm_permutex2var_epi32(q2, pick, q3));
    const int first = k - lead;
    if (!Masked) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(x + 2 * first), out);
    } else if (first >= 0 && first < count) {
        const int words = 2 * (count - first) >= 8 ? 8 : 2 * (count - first);
        _mm_mask_storeu_epi16(x + 2 * first, static_cast<__mmask8>((1u << words) - 1u), out);
    }
}

// Runs the Stages sections over count pairs: step k gives section s pair
// k - s * kLag, in groups of four steps; the groups where some section has
// no pair (the first Stages - 1, the last ones) masked.
template <int Stages>
void cascadeRun(int16_t *x, int count, BiquadSection (&sec)[3][2]) {
    constexpr int lead = kLag * (Stages - 1);
    CascadeLanes w = loadLanes(sec, Stages);
    Ring ring{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    int k = 0;
    for (; k < lead; k += kLag) stepGroup<Stages, true>(w, ring, x, k, count);
    for (; k + kLag <= count; k += kLag) stepGroup<Stages, false>(w, ring, x, k, count);
    for (; k < count + lead; k += kLag) stepGroup<Stages, true>(w, ring, x, k, count);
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
