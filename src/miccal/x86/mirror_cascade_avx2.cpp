// The mirror cascade with AVX2 (compiled with -mavx2, called only when the
// processor has it): the one channel's sections in the 64-bit lanes of one
// register, section s in lane s, running kLag samples behind section
// s - 1 and taking its input from that section's output of kLag steps
// before, moved into place by a lane permute (so the hand-over stays off
// the per-sample feedback path). The products, sums, fed-back words and
// saturation are the two-channel cascade's (x86/biquad_avx2.cpp): vpmuldq
// forms the signed 32 x 32 -> 64-bit products, 64-bit lane adds the
// wrapping sum; the output is the upper word >> 4 saturated to 16 bits
// (acc >> 36 saturated), the fed-back words the upper word times 4
// (wrapping) and the lower word. The last section's output goes to both
// values of its pair. The steps at the start and end, where some section
// has no sample, hold the idle lanes' state by a blend; the lanes past the
// chain have zero coefficients and are never read.
//
// With a trailing section (the record stage's high-pass) the chain fills
// all four lanes: the permute that hands each lane's output to the next
// then moves the last lane's output into the lower word of lane 0, which
// the next input replaces in the register that section 0 reads, so the
// four steps' outputs are gathered from there.
#include "common/isa_guard.h"

#include "miccal/mirror_cascade.h"

#include <cstring>
#include <type_traits>

namespace tavro {
namespace miccal {
namespace {

constexpr int kLag = 4;

struct Lanes {
    __m256i b0, b1, b2, c3, c4, s0, s1, s2, s3, s4;
};

template <int Stages>
Lanes loadLanes(const BiquadSection (&sec)[4]) {
    auto word = [&](auto get) {
        int32_t v[4] = {};
        for (int s = 0; s < Stages; ++s) v[s] = get(sec[s]);
        return _mm256_set_epi32(0, v[3], 0, v[2], 0, v[1], 0, v[0]);
    };
    return {word([](const BiquadSection &q) { return q.b0; }),
            word([](const BiquadSection &q) { return q.b1; }),
            word([](const BiquadSection &q) { return q.b2; }),
            word([](const BiquadSection &q) { return q.c3; }),
            word([](const BiquadSection &q) { return q.c4; }),
            word([](const BiquadSection &q) { return q.s0; }),
            word([](const BiquadSection &q) { return q.s1; }),
            word([](const BiquadSection &q) { return q.s2; }),
            word([](const BiquadSection &q) { return q.s3; }),
            word([](const BiquadSection &q) { return static_cast<int32_t>(q.s4); })};  // zero-extended
}

template <int Stages>
void saveLanes(const Lanes &w, BiquadSection (&sec)[4]) {
    alignas(32) int32_t v[8];
    auto put = [&](__m256i x, int32_t BiquadSection::*f) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), x);
        for (int s = 0; s < Stages; ++s) sec[s].*f = v[2 * s];
    };
    put(w.s0, &BiquadSection::s0);
    put(w.s1, &BiquadSection::s1);
    put(w.s2, &BiquadSection::s2);
    put(w.s3, &BiquadSection::s3);
    _mm256_store_si256(reinterpret_cast<__m256i *>(v), w.s4);
    for (int s = 0; s < Stages; ++s) sec[s].s4 = static_cast<uint32_t>(v[2 * s]);
}

// One step of every lane from the inputs xs (each in the lower word of its
// lane); with Masked, the lanes whose mask lane is zero keep their state.
// Returns the accumulators. The asm statement keeps the compiler from
// reassociating the sum: the product of the newest fed-back word meets a
// finished partial sum in one add (the critical path between steps).
template <bool Masked>
inline __m256i stepLanes(Lanes &w, __m256i xs, __m256i mask) {
    __m256i t = _mm256_add_epi64(_mm256_mul_epi32(w.b1, w.s0), _mm256_mul_epi32(w.b2, w.s1));
    t = _mm256_add_epi64(t, _mm256_mul_epi32(w.c4, w.s3));
    t = _mm256_add_epi64(t, _mm256_mul_epi32(w.b0, xs));
    t = _mm256_add_epi64(t, w.s4);
    asm("" : "+x"(t));
    const __m256i acc = _mm256_add_epi64(t, _mm256_mul_epi32(w.c3, w.s2));
    // Bits 32..61 moved to bits 2..31 (upper word x 4, wrapping); the lower word.
    const __m256i s2 = _mm256_and_si256(_mm256_srli_epi64(acc, 30), _mm256_set1_epi64x(0xFFFFFFFCll));
    const __m256i s4 = _mm256_and_si256(acc, _mm256_set1_epi64x(0xFFFFFFFFll));
    if (Masked) {
        w.s1 = _mm256_blendv_epi8(w.s1, w.s0, mask);
        w.s0 = _mm256_blendv_epi8(w.s0, xs, mask);
        w.s3 = _mm256_blendv_epi8(w.s3, w.s2, mask);
        w.s2 = _mm256_blendv_epi8(w.s2, s2, mask);
        w.s4 = _mm256_blendv_epi8(w.s4, s4, mask);
    } else {
        w.s1 = w.s0;
        w.s0 = xs;
        w.s3 = w.s2;
        w.s2 = s2;
        w.s4 = s4;
    }
    return acc;
}

