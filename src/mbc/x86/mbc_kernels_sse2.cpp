// SSE2 kernels of the compressor (the x86-64 baseline): the windowing and
// the per-bin gains.

#include "common/isa_guard.h"

#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {

// With x = H 2^16 + L (H signed, L unsigned) and a 16-bit w:
//   x w = H w 2^16 + L w, where L w fits 32 bits and comes from pmullw and
//   pmulhuw (minus L where w < 0) and H w from pmaddwd. Then
//   s <= 16: floor(x w / 2^s) = (H w << (16 - s)) + floor(L w / 2^s),
//   s > 16:  floor(x w / 2^s) = floor((H w + floor(L w / 2^16)) / 2^(s - 16)),
// the inner value fitting 31 bits (so a shift of 31 serves every larger s).
// Every step is exact modulo 2^32, so the low 32 bits are the portable ones.
int32_t windowLSse2(int32_t *x, const int16_t *w, int32_t n, int32_t s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i up = _mm_cvtsi32_si128(s <= 16 ? 16 - s : 0);
    const __m128i down = _mm_cvtsi32_si128(s <= 16 ? s : (s - 16 > 31 ? 31 : s - 16));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + i));
        const __m128i wl = _mm_unpacklo_epi16(w4, zero);
        const __m128i wh = _mm_unpacklo_epi16(zero, w4);
        const __m128i hw = _mm_madd_epi16(xv, wh);
        const __m128i lwLo = _mm_mullo_epi16(xv, wl);
        const __m128i lwHi = _mm_sub_epi16(_mm_mulhi_epu16(xv, wl), _mm_and_si128(xv, _mm_srai_epi16(wl, 15)));
        const __m128i lw = _mm_or_si128(lwLo, _mm_slli_epi32(lwHi, 16));
        __m128i r;
        if (s <= 16) {
            r = _mm_add_epi32(_mm_sll_epi32(hw, up), _mm_sra_epi32(lw, down));
        } else {
            r = _mm_sra_epi32(_mm_add_epi32(hw, _mm_srai_epi32(lw, 16)), down);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(x + i), r);
    }
    return i;
}

namespace {

inline __m128i load16(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(int16_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

}  // namespace

// Linked magnitudes with pmaxsw; the smoothing in 16-bit lanes:
// d = target - prev (wrapping), coef by the sign of d, and
// lo16((d coef) >> 15) = (high half << 1) | (low half >> 15) of the
// 32-bit product; bin 0 runs with its own smoothed gain as target, which
// leaves its smoothed gain, and its bin gain is put back.
void binCompSse2With(TargetsFn targets, MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    constexpr int kHop = TAVROREC_MBC_HOP_SIZE;
    MbcChannel &c0 = channels[0];
    for (int32_t c = 1; c < numChannels; ++c) {
        const int16_t *m = channels[c].magnitude;
        for (int k = 0; k < kHop; k += 8) store16(c0.magnitude + k, _mm_max_epi16(load16(c0.magnitude + k), load16(m + k)));
        if (m[kHop] > c0.magnitude[kHop]) c0.magnitude[kHop] = m[kHop];
    }
    int16_t target[kHop];
    targets(state, c0, target);
    const int16_t keep = c0.binGain[0];
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < kHop; k += 8) {
        const __m128i prev = load16(c0.smoothGain + k);
        const __m128i d = _mm_sub_epi16(load16(target + k), prev);
        const __m128i rise = _mm_cmpgt_epi16(d, zero);
        const __m128i coef = _mm_or_si128(_mm_and_si128(rise, load16(riseCoef + k)),
                                          _mm_andnot_si128(rise, load16(fallCoef + k)));
        const __m128i step = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(d, coef), 1),
                                          _mm_srli_epi16(_mm_mullo_epi16(d, coef), 15));
        const __m128i next = _mm_add_epi16(prev, step);
        store16(c0.smoothGain + k, next);
        store16(c0.binGain + k, next);
    }
    c0.binGain[0] = keep;
    mirrorAndLink(channels, numChannels);
}

