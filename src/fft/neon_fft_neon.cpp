// NEON passes of the vectorised transform (ARM only): four int32 lanes per
// operation on split real and imaginary arrays. The Q31 products are
// VQRDMULH, the saturating rounding doubling multiply-high, which is exactly
// R(x, w) = (2 x w + 2^31) >> 32; sums and differences wrap like the scalar
// adder. The results equal the portable passes bit for bit.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstdint>

#include "fft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {
namespace {

// Four complex values, real and imaginary parts in separate vectors.
struct Cx4 {
    int32x4_t re, im;
};

inline Cx4 load(const int32_t* re, const int32_t* im, int i) {
    return {vld1q_s32(re + i), vld1q_s32(im + i)};
}
inline void store(int32_t* re, int32_t* im, int i, const Cx4& v) {
    vst1q_s32(re + i, v.re);
    vst1q_s32(im + i, v.im);
}

// a, b = a + t, a - t.
inline void combine(Cx4& a, Cx4& b, int32x4_t tr, int32x4_t ti) {
    b.re = vsubq_s32(a.re, tr);
    b.im = vsubq_s32(a.im, ti);
    a.re = vaddq_s32(a.re, tr);
    a.im = vaddq_s32(a.im, ti);
}

// Butterfly with per-lane twiddles (c, s).
inline void butterfly(Cx4& a, Cx4& b, int32x4_t c, int32x4_t s) {
    const int32x4_t tr = vsubq_s32(vqrdmulhq_s32(b.re, c), vqrdmulhq_s32(b.im, s));
    const int32x4_t ti = vaddq_s32(vqrdmulhq_s32(b.re, s), vqrdmulhq_s32(b.im, c));
    combine(a, b, tr, ti);
}

// Butterfly with one twiddle entry (c, s) in every lane.
inline void butterfly(Cx4& a, Cx4& b, const int32_t* entry) {
    butterfly(a, b, vdupq_n_s32(entry[0]), vdupq_n_s32(entry[1]));
}

// W = 1: t = b.
inline void butterflyOne(Cx4& a, Cx4& b) { combine(a, b, b.re, b.im); }

// W = -j: t = (b.im, -b.re).
inline void butterflyMinusJ(Cx4& a, Cx4& b) { combine(a, b, b.im, vnegq_s32(b.re)); }

// W = e^(-j pi/4): t = (P + Q, Q - P); W = e^(-j 3pi/4): t = (Q - P, -(P + Q)).
inline void butterflyDiagonal(Cx4& a, Cx4& b, bool odd) {
    const int32x4_t p = vqrdmulhq_n_s32(b.re, kHalfSqrt2Q31);
    const int32x4_t q = vqrdmulhq_n_s32(b.im, kHalfSqrt2Q31);
    const int32x4_t sum = vaddq_s32(p, q), diff = vsubq_s32(q, p);
    if (odd)
        combine(a, b, diff, vnegq_s32(sum));
    else
        combine(a, b, sum, diff);
}

// 4 x 4 transpose: lane k of row i becomes lane i of row k.
inline void transpose(int32x4_t& r0, int32x4_t& r1, int32x4_t& r2, int32x4_t& r3) {
    const int32x4x2_t p01 = vtrnq_s32(r0, r1);
    const int32x4x2_t p23 = vtrnq_s32(r2, r3);
    r0 = vcombine_s32(vget_low_s32(p01.val[0]), vget_low_s32(p23.val[0]));
    r1 = vcombine_s32(vget_low_s32(p01.val[1]), vget_low_s32(p23.val[1]));
    r2 = vcombine_s32(vget_high_s32(p01.val[0]), vget_high_s32(p23.val[0]));
    r3 = vcombine_s32(vget_high_s32(p01.val[1]), vget_high_s32(p23.val[1]));
}

}  // namespace

void stage1Neon(int32_t* re, int32_t* im, int order) {
    if (!validOrder(order)) return;
    const int e = (1 << order) / 8;  // a multiple of 4 for every valid order
    for (int j = 0; j < e; j += 4) {
        Cx4 x[8];
        for (int m = 0; m < 8; ++m) x[m] = load(re, im, j + m * e);
        for (int m = 0; m < 4; ++m) butterflyOne(x[m], x[m + 4]);
        butterflyOne(x[0], x[2]);
        butterflyOne(x[1], x[3]);
        butterflyMinusJ(x[4], x[6]);
        butterflyMinusJ(x[5], x[7]);
        butterflyOne(x[0], x[1]);
        butterflyMinusJ(x[2], x[3]);
        butterflyDiagonal(x[4], x[5], false);
        butterflyDiagonal(x[6], x[7], true);
        for (int m = 0; m < 8; ++m) store(re, im, j + m * e, x[m]);
    }
}

