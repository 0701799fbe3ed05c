// Two biquad sections in the two 64-bit lanes of an SSE2 register, for the
// SSE2 files of the calibration (the two-channel cascade: a section's two
// channels; the mirror cascade: two sections of the one channel). SSE2
// multiplies only unsigned 32 x 32 -> 64 bits, so every word w enters the
// products offset by 2^31 (w' = w xor 2^31, zero-extended: w' = w + 2^31).
// For a coefficient a and a word b,
//   a * b = a' * b' - 2^31 a' - 2^31 b' + 2^62   (mod 2^64),
// so the five signed products of a step are the five unsigned ones, less
// 2^31 times the sum of the five offset words, plus a per-lane constant
// 5 * 2^62 - 2^31 * (sum of the offset coefficients): the scalar
// accumulator's wrapping sum exactly. The state words are kept offset in
// the lanes (the shifted copies of a word need no further work) and the
// lower accumulator word as it is.
//
// Included only by SSE2 files, after common/isa_guard.h; everything here has
// internal linkage, so no other instruction set's object holds a copy.
#ifndef TAVROREC_MICCAL_OFFSET_SECTIONS_SSE2_H
#define TAVROREC_MICCAL_OFFSET_SECTIONS_SSE2_H

#include <cstdint>

#include <emmintrin.h>

#include "miccal/biquad_internal.h"

namespace tavro {
namespace miccal {
namespace {

constexpr uint32_t kOffset = 0x80000000u;

uint32_t offset(int32_t w) { return static_cast<uint32_t>(w) ^ kOffset; }

// Lane 0 holds section l, lane 1 section r.
struct OffsetPair {
    __m128i b0, b1, b2, c3, c4;  // offset coefficients
    __m128i k;                   // 5 * 2^62 - 2^31 * (b0' + b1' + b2' + c3' + c4')
    __m128i s0, s1, s2, s3;      // offset state words
    __m128i s4;                  // lower accumulator word, zero-extended

    OffsetPair(const BiquadSection &l, const BiquadSection &r) {
        auto lanes = [](uint32_t a, uint32_t b) {
            return _mm_set_epi32(0, static_cast<int32_t>(b), 0, static_cast<int32_t>(a));
        };
        auto word = [&](int32_t BiquadSection::*f) { return lanes(offset(l.*f), offset(r.*f)); };
        b0 = word(&BiquadSection::b0);
        b1 = word(&BiquadSection::b1);
        b2 = word(&BiquadSection::b2);
        c3 = word(&BiquadSection::c3);
        c4 = word(&BiquadSection::c4);
        s0 = word(&BiquadSection::s0);
        s1 = word(&BiquadSection::s1);
        s2 = word(&BiquadSection::s2);
        s3 = word(&BiquadSection::s3);
        s4 = lanes(l.s4, r.s4);
        auto constant = [](const BiquadSection &q) {
            const uint64_t sum = static_cast<uint64_t>(offset(q.b0)) + offset(q.b1) + offset(q.b2) + offset(q.c3) +
                                 offset(q.c4);
            return static_cast<long long>(5u * (uint64_t{1} << 62) - (sum << 31));
        };
        k = _mm_set_epi64x(constant(r), constant(l));
    }

    // One sample pair in, one out (the two 16-bit values as one word).
    int32_t step(int32_t in) {
        const __m128i zero = _mm_setzero_si128();
        // Samples x 64 as 32-bit values 0 and 1 (each sample in the upper
        // half of its word, shifted down arithmetically), offset, one per lane.
        const __m128i x64 = _mm_srai_epi32(_mm_unpacklo_epi16(zero, _mm_cvtsi32_si128(in)), 10);
        const __m128i xs = _mm_unpacklo_epi32(_mm_xor_si128(x64, _mm_set_epi32(0, 0, kOffset, kOffset)), zero);
        __m128i acc = _mm_add_epi64(_mm_add_epi64(s4, k), _mm_add_epi64(_mm_mul_epu32(b0, xs), _mm_mul_epu32(b1, s0)));
        acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_mul_epu32(b2, s1), _mm_mul_epu32(c4, s3)));
        acc = _mm_sub_epi64(acc, _mm_slli_epi64(_mm_add_epi64(_mm_add_epi64(xs, s0), _mm_add_epi64(s1, s3)), 31));
        // The newest fed-back word last: it is the loop's critical path.
        acc = _mm_sub_epi64(_mm_add_epi64(acc, _mm_mul_epu32(c3, s2)), _mm_slli_epi64(s2, 31));
        const __m128i hi = _mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 1, 3, 1));
        s1 = s0;
        s0 = xs;
        s3 = s2;
        // Upper word x 4 (wrapping), offset, in the low half of its lane.
        s2 = _mm_xor_si128(_mm_slli_epi32(_mm_srli_epi64(acc, 32), 2), _mm_set_epi32(0, kOffset, 0, kOffset));
        s4 = _mm_and_si128(acc, _mm_set_epi32(0, -1, 0, -1));
        return _mm_cvtsi128_si32(_mm_packs_epi32(_mm_srai_epi32(hi, 4), hi));
    }

    void save(BiquadSection &l, BiquadSection &r) const {
        alignas(16) uint32_t v[4];
        auto put = [&](__m128i x, int32_t BiquadSection::*f) {
            _mm_store_si128(reinterpret_cast<__m128i *>(v), x);
            l.*f = static_cast<int32_t>(v[0] ^ kOffset);
            r.*f = static_cast<int32_t>(v[2] ^ kOffset);
        };
        put(s0, &BiquadSection::s0);
        put(s1, &BiquadSection::s1);
        put(s2, &BiquadSection::s2);
        put(s3, &BiquadSection::s3);
        _mm_store_si128(reinterpret_cast<__m128i *>(v), s4);
        l.s4 = v[0];
        r.s4 = v[2];
    }
};

}  // namespace
}  // namespace miccal
}  // namespace tavro

#endif
