// AVX-512 kernels of the compressor's hop: sixteen 32-bit values per
// register. The analysis and synthesis windows are 16 x 16-bit products
// (the samples and the inverse transform's output are 16-bit values, the
// window Q15) formed exactly by one pmaddwd against the zero-extended
// window; the per-bin gains use the range the forward transform leaves.

#include "common/isa_guard.h"

#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {
namespace {

constexpr int kHop = TAVROREC_MBC_HOP_SIZE;

__m512i load32(const int32_t *p) { return _mm512_loadu_si512(p); }
void store32(int32_t *p, __m512i v) { _mm512_storeu_si512(p, v); }
__m256i load16(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
void store16(int16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// (x * w) >> 15 of sixteen sign-extended 16-bit values x and window
// values w: the high halves of the zero-extended window are 0, so pmaddwd
// forms exactly x * w.
__m512i windowed(__m512i x, const int16_t *w) {
    return _mm512_srai_epi32(_mm512_madd_epi16(x, _mm512_cvtepu16_epi32(load16(w))), 15);
}

// Sixteen samples of channel c (sign-extended to 32 bits) from pairs
// (nc = 2) or from a mono hop.
__m512i channelOf(const int16_t *hop, int32_t i, int32_t c, int32_t nc) {
    if (nc == 1) return _mm512_cvtepi16_epi32(load16(hop + i));
    const __m512i v = _mm512_loadu_si512(hop + 2 * i);
    return c == 0 ? _mm512_srai_epi32(_mm512_slli_epi32(v, 16), 16) : _mm512_srai_epi32(v, 16);
}

void analysisAvx512(int16_t *history, const int16_t *hop, int32_t c, int32_t nc, int32_t *specRe) {
    for (int32_t i = 0; i < kHop; i += 16) {
        store32(specRe + i, windowed(_mm512_cvtepi16_epi32(load16(history + i)), mbcWindow + i));
        const __m512i x = channelOf(hop, i, c, nc);
        store16(history + i, _mm512_cvtepi32_epi16(x));
        store32(specRe + kHop + i, windowed(x, mbcWindow + kHop + i));
    }
}

// The inverse transform clamped specRe to 16 bits; the overlap-add and the
// tail saturate to 16 bits (vpmovsdw).
void synthesisAvx512(int32_t *specRe, int16_t *olaTail, int16_t *hop, int32_t c, int32_t nc) {
    for (int32_t i = 0; i < kHop; i += 16) {
        const __m512i head = windowed(load32(specRe + i), mbcWindow + i);
        const __m512i tail = windowed(load32(specRe + kHop + i), mbcWindow + kHop + i);
        store32(specRe + i, head);
        store32(specRe + kHop + i, tail);
        const __m256i out = _mm512_cvtsepi32_epi16(_mm512_add_epi32(head, _mm512_cvtepi16_epi32(load16(olaTail + i))));
        store16(olaTail + i, _mm512_cvtsepi32_epi16(tail));
        if (nc == 1) {
            store16(hop + i, out);
        } else {
            // Channel c's half of each 32-bit pair.
            int16_t *p = hop + 2 * i;
            const __m512i wide = _mm512_cvtepu16_epi32(out);
            const __m512i mine = c == 0 ? wide : _mm512_slli_epi32(wide, 16);
            const __mmask32 lanes = c == 0 ? 0x55555555u : 0xAAAAAAAAu;
            _mm512_storeu_si512(p, _mm512_mask_blend_epi16(lanes, _mm512_loadu_si512(p), mine));
        }
    }
}

}  // namespace

// re, im = (x * gain) >> 13 for x within -2^27 .. 2^27: with x = 2^13 h + l
// (0 <= l < 2^13) the quotient is h gain + ((l gain) >> 13), both products
// within 32 bits.
void gainsAvx512(int32_t *re, int32_t *im, const int16_t *gain) {
    const __m512i low = _mm512_set1_epi32((1 << 13) - 1);
    const auto apply = [low](int32_t *p, __m512i g) {
        const __m512i x = load32(p);
        const __m512i h = _mm512_mullo_epi32(_mm512_srai_epi32(x, 13), g);
        store32(p, _mm512_add_epi32(h, _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_and_si512(x, low), g), 13)));
    };
    for (int32_t i = 0; i < TAVROREC_MBC_FFT_SIZE; i += 16) {
        const __m512i g = _mm512_cvtepi16_epi32(load16(gain + i));
        apply(re + i, g);
        apply(im + i, g);
    }
}