// The right value of pair p, x 64, in the lower word of lane 0.
inline __m256i inputOf(const int16_t *p) {
    return _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int32_t>(p[1]) * 64));
}

// The last section's outputs of four steps, each x 64 in element
// 2 * Stages of its hand-over (the lower word of the lane past the last
// section; lane 0's with four sections), written to both values of four
// pairs at p.
template <int Stages>
inline void storeFourOf(int16_t *p, __m256i r0, __m256i r1, __m256i r2, __m256i r3) {
    constexpr int e = 2 * Stages % 8;
    __m256i a, b;
    if (e % 4 == 2) {
        a = _mm256_unpackhi_epi32(r0, r1);
        b = _mm256_unpackhi_epi32(r2, r3);
    } else {
        a = _mm256_unpacklo_epi32(r0, r1);
        b = _mm256_unpacklo_epi32(r2, r3);
    }
    const __m256i four = _mm256_unpacklo_epi64(a, b);
    const __m128i o = _mm_srai_epi32(e < 4 ? _mm256_castsi256_si128(four) : _mm256_extracti128_si256(four, 1), 6);
    const __m128i h = _mm_packs_epi32(o, o);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_unpacklo_epi16(h, h));
}

// Runs the Stages (1 to 4) sections over count pairs: step k gives
// section s the sample k - s * kLag. ring[k % kLag] holds the hand-over of
// step k (section s's saturated output x 64 in the lower word of lane
// s + 1) until step k + kLag takes it. The inputs are the right values of
// x, the outputs go to y (x itself, or count pairs apart from it). With
// Tap >= 0, returns whether any output of section Tap was nonzero.
template <int Stages, int Tap>
bool mirrorRun(const int16_t *x, int16_t *y, int count, BiquadSection (&sec)[4]) {
    static_assert(Tap < Stages, "the tapped section is one of the chain's");
    constexpr int lead = kLag * (Stages - 1);
    Lanes w = loadLanes<Stages>(sec);
    __m256i ring[kLag];
    for (auto &r : ring) r = _mm256_setzero_si256();
    // Upper words (elements 1, 3, 5) to the lower words of the next lanes;
    // with four sections the last lane's (element 7) to lane 0's.
    const __m256i toNext = _mm256_set_epi32(0, 5, 0, 3, 0, 1, 0, Stages > 3 ? 7 : 0);
    __m256i ored = _mm256_setzero_si256();  // the inner steps' outputs ORed
    int32_t edgeOred = 0;                   // section Tap's outputs in the edge steps

    auto storeFour = storeFourOf<Stages>;
    auto step = [&](Lanes &v, __m256i &slot, __m256i in, int16_t *out, auto masked, int k) {
        constexpr bool kMasked = decltype(masked)::value;
        __m256i mask = _mm256_setzero_si256();
        if (kMasked) {
            auto on = [&](int s) {
                const int i = k - s * kLag;
                return s < Stages && i >= 0 && i < count ? -1ll : 0ll;
            };
            mask = _mm256_set_epi64x(on(3), on(2), on(1), on(0));
        }
        const __m256i acc = stepLanes<kMasked>(v, _mm256_blend_epi32(slot, in, 0x01), mask);
        // acc >> 36 saturated to 16 bits, in the upper word of each lane.
        const __m256i y = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(acc, 4), _mm256_set1_epi32(-32768)),
                                           _mm256_set1_epi32(32767));
        if (Tap >= 0) {
            // Only a section that had a sample has an output.
            if (!kMasked) {
                ored = _mm256_or_si256(ored, y);
            } else if (k - Tap * kLag >= 0 && k - Tap * kLag < count) {
                edgeOred |= _mm256_extract_epi32(y, 2 * (Tap < 0 ? 0 : Tap) + 1);
            }
        }
        slot = _mm256_permutevar8x32_epi32(_mm256_slli_epi32(y, 6), toNext);
        if (out) {
            const uint32_t o = static_cast<uint16_t>(_mm256_extract_epi32(y, 2 * Stages - 1));
            const uint32_t both = o | (o << 16);
            std::memcpy(out, &both, sizeof both);
        }
    };
    std::integral_constant<bool, true> masked;
    std::integral_constant<bool, false> unmasked;
    auto edgeStep = [&](int k) {
        const __m256i in = k < count ? inputOf(x + 2 * k) : _mm256_setzero_si256();
        int16_t *out = k >= lead && k - lead < count ? y + 2 * (k - lead) : nullptr;
        step(w, ring[k % kLag], in, out, masked, k);
    };

    int k = 0;
    for (; k < lead && k < count + lead; ++k) edgeStep(k);
    if (count - k >= kLag) {
        // Every section has a sample: four steps at a time, the ring in
        // locals of this loop. k is a multiple of kLag here.
        Lanes v = w;
        __m256i r0 = ring[0], r1 = ring[1], r2 = ring[2], r3 = ring[3];
        for (; k + kLag <= count; k += kLag) {
            step(v, r0, inputOf(x + 2 * k), nullptr, unmasked, k);
            step(v, r1, inputOf(x + 2 * k + 2), nullptr, unmasked, k + 1);
            step(v, r2, inputOf(x + 2 * k + 4), nullptr, unmasked, k + 2);
            step(v, r3, inputOf(x + 2 * k + 6), nullptr, unmasked, k + 3);
            // The four steps' outputs, from the hand-over of the last
            // section (the lane past it), to both values of their pairs.
            storeFour(y + 2 * (k - lead), r0, r1, r2, r3);
        }
        w = v;
        ring[0] = r0;
        ring[1] = r1;
        ring[2] = r2;
        ring[3] = r3;
    }
    for (; k < count + lead; ++k) edgeStep(k);
    saveLanes<Stages>(w, sec);
    if (Tap < 0) return false;
    return edgeOred != 0 || _mm256_extract_epi32(ored, 2 * (Tap < 0 ? 0 : Tap) + 1) != 0;
}

}  // namespace

