// AVX2 kernels of the compressor: the windowing (the SSE2 kernel's
// arithmetic, see mbc_kernels_sse2.cpp, on eight values per operation),
// the per-bin gains (targets, smoothing, mirror and link) on sixteen bins
// per operation, and the hop's sample work and spectral gains.

#include "common/isa_guard.h"

#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {

// The SSE2 windowing and binComp steps (x86/mbc_kernels_sse2.cpp).
int32_t windowLSse2(int32_t *x, const int16_t *w, int32_t n, int32_t s);

int32_t windowLAvx2(int32_t *x, const int16_t *w, int32_t n, int32_t s) {
    const __m128i up = _mm_cvtsi32_si128(s <= 16 ? 16 - s : 0);
    const __m128i down = _mm_cvtsi32_si128(s <= 16 ? s : (s - 16 > 31 ? 31 : s - 16));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i));
        // Eight weights, one in each 32-bit lane's low half (wl) or high half (wh).
        const __m256i w8 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i)));
        const __m256i wl = w8;
        const __m256i wh = _mm256_slli_epi32(w8, 16);
        const __m256i hw = _mm256_madd_epi16(xv, wh);
        const __m256i lwLo = _mm256_mullo_epi16(xv, wl);
        const __m256i lwHi =
            _mm256_sub_epi16(_mm256_mulhi_epu16(xv, wl), _mm256_and_si256(xv, _mm256_srai_epi16(wl, 15)));
        const __m256i lw = _mm256_or_si256(lwLo, _mm256_slli_epi32(lwHi, 16));
        __m256i r;
        if (s <= 16) {
            r = _mm256_add_epi32(_mm256_sll_epi32(hw, up), _mm256_sra_epi32(lw, down));
        } else {
            r = _mm256_sra_epi32(_mm256_add_epi32(hw, _mm256_srai_epi32(lw, 16)), down);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + i), r);
    }
    return i + windowLSse2(x + i, w + i, n - i, s);
}

namespace {

// The factors of magnitude indices idx (four 32-bit values, 0..9) from the
// level's ten factors held in three registers: each double moved whole as
// its two 32-bit halves (vpermps), then the register of its index chosen.
inline __m256d factorsOf(__m128i idx, __m256d f03, __m256d f47, __m256d f89) {
    const __m256i i64 = _mm256_cvtepu32_epi64(idx);
    const __m256i twice = _mm256_slli_epi64(i64, 1);
    const __m256i halves = _mm256_or_si256(twice, _mm256_slli_epi64(_mm256_add_epi64(twice, _mm256_set1_epi64x(1)), 32));
    const auto pick = [&](__m256d t) { return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(t), halves)); };
    const __m256d upper = _mm256_castsi256_pd(_mm256_cmpgt_epi64(i64, _mm256_set1_epi64x(3)));
    const __m256d top = _mm256_castsi256_pd(_mm256_cmpgt_epi64(i64, _mm256_set1_epi64x(7)));
    return _mm256_blendv_pd(_mm256_blendv_pd(pick(f03), pick(f47), upper), pick(f89), top);
}

}  // namespace

