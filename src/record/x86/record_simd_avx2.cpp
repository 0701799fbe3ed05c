// AVX2 kernels of the record level control, compiled with -mavx2 and called
// only when the processor has AVX2: sixteen 16-bit values per step.
#include "common/isa_guard.h"

#include "record/record_simd.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakAvx2(const int16_t *x, int n) {
    __m256i m = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i));
        // Saturating magnitude: 32767 for -32768.
        m = _mm256_max_epi16(m, _mm256_max_epi16(v, _mm256_subs_epi16(_mm256_setzero_si256(), v)));
    }
    __m128i h = _mm_max_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 8));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 4));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 2));
    return peakTail(x, i, n, static_cast<int16_t>(_mm_cvtsi128_si32(h)));
}

void inputGainAvx2(int16_t *x, int n, int16_t gain) {
    const __m256i g = _mm256_set1_epi16(gain);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i *p = reinterpret_cast<__m256i *>(x + i);
        const __m256i v = _mm256_loadu_si256(p);
        // Bits 15..30 of the 32-bit product.
        const __m256i r = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(v, g), 1),
                                          _mm256_srli_epi16(_mm256_mullo_epi16(v, g), 15));
        _mm256_storeu_si256(p, r);
    }
    inputGainTail(x, i, n, gain);
}

void gainQ11Avx2(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    int m = 0;
    for (; m + 8 <= pairs; m += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 2 * m));
        const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + m));
        // Each pair's gain on both its values.
        const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(g8, g8)),
                                                  _mm_unpackhi_epi16(g8, g8), 1);
        const __m256i lo = _mm256_mullo_epi16(v, w), hi = _mm256_mulhi_epi16(v, w);
        // Unpacking and packing both work within 128-bit halves, so the
        // order of the values comes back unchanged.
        const __m256i p0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), 11);
        const __m256i p1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), 11);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y + 2 * m), _mm256_packs_epi32(p0, p1));
    }
    gainQ11Tail(x, g, y, m, pairs);
}

int16_t gainQ11PeakAvx2(const int16_t *x, const int16_t *g, int16_t *y, int pairs, int16_t peak) {
    __m256i most = _mm256_setzero_si256();
    int m = 0;
    for (; m + 8 <= pairs; m += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 2 * m));
        const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + m));
        const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(g8, g8)),
                                                  _mm_unpackhi_epi16(g8, g8), 1);
        const __m256i lo = _mm256_mullo_epi16(v, w), hi = _mm256_mulhi_epi16(v, w);
        const __m256i p0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), 11);
        const __m256i p1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), 11);
        const __m256i r = _mm256_packs_epi32(p0, p1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(y + 2 * m), r);
        // Saturating magnitude: 32767 for -32768.
        most = _mm256_max_epi16(most, _mm256_max_epi16(r, _mm256_subs_epi16(_mm256_setzero_si256(), r)));
    }
    __m128i h = _mm_max_epi16(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 8));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 4));
    h = _mm_max_epi16(h, _mm_srli_si128(h, 2));
    const int16_t v = static_cast<int16_t>(_mm_cvtsi128_si32(h));
    gainQ11Tail(x, g, y, m, pairs);
    return peakTail(y, 2 * m, 2 * pairs, v > peak ? v : peak);
}

