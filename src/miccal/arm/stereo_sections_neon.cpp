// The stereo sections with NEON (ARMv7-A): both channels in the two lanes
// of 32 x 32 -> 64-bit multiply-accumulates, which wrap like the scalar
// sums; two sections in a row hand each pair from the first to the second
// in registers.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"

#include <cstring>

namespace tavro {
namespace miccal {

namespace {

// One section on both channels, in the two lanes: coefficients, the inputs
// (x 64) and feedback words of the last two pairs, and the error word.
struct StereoSection {
    int32x2_t b0, b1, b2, c3, c4, s0, s1, s2, s3;
    uint32x2_t s4;

    StereoSection(const int32_t *cl, const int32_t *cr, const int32_t *sl, const int32_t *sr) {
        auto lanes = [](int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); };
        b0 = lanes(cl[0], cr[0]);
        b1 = lanes(cl[1], cr[1]);
        b2 = lanes(cl[2], cr[2]);
        c3 = lanes(cl[3], cr[3]);
        c4 = lanes(cl[4], cr[4]);
        s0 = lanes(sl[0], sr[0]);
        s1 = lanes(sl[1], sr[1]);
        s2 = lanes(sl[2], sr[2]);
        s3 = lanes(sl[3], sr[3]);
        s4 = vreinterpret_u32_s32(lanes(sl[4], sr[4]));
    }

    // One pair with input xs (x 64), previous inputs x1, x2 and feedback
    // words y1, y2; returns the outputs (lanes 0 and 1) and leaves the new
    // feedback word in *y.
    int16x4_t step(int32x2_t xs, int32x2_t x1, int32x2_t x2, int32x2_t y1, int32x2_t y2, int32x2_t *y) {
        int64x2_t acc = vreinterpretq_s64_u64(vmovl_u32(s4));  // zero-extended error word
        acc = vmlal_s32(acc, b0, xs);
        acc = vmlal_s32(acc, b1, x1);
        acc = vmlal_s32(acc, b2, x2);
        acc = vmlal_s32(acc, c3, y1);
        acc = vmlal_s32(acc, c4, y2);
        const int32x2_t hi = vshrn_n_s64(acc, 32);  // upper words
        s4 = vmovn_u64(vreinterpretq_u64_s64(acc));
        *y = vshl_n_s32(hi, 2);  // wraps like the scalar product by 4
        // acc >> 36 = (upper word) >> 4, saturated to 16 bits.
        return vqmovn_s32(vcombine_s32(vshr_n_s32(hi, 4), hi));
    }

    // Two pairs in a row, so that the state moves on without copies.
    void twoSteps(int32x2_t xa, int32x2_t xb, int16x4_t *outA, int16x4_t *outB) {
        int32x2_t ya, yb;
        *outA = step(xa, s0, s1, s2, s3, &ya);
        *outB = step(xb, xa, s0, ya, s2, &yb);
        s1 = xa;
        s0 = xb;
        s3 = ya;
        s2 = yb;
    }
    void oneStep(int32x2_t xa, int16x4_t *out) {
        int32x2_t ya;
        *out = step(xa, s0, s1, s2, s3, &ya);
        s1 = s0;
        s0 = xa;
        s3 = s2;
        s2 = ya;
    }

    void save(int32_t *sl, int32_t *sr) const {
        const int32x2_t st[5] = {s0, s1, s2, s3, vreinterpret_s32_u32(s4)};
        for (int w = 0; w < 5; ++w) {
            sl[w] = vget_lane_s32(st[w], 0);
            sr[w] = vget_lane_s32(st[w], 1);
        }
    }
};

// The pair at x as the section's input: both samples x 64.
inline int32x2_t pairInput(const int16_t *x) {
    int32_t pair;
    std::memcpy(&pair, x, sizeof pair);
    return vshl_n_s32(vget_low_s32(vmovl_s16(vreinterpret_s16_s32(vdup_n_s32(pair)))), 6);
}
// A section's outputs (lanes 0 and 1) as the next section's input.
inline int32x2_t outputInput(int16x4_t out) { return vshl_n_s32(vget_low_s32(vmovl_s16(out)), 6); }
inline void storePair(int16_t *x, int16x4_t out) {
    const int32_t pair = vget_lane_s32(vreinterpret_s32_s16(out), 0);
    std::memcpy(x, &pair, sizeof pair);
}

}  // namespace

void stereoSectionNeon(int16_t *x, int pairs, const StereoBiquad &q) {
    StereoSection s(q.coef[0], q.coef[1], q.state[0], q.state[1]);
    int k = 0;
    for (; k + 2 <= pairs; k += 2) {
        int16x4_t a, b;
        s.twoSteps(pairInput(x + 2 * k), pairInput(x + 2 * k + 2), &a, &b);
        storePair(x + 2 * k, a);
        storePair(x + 2 * k + 2, b);
    }
    if (k < pairs) {
        int16x4_t a;
        s.oneStep(pairInput(x + 2 * k), &a);
        storePair(x + 2 * k, a);
    }
    s.save(q.state[0], q.state[1]);
}

void stereoSectionsNeon(int16_t *x, int pairs, const StereoBiquad &qa, const StereoBiquad &qb) {
    // Section A's outputs go straight into section B, pair by pair, without
    // the round trip through the frame.
    StereoSection A(qa.coef[0], qa.coef[1], qa.state[0], qa.state[1]), B(qb.coef[0], qb.coef[1], qb.state[0], qb.state[1]);
    int k = 0;
    for (; k + 2 <= pairs; k += 2) {
        int16x4_t a0, a1, b0, b1;
        A.twoSteps(pairInput(x + 2 * k), pairInput(x + 2 * k + 2), &a0, &a1);
        B.twoSteps(outputInput(a0), outputInput(a1), &b0, &b1);
        storePair(x + 2 * k, b0);
        storePair(x + 2 * k + 2, b1);
    }
    if (k < pairs) {
        int16x4_t a, b;
        A.oneStep(pairInput(x + 2 * k), &a);
        B.oneStep(outputInput(a), &b);
        storePair(x + 2 * k, b);
    }
    A.save(qa.state[0], qa.state[1]);
    B.save(qb.state[0], qb.state[1]);
}

}  // namespace miccal
}  // namespace tavro