void mirrorCascadeAvx2(int16_t *x, int n, const BiquadChain &chain) {
    if (n < 0 || chain.count < 1) return;
    const int count = n < 1 ? 1 : n;
    BiquadSection sec[4];
    for (int s = 0; s < chain.count; ++s) sec[s] = BiquadSection(chain.coef[s], chain.state[s]);
    if (chain.count == 1) mirrorRun<1, -1>(x, x, count, sec);
    if (chain.count == 2) mirrorRun<2, -1>(x, x, count, sec);
    if (chain.count == 3) mirrorRun<3, -1>(x, x, count, sec);
    for (int s = 0; s < chain.count; ++s) sec[s].save(chain.state[s]);
}

bool mirrorCascadeTrailAvx2(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                            int32_t *state) {
    if (n < 1) return false;
    BiquadSection sec[4];
    for (int s = 0; s < chain.count; ++s) sec[s] = BiquadSection(chain.coef[s], chain.state[s]);
    sec[chain.count] = BiquadSection(coef, state);
    bool heard = false;
    switch (chain.count) {
        case 0: {
            // No section ahead of the trailing one: the silence test reads the input.
            int16_t ored = 0;
            for (int k = 0; k < n; ++k) ored = static_cast<int16_t>(ored | x[2 * k + 1]);
            heard = ored != 0;
            mirrorRun<1, -1>(x, y, n, sec);
            break;
        }
        case 1: heard = mirrorRun<2, 0>(x, y, n, sec); break;
        case 2: heard = mirrorRun<3, 1>(x, y, n, sec); break;
        default: heard = mirrorRun<4, 2>(x, y, n, sec); break;
    }
    for (int s = 0; s < chain.count; ++s) sec[s].save(chain.state[s]);
    sec[chain.count].save(state);
    return !heard;
}

}  // namespace miccal
}  // namespace tavro