// Sixteen bins at a time, suppressionTargetsAvx2's arithmetic: the rule of
// each bin looked up by its magnitude index (min as unsigned of m and 9)
// in one register of the ten rule words and in two registers of the ten
// factors (vpermi2pd), the product in double precision truncated toward
// zero (cvttpd2dq), the rule's choice, then the low 16 bits. Bin 0 is
// formed too and then given its smoothed gain.
void suppressionTargetsAvx512(const MbcParam *state, const MbcChannel &c0, int16_t *target) {
    constexpr int32_t kScaledBit = 0x100;
    const SuppressionRule *r = suppressionRules(state->nsLevel);
    int32_t word[16] = {};
    double factor[16] = {};
    for (int i = 0; i < 10; ++i) {
        word[i] = r[i].shift | (r[i].scaled ? kScaledBit : 0);
        factor[i] = r[i].factor;
    }
    const __m512i words = _mm512_loadu_si512(word);
    const __m512d f07 = _mm512_loadu_pd(factor);
    const __m512d f815 = _mm512_loadu_pd(factor + 8);
    const __m512i nine = _mm512_set1_epi32(9);
    const __m512i shiftByte = _mm512_set1_epi32(0xFF);
    const __m512i scaledBit = _mm512_set1_epi32(kScaledBit);
    for (int k = 0; k < kHop; k += 16) {
        const __m512i idx = _mm512_min_epu32(_mm512_cvtepi16_epi32(load16(c0.magnitude + k)), nine);
        const __m512i g = _mm512_cvtepi16_epi32(load16(c0.gainCurve + k));
        const __m512i w = _mm512_permutexvar_epi32(idx, words);
        const __mmask16 scaled = _mm512_test_epi32_mask(w, scaledBit);
        const auto product = [&](__m256i g8, __m256i i8) {
            const __m512d f = _mm512_permutex2var_pd(f07, _mm512_cvtepu32_epi64(i8), f815);
            return _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtepi32_pd(g8), f));
        };
        const __m256i lo = product(_mm512_castsi512_si256(g), _mm512_castsi512_si256(idx));
        const __m256i hi = product(_mm512_extracti64x4_epi64(g, 1), _mm512_extracti64x4_epi64(idx, 1));
        const __m512i products = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
        const __m512i shifted = _mm512_srav_epi32(g, _mm512_and_si512(w, shiftByte));
        store16(target + k, _mm512_cvtepi32_epi16(_mm512_mask_blend_epi32(scaled, shifted, products)));
    }
    target[0] = c0.smoothGain[0];
}

namespace {

__m512i load16x32(const int16_t *p) { return _mm512_loadu_si512(p); }
void store16x32(int16_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

}  // namespace

// binCompSse2With's steps on 32 bins per register: the linked magnitudes
// (vpmaxsw), the smoothing in 16-bit lanes (lo16((d coef) >> 15) from the
// high and low halves of the product), the mirror onto bins 129..255 by a
// reversing vpermw of bins 97 - 32i .. 128 - 32i (bin 128 lands on
// itself) and the copy to the further channels.
void binCompAvx512(MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    MbcChannel &c0 = channels[0];
    for (int32_t c = 1; c < numChannels; ++c) {
        const int16_t *m = channels[c].magnitude;
        for (int k = 0; k < kHop; k += 32) {
            store16x32(c0.magnitude + k, _mm512_max_epi16(load16x32(c0.magnitude + k), load16x32(m + k)));
        }
        if (m[kHop] > c0.magnitude[kHop]) c0.magnitude[kHop] = m[kHop];
    }
    int16_t target[kHop];
    suppressionTargetsAvx512(state, c0, target);
    const int16_t keep = c0.binGain[0];
    const __m512i zero = _mm512_setzero_si512();
    for (int k = 0; k < kHop; k += 32) {
        const __m512i prev = load16x32(c0.smoothGain + k);
        const __m512i d = _mm512_sub_epi16(load16x32(target + k), prev);
        const __m512i coef =
            _mm512_mask_blend_epi16(_mm512_cmpgt_epi16_mask(d, zero), load16x32(fallCoef + k), load16x32(riseCoef + k));
        const __m512i step = _mm512_or_si512(_mm512_slli_epi16(_mm512_mulhi_epi16(d, coef), 1),
                                             _mm512_srli_epi16(_mm512_mullo_epi16(d, coef), 15));
        const __m512i next = _mm512_add_epi16(prev, step);
        store16x32(c0.smoothGain + k, next);
        store16x32(c0.binGain + k, next);
    }
    c0.binGain[0] = keep;
    int16_t *gain = c0.binGain;
    const __m512i reverse = _mm512_set_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    for (int i = 0; i < 4; ++i) {
        const __m512i mirrored = _mm512_permutexvar_epi16(reverse, load16x32(gain + 97 - 32 * i));
        store16x32(gain + kHop + 32 * i, mirrored);
    }
    for (int32_t c = 1; c < numChannels; ++c) {
        for (int k = 0; k < TAVROREC_MBC_FFT_SIZE; k += 32) store16x32(channels[c].binGain + k, load16x32(gain + k));
    }
}

namespace {

const HopKernels kAvx512Hop = {analysisAvx512, synthesisAvx512, gainsAvx512};

}  // namespace

void exeCoreAvx512(MbcParam *state, int32_t frameLen, int16_t *block) {
    exeCoreWith(kAvx512Hop, state, frameLen, block);
}

}  // namespace mbc
}  // namespace tavro