// Eight bins at a time: each bin's rule looked up by its magnitude index
// (min as unsigned of m and 9 sends negative and large magnitudes to 9) in
// registers holding the level's ten rules; the shift on the gain widened
// to 32 bits, the product of the gain converted to double with the factor
// (one IEEE multiply, round to nearest as the scalar code), truncated
// toward zero to 32 bits (cvttpd2dq, the scalar cast's conversion); the
// rule's choice, then the low 16 bits. Bin 0 is formed too and then given
// its smoothed gain.
void suppressionTargetsAvx2(const MbcParam *state, const MbcChannel &c0, int16_t *target) {
    constexpr int kHop = TAVROREC_MBC_HOP_SIZE;
    constexpr int32_t kScaledBit = 0x100;
    const SuppressionRule *r = suppressionRules(state->nsLevel);
    // Per index: the shift in the low byte, kScaledBit where the rule scales.
    int32_t word[16] = {};
    for (int i = 0; i < 10; ++i) word[i] = r[i].shift | (r[i].scaled ? kScaledBit : 0);
    const __m256i words07 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(word));
    const __m256i words89 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(word + 8));
    const __m256d f03 = _mm256_setr_pd(r[0].factor, r[1].factor, r[2].factor, r[3].factor);
    const __m256d f47 = _mm256_setr_pd(r[4].factor, r[5].factor, r[6].factor, r[7].factor);
    const __m256d f89 = _mm256_setr_pd(r[8].factor, r[9].factor, 0.0, 0.0);
    const __m256i nine = _mm256_set1_epi32(9);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i shiftByte = _mm256_set1_epi32(0xFF);
    const __m256i scaledBit = _mm256_set1_epi32(kScaledBit);
    const __m256i zero = _mm256_setzero_si256();
    // Low 16 bits of each 32-bit value into the low 8 bytes of each half.
    const __m256i low16 = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int k = 0; k < kHop; k += 8) {
        const __m256i m = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c0.magnitude + k)));
        const __m256i idx = _mm256_min_epu32(m, nine);
        const __m256i g = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c0.gainCurve + k)));
        const __m256i w = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(words07, idx),
                                             _mm256_permutevar8x32_epi32(words89, idx), _mm256_cmpgt_epi32(idx, seven));
        const __m256i shift = _mm256_and_si256(w, shiftByte);
        const __m256i shifted = _mm256_srav_epi32(g, shift);
        const __m256i plain = _mm256_cmpeq_epi32(_mm256_and_si256(w, scaledBit), zero);
        if (_mm256_movemask_epi8(plain) == -1) {
            // No bin of the eight scales (loud bins, or a level that only
            // shifts): the products would all be thrown away.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(shifted, low16), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(target + k), _mm256_castsi256_si128(packed));
            continue;
        }
        const __m256d fLo = factorsOf(_mm256_castsi256_si128(idx), f03, f47, f89);
        const __m256d fHi = factorsOf(_mm256_extracti128_si256(idx, 1), f03, f47, f89);
        const __m128i sLo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(g)), fLo));
        const __m128i sHi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(g, 1)), fHi));
        const __m256i scaled = _mm256_inserti128_si256(_mm256_castsi128_si256(sLo), sHi, 1);
        const __m256i chosen = _mm256_blendv_epi8(scaled, shifted, plain);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(chosen, low16), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + k), _mm256_castsi256_si128(packed));
    }
    target[0] = c0.smoothGain[0];
}

namespace {

inline __m256i load16x16(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store16x16(int16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

}  // namespace

// binCompSse2With's steps on sixteen bins per register: the linked
// magnitudes (vpmaxsw), the targets, the smoothing in 16-bit lanes
// (lo16((d coef) >> 15) from the high and low halves of the product), the
// mirror onto bins 129..255 by reversing bins 113 - 16i .. 128 - 16i into
// 128 + 16i .. 143 + 16i (bin 128 lands on itself), and the copy of the
// bin gains to the further channels.
void binCompAvx2(MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    constexpr int kHop = TAVROREC_MBC_HOP_SIZE;
    MbcChannel &c0 = channels[0];
    for (int32_t c = 1; c < numChannels; ++c) {
        const int16_t *m = channels[c].magnitude;
        for (int k = 0; k < kHop; k += 16) {
            store16x16(c0.magnitude + k, _mm256_max_epi16(load16x16(c0.magnitude + k), load16x16(m + k)));
        }
        if (m[kHop] > c0.magnitude[kHop]) c0.magnitude[kHop] = m[kHop];
    }
    int16_t target[kHop];
    suppressionTargetsAvx2(state, c0, target);
    int16_t *gain = c0.binGain;
    const int16_t keep = gain[0];
    const __m256i zero = _mm256_setzero_si256();
    for (int k = 0; k < kHop; k += 16) {
        const __m256i prev = load16x16(c0.smoothGain + k);
        const __m256i d = _mm256_sub_epi16(load16x16(target + k), prev);
        const __m256i coef = _mm256_blendv_epi8(load16x16(fallCoef + k), load16x16(riseCoef + k), _mm256_cmpgt_epi16(d, zero));
        const __m256i step = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(d, coef), 1),
                                             _mm256_srli_epi16(_mm256_mullo_epi16(d, coef), 15));
        const __m256i next = _mm256_add_epi16(prev, step);
        store16x16(c0.smoothGain + k, next);
        store16x16(gain + k, next);
    }
    gain[0] = keep;
    // Words reversed within each 128-bit half, then the halves swapped.
    const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                             14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    for (int i = 0; i < 8; ++i) {
        const __m256i v = _mm256_shuffle_epi8(load16x16(gain + 113 - 16 * i), reverse);
        store16x16(gain + kHop + 16 * i, _mm256_permute4x64_epi64(v, 0x4E));
    }
    for (int32_t c = 1; c < numChannels; ++c) {
        for (int k = 0; k < TAVROREC_MBC_FFT_SIZE; k += 16) store16x16(channels[c].binGain + k, load16x16(gain + k));
    }
}

