// The mirror cascade with SSE2 alone (the x86-64 baseline): the one
// channel's sections two to a register, sections 0 and 1 in the two 64-bit
// lanes of P and section 2 in lane 0 of Q, each section kLag samples behind
// the one before it. A section's output is handed to the next through the
// right values of the buffer, in place: step k runs section 0 on pair k,
// section 1 on pair k - kLag and section 2 on pair k - 2 kLag, so each reads
// what the section before it wrote kLag steps earlier; the last section's
// output goes to both values of its pair. The steps at the start and end,
// where some section has no pair, run the one-channel section.
//
// SSE2 multiplies only unsigned 32 x 32 -> 64 bits: the products are the
// two-channel cascade's (x86/biquad_sse2.cpp), every word entering offset
// by 2^31 (w' = w xor 2^31, zero-extended), so that for a coefficient a
// and a word b
//   a * b = a' * b' - 2^31 a' - 2^31 b' + 2^62   (mod 2^64),
// and the five signed products of a step are the five unsigned ones, less
// 2^31 times the sum of the five offset words, plus a per-lane constant
// 5 * 2^62 - 2^31 * (sum of the offset coefficients): the scalar
// accumulator's wrapping sum exactly.
#include "common/isa_guard.h"

#include "miccal/mirror_cascade.h"

#include <cstring>

namespace tavro {
namespace miccal {
namespace {

constexpr int kLag = 4;  // as in the two-channel cascade
constexpr uint32_t kOffset = 0x80000000u;

uint32_t offset(int32_t w) { return static_cast<uint32_t>(w) ^ kOffset; }

// Two sections in the lanes of a register (lane 0: a, lane 1: b).
struct OffsetLanes {
    __m128i b0, b1, b2, c3, c4;  // offset coefficients
    __m128i k;                   // 5 * 2^62 - 2^31 * (b0' + b1' + b2' + c3' + c4')
    __m128i s0, s1, s2, s3;      // offset state words
    __m128i s4;                  // lower accumulator word, zero-extended

    OffsetLanes(const BiquadSection &a, const BiquadSection &b) {
        auto lanes = [](uint32_t x, uint32_t y) {
            return _mm_set_epi32(0, static_cast<int32_t>(y), 0, static_cast<int32_t>(x));
        };
        auto word = [&](int32_t BiquadSection::*f) { return lanes(offset(a.*f), offset(b.*f)); };
        b0 = word(&BiquadSection::b0);
        b1 = word(&BiquadSection::b1);
        b2 = word(&BiquadSection::b2);
        c3 = word(&BiquadSection::c3);
        c4 = word(&BiquadSection::c4);
        s0 = word(&BiquadSection::s0);
        s1 = word(&BiquadSection::s1);
        s2 = word(&BiquadSection::s2);
        s3 = word(&BiquadSection::s3);
        s4 = lanes(a.s4, b.s4);
        auto constant = [](const BiquadSection &q) {
            const uint64_t sum = static_cast<uint64_t>(offset(q.b0)) + offset(q.b1) + offset(q.b2) + offset(q.c3) +
                                 offset(q.c4);
            return static_cast<long long>(5u * (uint64_t{1} << 62) - (sum << 31));
        };
        k = _mm_set_epi64x(constant(b), constant(a));
    }

    // Two samples in (lane 0 in the low 16 bits), the two outputs out.
    int32_t step(int32_t in) {
        const __m128i zero = _mm_setzero_si128();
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
        s2 = _mm_xor_si128(_mm_slli_epi32(_mm_srli_epi64(acc, 32), 2), _mm_set_epi32(0, kOffset, 0, kOffset));
        s4 = _mm_and_si128(acc, _mm_set_epi32(0, -1, 0, -1));
        return _mm_cvtsi128_si32(_mm_packs_epi32(_mm_srai_epi32(hi, 4), hi));
    }

    void save(BiquadSection &a, BiquadSection &b) const {
        alignas(16) uint32_t v[4];
        auto put = [&](__m128i x, int32_t BiquadSection::*f) {
            _mm_store_si128(reinterpret_cast<__m128i *>(v), x);
            a.*f = static_cast<int32_t>(v[0] ^ kOffset);
            b.*f = static_cast<int32_t>(v[2] ^ kOffset);
        };
        put(s0, &BiquadSection::s0);
        put(s1, &BiquadSection::s1);
        put(s2, &BiquadSection::s2);
        put(s3, &BiquadSection::s3);
        _mm_store_si128(reinterpret_cast<__m128i *>(v), s4);
        a.s4 = v[0];
        b.s4 = v[2];
    }
};

inline int32_t two(int16_t lo, int16_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

// Steps lead ... end - 1 of `Stages` (2 or 3) sections, every section with
// a pair (the right value of pair i at x[2i + 1]).
template <int Stages>
void mirrorSteps(int16_t *x, int lead, int end, BiquadSection (&sec)[3]) {
    BiquadSection spare = sec[Stages - 1];
    OffsetLanes p(sec[0], sec[1]), q(Stages > 2 ? sec[2] : spare, spare);
    for (int k = lead; k < end; ++k) {
        int16_t *a = x + 2 * k + 1, *b = a - 2 * kLag;
        const int32_t out = p.step(two(*a, *b));
        *a = static_cast<int16_t>(out);
        *b = static_cast<int16_t>(out >> 16);
        if (Stages > 2) {
            int16_t *c = b - 2 * kLag;
            const int16_t y = static_cast<int16_t>(q.step(two(*c, 0)));
            c[-1] = y;
            c[0] = y;
        } else {
            b[-1] = *b;
        }
    }
    p.save(sec[0], sec[1]);
    if (Stages > 2) q.save(sec[2], spare);
}

}  // namespace

void mirrorCascadeSse2(int16_t *x, int n, const BiquadChain &chain) {
    // One section has no second one to share a register with: the
    // portable cascade.
    if (n < 0 || chain.count < 2) {
        mirrorCascadePortable(x, n, chain);
        return;
    }
    const int count = n < 1 ? 1 : n;
    const int stages = chain.count;
    BiquadSection sec[3];
    for (int s = 0; s < stages; ++s) sec[s] = BiquadSection(chain.coef[s], chain.state[s]);
    // Step k runs section s on pair k - s * kLag: the one-channel section
    // where some section has no pair, the lanes where all have.
    const int lead = kLag * (stages - 1);
    for (int k = 0; k < count + lead;) {
        if (k >= lead && k < count) {
            if (stages == 2) mirrorSteps<2>(x, lead, count, sec);
            if (stages == 3) mirrorSteps<3>(x, lead, count, sec);
            k = count;
            continue;
        }
        for (int s = 0; s < stages; ++s) {
            const int i = k - s * kLag;
            if (i < 0 || i >= count) continue;
            int16_t *p = x + 2 * i;
            p[1] = sec[s].step(p[1]);
            if (s == stages - 1) p[0] = p[1];
        }
        ++k;
    }
    for (int s = 0; s < stages; ++s) sec[s].save(chain.state[s]);
}

}  // namespace miccal
}  // namespace tavro
