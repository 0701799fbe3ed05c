// NEON path of the compressor transform.
//
// The Q15 term floor(w * c / 2^16) of w = 2b (doubling wraps) is one
// vqdmulh: with the coefficient held as c 2^15 the doubling multiply-high
// gives floor(2 w c 2^15 / 2^32) = floor(w c / 2^16); it saturates only
// for two operands of -2^31, which c 2^15 never is.
#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "mbc_fft_butterfly.h"
#include "mbc_fft_simd.h"

namespace tavro {
namespace mbcfft {
namespace {

inline int32x4_t load(const FftComplex32 *p) { return vld1q_s32(reinterpret_cast<const int32_t *>(p)); }
inline void store(FftComplex32 *p, int32x4_t v) { vst1q_s32(reinterpret_cast<int32_t *>(p), v); }

inline int32x4_t pairOf(int p, int32_t g) {
    const int32x2_t v = vld1_s32(&kNeonCoefs.q[p][2 * g]);
    return vcombine_s32(v, v);
}

// t = W b: q(2b, c) + q(2b with its parts swapped, the pattern of c2).
inline int32x4_t twiddle(int32x4_t b, int32x4_t c1, int32x4_t c2) {
    const int32x4_t w = vaddq_s32(b, b);
    return vaddq_s32(vqdmulhq_s32(w, c1), vqdmulhq_s32(vrev64q_s32(w), c2));
}

template <typename T>
inline void butterflies(FftComplex32 *a, int32_t half, T tw) {
    for (int32_t i = 0; i < half; i += 2) {
        const int32x4_t av = load(a + i);
        const int32x4_t t = tw(load(a + i + half));
        store(a + i, vaddq_s32(av, t));
        store(a + i + half, vsubq_s32(av, t));
    }
}

template <bool Conj>
void stagesT(FftComplex32 *x, int32_t order, int32_t first, int32_t last) {
    const int32_t n = 1 << order;
    const int p2 = Conj ? kCoefConj : kCoefFwd;
    // -j b = (b.im, -b.re), +j b = (-b.im, b.re): parts swapped, one lane
    // multiplied by -1 (wrapping like the negation).
    static const int32_t kSigns[2][4] = {{1, -1, 1, -1}, {-1, 1, -1, 1}};
    const int32x4_t sign = vld1q_s32(kSigns[Conj ? 1 : 0]);
    for (int32_t s = first; s < last; ++s) {
        const int32_t half = n >> (s + 1);
        const int32_t groups = 1 << s;
        if (half >= 2) {
            for (int32_t g = 0; g < groups; ++g) {
                FftComplex32 *a = x + 2 * g * half;
                if (g == 0) {
                    butterflies(a, half, [](int32x4_t b) { return b; });
                } else if (g == 1) {
                    butterflies(a, half, [sign](int32x4_t b) { return vmulq_s32(vrev64q_s32(b), sign); });
                } else {
                    const int32x4_t c1 = pairOf(kCoefC, g);
                    const int32x4_t c2 = pairOf(p2, g);
                    butterflies(a, half, [c1, c2](int32x4_t b) { return twiddle(b, c1, c2); });
                }
            }
            continue;
        }
        // Two points per group: groups 0 and 1 exactly, then two groups per
        // step with the points regrouped into an a and a b vector.
        butterfly(&x[0], &x[1], x[1]);
        butterfly(&x[2], &x[3], groupTwiddle<Conj>(x[3], 1, twd));
        const int32_t *k1 = kNeonCoefs.q[kCoefC];
        const int32_t *k2 = kNeonCoefs.q[p2];
        for (int32_t g = 2; g < groups; g += 2) {
            int32_t *p = reinterpret_cast<int32_t *>(x + 2 * g);
            const int32x4_t av = vcombine_s32(vld1_s32(p), vld1_s32(p + 4));
            const int32x4_t bv = vcombine_s32(vld1_s32(p + 2), vld1_s32(p + 6));
            const int32x4_t t = twiddle(bv, vld1q_s32(k1 + 2 * g), vld1q_s32(k2 + 2 * g));
            const int32x4_t r0 = vaddq_s32(av, t);
            const int32x4_t r1 = vsubq_s32(av, t);
            vst1_s32(p, vget_low_s32(r0));
            vst1_s32(p + 2, vget_low_s32(r1));
            vst1_s32(p + 4, vget_high_s32(r0));
            vst1_s32(p + 6, vget_high_s32(r1));
        }
    }
}

}  // namespace

void stagesNeon(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj) {
    if (conj) {
        stagesT<true>(x, order, first, last);
    } else {
        stagesT<false>(x, order, first, last);
    }
}

// vabs wraps like the two's-complement negation (-2^31 stays); the signed
// max and min are the comparisons of the portable form; vmovn keeps the
// low 16 bits.
int32_t absNeon(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32x4_t a = vabsq_s32(vld1q_s32(re + i));
        const int32x4_t b = vabsq_s32(vld1q_s32(im + i));
        const int32x4_t hi = vmaxq_s32(a, b);
        const int32x4_t lo = vminq_s32(a, b);
        const int32x4_t s = vaddq_s32(vaddq_s32(hi, vshrq_n_s32(lo, 2)), vshrq_n_s32(lo, 3));
        vst1_s16(mag + i, vmovn_s32(vshrq_n_s32(s, 4)));
    }
    return i;
}

void fftSb5Neon(MbcParam *state, int32_t *re, int32_t *im, int16_t *mag) {
    initHandle(state);
    const int32_t order = state->fftOrder;
    const int32_t n = 1 << order;
    int32_t *buf = reinterpret_cast<int32_t *>(state->fftBuf);
    int32x4x2_t v;
    v.val[1] = vdupq_n_s32(0);
    for (int32_t i = 0; i < n; i += 4) {
        v.val[0] = vld1q_s32(re + i);
        vst2q_s32(buf + 2 * i, v);
    }
    stagesNeon(state->fftBuf, order, 0, order, false);
    permuteAfterNetwork(state, state->fftBuf);
    for (int32_t i = 0; i < n; i += 4) {
        const int32x4x2_t y = vld2q_s32(buf + 2 * i);
        vst1q_s32(re + i, vshrq_n_s32(y.val[0], 4));
        vst1q_s32(im + i, vshrq_n_s32(y.val[1], 4));
    }
    absNeon(re, im, mag, n);
}

void ifftSb5Neon(MbcParam *state, int32_t *re, int32_t *im) {
    initHandle(state);
    const int32_t order = state->fftOrder;
    const int32_t n = 1 << order;
    int32_t *buf = reinterpret_cast<int32_t *>(state->fftBuf);
    for (int32_t i = 0; i < n; i += 4) {
        int32x4x2_t v;
        v.val[0] = vld1q_s32(re + i);
        v.val[1] = vnegq_s32(vld1q_s32(im + i));
        vst2q_s32(buf + 2 * i, v);
    }
    stagesNeon(state->fftBuf, order, 0, order, false);
    permuteAfterNetwork(state, state->fftBuf);
    for (int32_t i = 0; i < n; i += 4) {
        const int32x4x2_t y = vld2q_s32(buf + 2 * i);
        vst1q_s32(re + i, vmovl_s16(vqmovn_s32(vshrq_n_s32(y.val[0], 4))));
    }
}

}  // namespace mbcfft
}  // namespace tavro
#endif