// re, im = (x * gain) >> 13 for x within -2^27 .. 2^27 (gainsAvx512's
// split): with x = 2^13 h + l (0 <= l < 2^13) the quotient is
// h gain + ((l gain) >> 13). h fits 16 bits and so do l and the gain, so
// each product is one pmaddwd against the gain zero-extended to 32 bits
// (its high half 0, its low half read as the signed gain).
void gainsAvx2(int32_t *re, int32_t *im, const int16_t *gain) {
    const __m256i low = _mm256_set1_epi32((1 << 13) - 1);
    const auto apply = [low](int32_t *p, __m256i g) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i h = _mm256_madd_epi16(_mm256_srai_epi32(x, 13), g);
        const __m256i l = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_and_si256(x, low), g), 13);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm256_add_epi32(h, l));
    };
    for (int32_t i = 0; i < TAVROREC_MBC_FFT_SIZE; i += 8) {
        const __m256i g = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(gain + i)));
        apply(re + i, g);
        apply(im + i, g);
    }
}

namespace {

constexpr int kHop = TAVROREC_MBC_HOP_SIZE;

inline __m256i load32x8(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// The saturating pack of two 32-bit vectors in their order (vpackssdw
// works within 128-bit halves; the 64-bit permute puts them back in order).
inline __m256i packInOrder(__m256i a, __m256i b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }

// (x * w) >> 15 of sixteen 16-bit pairs as 32-bit values, the SSE2
// kernels' arithmetic: lo holds values 0..7, hi values 8..15.
inline void windowed(int32_t *out, __m256i x, __m256i w, __m256i *lo, __m256i *hi) {
    const __m256i pl = _mm256_mullo_epi16(x, w);
    const __m256i ph = _mm256_mulhi_epi16(x, w);
    const __m256i a = _mm256_unpacklo_epi16(pl, ph);  // 0..3 | 8..11
    const __m256i b = _mm256_unpackhi_epi16(pl, ph);  // 4..7 | 12..15
    *lo = _mm256_srai_epi32(_mm256_permute2x128_si256(a, b, 0x20), 15);
    *hi = _mm256_srai_epi32(_mm256_permute2x128_si256(a, b, 0x31), 15);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), *lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8), *hi);
}

// Sixteen samples of channel c from pairs (nc = 2) or from a mono hop.
inline __m256i channelOf(const int16_t *hop, int32_t i, int32_t c, int32_t nc) {
    if (nc == 1) return load16x16(hop + i);
    const __m256i v0 = load16x16(hop + 2 * i);
    const __m256i v1 = load16x16(hop + 2 * i + 16);
    if (c == 0) {
        return packInOrder(_mm256_srai_epi32(_mm256_slli_epi32(v0, 16), 16),
                           _mm256_srai_epi32(_mm256_slli_epi32(v1, 16), 16));
    }
    return packInOrder(_mm256_srai_epi32(v0, 16), _mm256_srai_epi32(v1, 16));
}