void stage2_3Neon(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                  const int32_t* tw4, int span) {
    if (!validSpan(span)) return;
    // The block's seven twiddles, each broadcast to all four lanes once.
    const int32x4_t c1 = vdupq_n_s32(tw1[0]), s1 = vdupq_n_s32(tw1[1]);
    int32x4_t c2[2], s2[2], c4[4], s4[4];
    for (int h = 0; h < 2; ++h) {
        c2[h] = vdupq_n_s32(tw2[2 * h]);
        s2[h] = vdupq_n_s32(tw2[2 * h + 1]);
    }
    for (int q = 0; q < 4; ++q) {
        c4[q] = vdupq_n_s32(tw4[2 * q]);
        s4[q] = vdupq_n_s32(tw4[2 * q + 1]);
    }
    for (int i = 0; i < span; i += 4) {
        Cx4 x[8];
        for (int m = 0; m < 8; ++m) x[m] = load(re, im, i + m * span);
        for (int m = 0; m < 4; ++m) butterfly(x[m], x[m + 4], c1, s1);
        for (int h = 0; h < 2; ++h) {
            butterfly(x[4 * h], x[4 * h + 2], c2[h], s2[h]);
            butterfly(x[4 * h + 1], x[4 * h + 3], c2[h], s2[h]);
        }
        for (int q = 0; q < 4; ++q) butterfly(x[2 * q], x[2 * q + 1], c4[q], s4[q]);
        for (int m = 0; m < 8; ++m) store(re, im, i + m * span, x[m]);
    }
}

void stage2_2Neon(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span) {
    if (!validSpan(span)) return;
    for (int i = 0; i < span; i += 4) {
        Cx4 x[4];
        for (int m = 0; m < 4; ++m) x[m] = load(re, im, i + m * span);
        butterfly(x[0], x[2], tw1);
        butterfly(x[1], x[3], tw1);
        butterfly(x[0], x[1], tw2);
        butterfly(x[2], x[3], tw2 + 2);
        for (int m = 0; m < 4; ++m) store(re, im, i + m * span, x[m]);
    }
}

void stage2_1Neon(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    if (groups < 1 || groups > kMaxGroups) return;
    for (int b = 0; b < groups; ++b) {
        Cx4 lo = load(re, im, 8 * b), hi = load(re, im, 8 * b + 4);
        butterfly(lo, hi, twiddle + 2 * b);
        store(re, im, 8 * b, lo);
        store(re, im, 8 * b + 4, hi);
    }
}

void stage3Neon(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    if (!validOrder(order)) return;
    const int steps = (1 << order) / 16;
    for (int m = 0; m < steps; ++m) {
        const int base = 16 * m;
        // Rows of four consecutive points, transposed so that vector i holds
        // points 4k + i of the four 4-point groups k = 0..3 of the tile.
        Cx4 t[4];
        for (int r = 0; r < 4; ++r) t[r] = load(re, im, base + 4 * r);
        transpose(t[0].re, t[1].re, t[2].re, t[3].re);
        transpose(t[0].im, t[1].im, t[2].im, t[3].im);
        // Span 2: lane k uses entry 4m + k.
        const int32x4x2_t w4 = vld2q_s32(twiddle + 2 * 4 * m);
        butterfly(t[0], t[2], w4.val[0], w4.val[1]);
        butterfly(t[1], t[3], w4.val[0], w4.val[1]);
        // Span 1: lane k uses entry 8m + 2k (points 4k, 4k + 1) and
        // 8m + 2k + 1 (points 4k + 2, 4k + 3).
        const int32x4x4_t w8 = vld4q_s32(twiddle + 2 * 8 * m);
        butterfly(t[0], t[1], w8.val[0], w8.val[1]);
        butterfly(t[2], t[3], w8.val[2], w8.val[3]);
        transpose(t[0].re, t[1].re, t[2].re, t[3].re);
        transpose(t[0].im, t[1].im, t[2].im, t[3].im);
        for (int r = 0; r < 4; ++r) store(re, im, base + 4 * r, t[r]);
    }
}

void complconjNeon(int32_t* im, int order) {
    if (!validOrder(order)) return;
    const int n = 1 << order;
    for (int i = 0; i < n; i += 16) {
        vst1q_s32(im + i, vnegq_s32(vld1q_s32(im + i)));
        vst1q_s32(im + i + 4, vnegq_s32(vld1q_s32(im + i + 4)));
        vst1q_s32(im + i + 8, vnegq_s32(vld1q_s32(im + i + 8)));
        vst1q_s32(im + i + 12, vnegq_s32(vld1q_s32(im + i + 12)));
    }
}

const Passes kNeon = {stage1Neon, stage2_3Neon, stage2_2Neon, stage2_1Neon, stage3Neon, complconjNeon};

}  // namespace neonfft
}  // namespace tavro

#else

// Targets without NEON build only the portable passes.
namespace tavro {
namespace neonfft {
extern const int kNeonPassesCompiled;
const int kNeonPassesCompiled = 0;
}  // namespace neonfft
}  // namespace tavro

#endif