namespace {

// Gains j .. j + 7 of the three series from the differences e[j .. j + 7]
// (one 64-bit lane per series, the gain in word 1 of the lane), in pair
// order.
struct EightGains {
    __m128i s0, s1, s2;
};
inline EightGains eightGains(const __m256i *e) {
    // Lane s of four: word i the gain of pair i of series s.
    auto four = [](const __m256i *v) {
        const __m256i w01 = _mm256_blend_epi16(_mm256_srli_epi64(v[0], 16), v[1], 0x22);
        const __m256i w23 = _mm256_blend_epi16(_mm256_slli_epi64(v[2], 16), _mm256_slli_epi64(v[3], 32), 0x88);
        return _mm256_blend_epi16(w01, w23, 0xCC);
    };
    const __m256i lo = four(e), hi = four(e + 4);
    const __m256i s02 = _mm256_unpacklo_epi64(lo, hi), s13 = _mm256_unpackhi_epi64(lo, hi);
    return {_mm256_castsi256_si128(s02), _mm256_castsi256_si128(s13), _mm256_extracti128_si256(s02, 1)};
}

// The low 16 bits of the truncated products factor x g of four gains.
inline __m128i scaledFour(__m128i g32, __m256d factor) {
    return _mm_and_si128(_mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(g32), factor)), _mm_set1_epi32(0xFFFF));
}

}  // namespace

// One series per 64-bit lane (lane 3 a distance of 0 with coefficient 0,
// which stays 0). Each lane keeps its distance D in its low word; a step is
//   D' = (k D + b) >> 15,  k = 2^15 - c,  b = 2^15 - 1, plus 2^16 c where
// bit 15 of D is set,
// the signed 32 x 32 -> 64-bit product exact, and the low word of the
// shifted sum D' itself (it fits 32 bits), so a logical shift serves. The
// coefficient c of a lane is min(ramp x m, cap), cap being fall or rise by
// the lane's phase (the sign of D); the RMS-power lane's ramp stands at
// 2^31 - 1. A lane's phase changes at most once (a distance at or above 0
// stays there), so the steps run with the caps fixed until a sign changes,
// and the caps are then chosen anew.
// The differences T - D of the latest steps, pair j at j % kRing.
constexpr int kRing = 64;

