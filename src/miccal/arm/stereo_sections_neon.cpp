// The stereo sections with NEON (ARMv7-A and AArch64): both channels in the
// two lanes of 32 x 32 -> 64-bit multiply-accumulates, which wrap like the
// scalar sums. Four pairs a step: one load widens them to the section's
// inputs (x 64) two pairs to a register, and the outputs of two pairs
// narrow together; two sections in a row hand the outputs of the first to
// the second in registers.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

#include <cstring>

namespace tavro {
namespace miccal {

namespace {

// A coefficient on both channels: the same in both halves on AArch64, where
// the product with a pair in the high half of a register takes it from
// there; one half on ARMv7 (16 registers), where the halves are registers
// of their own.
#if defined(__aarch64__)
using Coef = int32x4_t;
inline int32x2_t low(Coef c) { return vget_low_s32(c); }
inline Coef coef(int32_t l, int32_t r) {
    const int32x2_t v = vset_lane_s32(r, vdup_n_s32(l), 1);
    return vcombine_s32(v, v);
}
#else
using Coef = int32x2_t;
inline int32x2_t low(Coef c) { return c; }
inline Coef coef(int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); }
#endif

// The product of a coefficient with the pair in the low or the high half of
// x, added to acc.
template <bool High>
inline int64x2_t mla(int64x2_t acc, Coef c, int32x4_t x) {
#if defined(__aarch64__)
    if (High) return vmlal_high_s32(acc, c, x);
#else
    if (High) return vmlal_s32(acc, c, vget_high_s32(x));
#endif
    return vmlal_s32(acc, low(c), vget_low_s32(x));
}

// One section on both channels, in the two lanes: coefficients, the inputs
// (x 64) of the last two pairs (the earlier in the low half of xp), the
// feedback words of the last two pairs, and the error word, zero-extended.
struct StereoSection {
    Coef b0, b1, b2, c3, c4;
    int32x4_t xp;
    int32x2_t y1, y2;
    int64x2_t err;
    const int64x2_t word = vreinterpretq_s64_u64(vdupq_n_u64(0xFFFFFFFFu));

    StereoSection(const int32_t *cl, const int32_t *cr, const int32_t *sl, const int32_t *sr)
        : b0(coef(cl[0], cr[0])), b1(coef(cl[1], cr[1])), b2(coef(cl[2], cr[2])), c3(coef(cl[3], cr[3])),
          c4(coef(cl[4], cr[4])), xp(vcombine_s32(pair(sl[1], sr[1]), pair(sl[0], sr[0]))),
          y1(pair(sl[2], sr[2])), y2(pair(sl[3], sr[3])),
          err(vreinterpretq_s64_u64(vmovl_u32(vreinterpret_u32_s32(pair(sl[4], sr[4]))))) {}
    static int32x2_t pair(int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); }

    // One pair: input x0, previous inputs x1, x2 (each the low or the high
    // half of its register); returns the upper words of the sum and moves
    // the feedback words on.
    template <bool H0, bool H1, bool H2>
    int32x2_t step(int32x4_t x0, int32x4_t x1, int32x4_t x2) {
        int64x2_t acc = mla<H0>(err, b0, x0);
        acc = mla<H1>(acc, b1, x1);
        acc = mla<H2>(acc, b2, x2);
        acc = vmlal_s32(acc, low(c3), y1);
        acc = vmlal_s32(acc, low(c4), y2);
        const int32x2_t hi = vshrn_n_s64(acc, 32);
        err = vandq_s64(acc, word);
        y2 = y1;
        y1 = vshl_n_s32(hi, 2);  // wraps like the scalar product by 4
        return hi;
    }

    // Four pairs, inputs q (pairs 0, 1) and r (pairs 2, 3); the outputs
    // (acc >> 36 = upper word >> 4, saturated to 16 bits) two pairs to a
    // register.
    void four(int32x4_t q, int32x4_t r, int16x4_t *o01, int16x4_t *o23) {
        const int32x2_t h0 = step<false, true, false>(q, xp, xp);
        const int32x2_t h1 = step<true, false, true>(q, q, xp);
        *o01 = vqshrn_n_s32(vcombine_s32(h0, h1), 4);
        const int32x2_t h2 = step<false, true, false>(r, q, q);
        const int32x2_t h3 = step<true, false, true>(r, r, q);
        *o23 = vqshrn_n_s32(vcombine_s32(h2, h3), 4);
        xp = r;
    }

    // One pair, input in the low half of x; its output in lanes 0 and 1.
    int16x4_t one(int32x4_t x) {
        const int32x2_t h = step<false, true, false>(x, xp, xp);
        xp = vcombine_s32(vget_high_s32(xp), vget_low_s32(x));
        return vqshrn_n_s32(vcombine_s32(h, h), 4);
    }

    void save(int32_t *sl, int32_t *sr) const {
        const int32x2_t st[5] = {vget_high_s32(xp), vget_low_s32(xp), y1, y2, vmovn_s64(err)};
        for (int w = 0; w < 5; ++w) {
            sl[w] = vget_lane_s32(st[w], 0);
            sr[w] = vget_lane_s32(st[w], 1);
        }
    }
};

// Outputs of two pairs as the next section's inputs (x 64).
inline int32x4_t inputs(int16x4_t v) { return vshll_n_s16(v, 6); }

// The pair at x as a section's input, in the low half.
inline int32x4_t pairInput(const int16_t *x) {
    int32_t pair;
    std::memcpy(&pair, x, sizeof pair);
    return inputs(vreinterpret_s16_s32(vdup_n_s32(pair)));
}
inline void storePair(int16_t *x, int16x4_t out) {
    const int32_t pair = vget_lane_s32(vreinterpret_s32_s16(out), 0);
    std::memcpy(x, &pair, sizeof pair);
}

}  // namespace

void stereoSectionNeon(int16_t *x, int pairs, const StereoBiquad &q) {
    StereoSection s(q.coef[0], q.coef[1], q.state[0], q.state[1]);
    int k = 0;
    for (; k + 4 <= pairs; k += 4) {
        const int16x8_t v = vld1q_s16(x + 2 * k);
        int16x4_t a, b;
        s.four(inputs(vget_low_s16(v)), inputs(vget_high_s16(v)), &a, &b);
        vst1q_s16(x + 2 * k, vcombine_s16(a, b));
    }
    for (; k < pairs; ++k) storePair(x + 2 * k, s.one(pairInput(x + 2 * k)));
    s.save(q.state[0], q.state[1]);
}

void stereoSectionsNeon(int16_t *x, int pairs, const StereoBiquad &qa, const StereoBiquad &qb) {
    StereoSection A(qa.coef[0], qa.coef[1], qa.state[0], qa.state[1]), B(qb.coef[0], qb.coef[1], qb.state[0], qb.state[1]);
    int k = 0;
    for (; k + 4 <= pairs; k += 4) {
        const int16x8_t v = vld1q_s16(x + 2 * k);
        int16x4_t a0, a1, b0, b1;
        A.four(inputs(vget_low_s16(v)), inputs(vget_high_s16(v)), &a0, &a1);
        B.four(inputs(a0), inputs(a1), &b0, &b1);
        vst1q_s16(x + 2 * k, vcombine_s16(b0, b1));
    }
    for (; k < pairs; ++k) storePair(x + 2 * k, B.one(inputs(A.one(pairInput(x + 2 * k)))));
    A.save(qa.state[0], qa.state[1]);
    B.save(qb.state[0], qb.state[1]);
}

}  // namespace miccal
}  // namespace tavro