void binCompSse2(MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    binCompSse2With(suppressionTargets, state, channels, numChannels);
}

namespace {

constexpr int kHop = TAVROREC_MBC_HOP_SIZE;

// (x * w) >> 15 of eight 16-bit pairs as 32-bit values (pmullw and pmulhw
// give the low and high halves of the exact products).
inline void windowed(int32_t *out, __m128i x, __m128i w, __m128i *lo, __m128i *hi) {
    const __m128i pl = _mm_mullo_epi16(x, w);
    const __m128i ph = _mm_mulhi_epi16(x, w);
    *lo = _mm_srai_epi32(_mm_unpacklo_epi16(pl, ph), 15);
    *hi = _mm_srai_epi32(_mm_unpackhi_epi16(pl, ph), 15);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), *lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), *hi);
}

// Eight samples of channel c from pairs (nc = 2) or from a mono hop.
inline __m128i channelOf(const int16_t *hop, int32_t i, int32_t c, int32_t nc) {
    if (nc == 1) return load16(hop + i);
    const __m128i v0 = load16(hop + 2 * i);
    const __m128i v1 = load16(hop + 2 * i + 8);
    if (c == 0) {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
    }
    return _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
}

void analysisSse2(int16_t *history, const int16_t *hop, int32_t c, int32_t nc, int32_t *specRe) {
    __m128i lo, hi;
    for (int32_t i = 0; i < kHop; i += 8) {
        windowed(specRe + i, load16(history + i), load16(mbcWindow + i), &lo, &hi);
        const __m128i x = channelOf(hop, i, c, nc);
        store16(history + i, x);
        windowed(specRe + kHop + i, x, load16(mbcWindow + kHop + i), &lo, &hi);
    }
}

inline __m128i loadPacked(const int32_t *p) {
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)));
}

// The inverse transform clamped specRe to 16 bits, so the pack is exact.
void synthesisSse2(int32_t *specRe, int16_t *olaTail, int16_t *hop, int32_t c, int32_t nc) {
    // Channel c's half of each 32-bit pair of the hop.
    const __m128i mine = c == 0 ? _mm_set1_epi32(0x0000FFFF) : _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    __m128i lo, hi;
    for (int32_t i = 0; i < kHop; i += 8) {
        windowed(specRe + i, loadPacked(specRe + i), load16(mbcWindow + i), &lo, &hi);
        const __m128i tail = load16(olaTail + i);
        const __m128i tlo = _mm_srai_epi32(_mm_unpacklo_epi16(tail, tail), 16);
        const __m128i thi = _mm_srai_epi32(_mm_unpackhi_epi16(tail, tail), 16);
        const __m128i out = _mm_packs_epi32(_mm_add_epi32(lo, tlo), _mm_add_epi32(hi, thi));
        if (nc == 1) {
            store16(hop + i, out);
        } else {
            int16_t *p = hop + 2 * i;
            const __m128i s0 = _mm_unpacklo_epi16(out, out);
            const __m128i s1 = _mm_unpackhi_epi16(out, out);
            store16(p, _mm_or_si128(_mm_andnot_si128(mine, load16(p)), _mm_and_si128(mine, s0)));
            store16(p + 8, _mm_or_si128(_mm_andnot_si128(mine, load16(p + 8)), _mm_and_si128(mine, s1)));
        }
    }
    for (int32_t i = 0; i < kHop; i += 8) {
        windowed(specRe + kHop + i, loadPacked(specRe + kHop + i), load16(mbcWindow + kHop + i), &lo, &hi);
        store16(olaTail + i, _mm_packs_epi32(lo, hi));
    }
}

const HopKernels kSse2Hop = {analysisSse2, synthesisSse2, nullptr};

}  // namespace

void exeCoreSse2(MbcParam *state, int32_t frameLen, int16_t *block) { exeCoreWith(kSse2Hop, state, frameLen, block); }

}  // namespace mbc
}  // namespace tavro