void seriesStepsAvx2(SeriesLanes *s, int m0, int pairs, int16_t *const out[3], double factor0) {
    __m256i e[kRing];
    __m256i D = _mm256_set_epi64x(0, s->d[2], s->d[1], s->d[0]);
    const __m256i T = _mm256_set_epi64x(0, s->T[2], s->T[1], s->T[0]);
    const __m256i rise = _mm256_set_epi64x(0, s->rise[2], s->rise[1], s->rise[0]);
    const __m256i fall = _mm256_set_epi64x(0, s->fall[2], s->fall[1], s->fall[0]);
    const __m256i rampStep = _mm256_set_epi64x(0, s->ramp, s->ramp, 0);
    const int64_t r0 = int64_t{s->ramp} * m0;
    const __m256i ramp0 = _mm256_set_epi64x(0, r0, r0, INT32_MAX);
    const __m256i k0 = _mm256_set1_epi64x(32768), bLow = _mm256_set1_epi64x(32767), zero = _mm256_setzero_si256();
    // From pair rampEnd of the frame the ramp has passed every cap: the caps
    // are the coefficients.
    // (Both below 2^15: a 32-bit division.)
    // (By hand, not std::max of a list: that would put a copy of the
    // library's comparison helper into this AVX2 object.)
    int32_t most = s->rise[1];
    most = s->fall[1] > most ? s->fall[1] : most;
    most = s->rise[2] > most ? s->rise[2] : most;
    most = s->fall[2] > most ? s->fall[2] : most;
    const uint32_t largest = static_cast<uint32_t>(most);
    const int rampEnd = s->ramp == 0 ? INT32_MAX
                                     : static_cast<int>((largest + static_cast<uint32_t>(s->ramp) - 1) / static_cast<uint32_t>(s->ramp));
    const int ramped = rampEnd - m0 < 0 ? 0 : rampEnd - m0 < pairs ? rampEnd - m0 : pairs;
    const __m256d factor = _mm256_set1_pd(factor0);
    // The gains of pairs i .. i + 7, written while later steps run.
    auto writeEight = [&](int i) {
        const EightGains g = eightGains(e + i % kRing);
        const __m256i g32 = _mm256_cvtepi16_epi32(g.s0);
        const __m128i scaled = _mm_packus_epi32(scaledFour(_mm256_castsi256_si128(g32), factor),
                                                scaledFour(_mm256_extracti128_si256(g32, 1), factor));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out[0] + i), scaled);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out[1] + i), g.s1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out[2] + i), g.s2);
    };
    auto step = [&](int &j, __m256i k, __m256i bHigh) {
        // Bit 15 of D chooses b.
        const __m256i b = _mm256_blendv_epi8(bLow, bHigh, _mm256_cmpgt_epi64(zero, _mm256_slli_epi64(D, 48)));
        D = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(k, D), b), 15);
        e[j++ % kRing] = _mm256_sub_epi32(T, D);
    };
    // The lanes' signs (bits 0, 2, 4, 6).
    auto signs = [&] { return _mm256_movemask_ps(_mm256_castsi256_ps(D)) & 0x55; };
    auto rampAt = [&](int j) { return _mm256_add_epi64(ramp0, _mm256_mullo_epi32(rampStep, _mm256_set1_epi64x(j))); };
    int j = 0, written = 0;
    while (j < pairs) {
        // Below 0: the sign of each lane's low word, over the whole lane.
        const __m256i below = _mm256_shuffle_epi32(_mm256_srai_epi32(D, 31), _MM_SHUFFLE(2, 2, 0, 0));
        const __m256i cap = _mm256_blendv_epi8(rise, fall, below);
        const __m256i kCap = _mm256_sub_epi64(k0, cap), bCap = _mm256_add_epi64(bLow, _mm256_slli_epi64(cap, 16));
        const int phase = signs();
        // One step with the coefficients of pair j.
        auto single = [&] {
            if (j < ramped) {
                const __m256i c = _mm256_min_epi32(rampAt(j), cap);
                step(j, _mm256_sub_epi64(k0, c), _mm256_add_epi64(bLow, _mm256_slli_epi64(c, 16)));
            } else {
                step(j, kCap, bCap);
            }
            return signs() == phase;
        };
        bool samePhase = true;
        while (samePhase && j < pairs) {
            // Eight steps, then one look at the signs: a lane that reaches 0
            // stays at or above it whatever the coefficient, so the signs
            // after the block tell whether a lane changed phase within it;
            // if one did, the block is stepped again one pair at a time.
            const int limit = j < ramped ? ramped : pairs;
            if (j + 8 > limit) {
                samePhase = single();
                continue;
            }
            const __m256i from = D;
            const int j0 = j;
            if (j < ramped) {
                __m256i r = rampAt(j);
                for (int i = 0; i < 8; ++i) {
                    const __m256i c = _mm256_min_epi32(r, cap);
                    r = _mm256_add_epi64(r, rampStep);
                    step(j, _mm256_sub_epi64(k0, c), _mm256_add_epi64(bLow, _mm256_slli_epi64(c, 16)));
                }
            } else {
                for (int i = 0; i < 8; ++i) step(j, kCap, bCap);
            }
            if (signs() == phase) {
                for (; written + 8 <= j; written += 8) writeEight(written);
                continue;
            }
            D = from;
            j = j0;
            while (samePhase) samePhase = single();
        }
    }
    for (; written + 8 <= pairs; written += 8) writeEight(written);
    alignas(32) int64_t d[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(d), D);
    for (int l = 0; l < 3; ++l) s->d[l] = static_cast<int32_t>(d[l]);

    for (int i = written; i < pairs; ++i) {
        alignas(32) int32_t w[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(w), e[i % kRing]);
        const int16_t g0 = static_cast<int16_t>(shr32(w[0], 16));
        out[0][i] = static_cast<int16_t>(static_cast<int32_t>(factor0 * static_cast<double>(g0)));
        out[1][i] = static_cast<int16_t>(shr32(w[2], 16));
        out[2][i] = static_cast<int16_t>(shr32(w[4], 16));
    }
}

}  // namespace simd_kernels
}  // namespace record
}  // namespace tavro
