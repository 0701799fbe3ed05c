// Calibration biquad with SSE2 alone (the x86-64 baseline): both channels
// of a section in the two 64-bit lanes of a register. SSE2 multiplies only
// unsigned 32 x 32 -> 64 bits, so every word w enters the products offset
// by 2^31 (w' = w xor 2^31, zero-extended: w' = w + 2^31). For a
// coefficient a and a word b,
//   a * b = a' * b' - 2^31 a' - 2^31 b' + 2^62   (mod 2^64),
// so the five signed products of a step are the five unsigned ones, less
// 2^31 times the sum of the five offset words, plus a per-channel constant
// 5 * 2^62 - 2^31 * (sum of the offset coefficients): the scalar
// accumulator's wrapping sum exactly. The state words are kept offset in
// the lanes (the shifted copies of a word need no further work) and the
// lower accumulator word as it is.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

#include <cstring>

namespace tavro {
namespace miccal {
namespace {

constexpr int kLag = 4;  // as in the AVX2 cascade
constexpr uint32_t kOffset = 0x80000000u;

uint32_t offset(int32_t w) { return static_cast<uint32_t>(w) ^ kOffset; }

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

int32_t loadPair(const int16_t *p) {
    int32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void storePair(int16_t *p, int32_t w) { std::memcpy(p, &w, sizeof w); }

// Section s (of `Stages`, 2 or 3) on pair k - s * kLag, for k = lead ... end - 1.
template <int Stages>
void cascadeSteps(int16_t *x, int lead, int end, BiquadSection (&sec)[3][2]) {
    OffsetPair a(sec[0][0], sec[0][1]), b(sec[1][0], sec[1][1]), c(sec[Stages > 2 ? 2 : 1][0], sec[Stages > 2 ? 2 : 1][1]);
    for (int k = lead; k < end; ++k) {
        int16_t *p = x + 2 * k;
        storePair(p, a.step(loadPair(p)));
        storePair(p - 2 * kLag, b.step(loadPair(p - 2 * kLag)));
        if (Stages > 2) storePair(p - 4 * kLag, c.step(loadPair(p - 4 * kLag)));
    }
    a.save(sec[0][0], sec[0][1]);
    b.save(sec[1][0], sec[1][1]);
    if (Stages > 2) c.save(sec[2][0], sec[2][1]);
}

}  // namespace

void stereoSectionSse2(int16_t *x, int pairs, const StereoBiquad &s);

void biquadCascadeSse2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    // One section: the offset products gain only where sections overlap;
    // one section on both channels is the stereo section's lanes, one on
    // one channel the scalar recurrence.
    if (left.count == 1 && right.count == 1) {
        if (n >= 0) stereoSectionSse2(x, n < 1 ? 1 : n, {{left.coef[0], right.coef[0]}, {left.state[0], right.state[0]}});
        return;
    }
    if (left.count <= 1 && right.count <= 1) {
        biquadCascadeScalar(x, n, left, right);
        return;
    }
    withCascadeSections(n, left, right, [x](int count, int stages, BiquadSection (&sec)[3][2]) {
        laggedCascade<kLag>(x, count, stages, sec, [&](int lead, int end) {
            if (stages == 2) cascadeSteps<2>(x, lead, end, sec);
            if (stages == 3) cascadeSteps<3>(x, lead, end, sec);
        });
    });
}

}  // namespace miccal
}  // namespace tavro