void analysisAvx2(int16_t *history, const int16_t *hop, int32_t c, int32_t nc, int32_t *specRe) {
    __m256i lo, hi;
    for (int32_t i = 0; i < kHop; i += 16) {
        windowed(specRe + i, load16x16(history + i), load16x16(mbcWindow + i), &lo, &hi);
        const __m256i x = channelOf(hop, i, c, nc);
        store16x16(history + i, x);
        windowed(specRe + kHop + i, x, load16x16(mbcWindow + kHop + i), &lo, &hi);
    }
}

// (x * w) >> 15 of eight values x that are 16-bit values sign-extended to
// 32 bits (the inverse transform clamps specRe) and window values w: the
// window zero-extended has high halves 0, so one pmaddwd forms x * w
// exactly (analysisAvx512's arithmetic on eight lanes).
inline __m256i windowed8(const int32_t *x, const int16_t *w) {
    const __m256i wz = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
    return _mm256_srai_epi32(_mm256_madd_epi16(load32x8(x), wz), 15);
}

inline __m256i widen8(const int16_t *p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Eight overlap-add sums (16-bit range plus the window's, no wrap)
// saturated to 16 bits into channel C's half of eight pairs of the hop.
template <int C>
inline void writePairs(int16_t *p, __m256i sum) {
    const __m256i out = _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    if (C == 0) {
        store16x16(p, _mm256_blend_epi16(load16x16(p), out, 0x55));
    } else {
        store16x16(p, _mm256_blend_epi16(load16x16(p), _mm256_slli_epi32(out, 16), 0xAA));
    }
}

// Both halves windowed in one pass, sixteen values at a time; the tail
// and a mono hop take the saturating pack, a stereo hop the saturated
// sums blended into its pairs.
template <int C>
inline void synthesisLoop(int32_t *specRe, int16_t *olaTail, int16_t *hop, int32_t nc) {
    for (int32_t i = 0; i < kHop; i += 16) {
        const __m256i h0 = windowed8(specRe + i, mbcWindow + i);
        const __m256i h1 = windowed8(specRe + i + 8, mbcWindow + i + 8);
        const __m256i t0 = windowed8(specRe + kHop + i, mbcWindow + kHop + i);
        const __m256i t1 = windowed8(specRe + kHop + i + 8, mbcWindow + kHop + i + 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(specRe + i), h0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(specRe + i + 8), h1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(specRe + kHop + i), t0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(specRe + kHop + i + 8), t1);
        const __m256i s0 = _mm256_add_epi32(h0, widen8(olaTail + i));
        const __m256i s1 = _mm256_add_epi32(h1, widen8(olaTail + i + 8));
        store16x16(olaTail + i, packInOrder(t0, t1));
        if (nc == 1) {
            store16x16(hop + i, packInOrder(s0, s1));
        } else {
            writePairs<C>(hop + 2 * i, s0);
            writePairs<C>(hop + 2 * i + 16, s1);
        }
    }
}

void synthesisAvx2(int32_t *specRe, int16_t *olaTail, int16_t *hop, int32_t c, int32_t nc) {
    if (c == 0) {
        synthesisLoop<0>(specRe, olaTail, hop, nc);
    } else {
        synthesisLoop<1>(specRe, olaTail, hop, nc);
    }
}

const HopKernels kAvx2Hop = {analysisAvx2, synthesisAvx2, gainsAvx2};

}  // namespace

void exeCoreAvx2(MbcParam *state, int32_t frameLen, int16_t *block) { exeCoreWith(kAvx2Hop, state, frameLen, block); }

}  // namespace mbc
}  // namespace tavro
