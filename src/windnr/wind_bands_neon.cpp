// The balance test's band filter on ARMv7 NEON: the left and right
// microphones in the two lanes, the three sections fused per sample (the
// scratch still receives each sample after section 2). A product is the
// 16 x 32 -> 64-bit one and vrshrn_n_s64(p, 16) is (p + 2^15) >> 16 kept
// to 32 bits; the sums wrap at 32 bits like the scalar ones.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstring>

#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {
namespace {

struct Lanes {
    int32x2_t b0, b1, b2, a1, a2;  // coefficients, the same in both lanes
    int32x2_t w1, w2;              // (left, right)
};

inline int32x2_t r16(int32x2_t c, int32x2_t w) { return vrshrn_n_s64(vmull_s32(c, w), 16); }

// w0 = 4 (x + R16(a2' w2) + R16(a1' w1)), y = R16(b1 w1) + R16(b2 w2) + R16(b0 w0).
inline int32x2_t section(Lanes& s, int32x2_t x) {
    const int32x2_t w0 = vshl_n_s32(vadd_s32(vadd_s32(x, r16(s.a2, s.w2)), r16(s.a1, s.w1)), 2);
    const int32x2_t y = vadd_s32(vadd_s32(r16(s.b1, s.w1), r16(s.b2, s.w2)), r16(s.b0, w0));
    s.w2 = s.w1;
    s.w1 = w0;
    return y;
}

Lanes load(const int16_t* c, const int32_t* st) {
    Lanes s;
    s.b0 = vdup_n_s32(c[0]);
    s.b1 = vdup_n_s32(c[1]);
    s.b2 = vdup_n_s32(c[2]);
    s.a1 = vdup_n_s32(c[3]);
    s.a2 = vdup_n_s32(c[4]);
    s.w1 = vset_lane_s32(st[2], vdup_n_s32(st[0]), 1);
    s.w2 = vset_lane_s32(st[3], vdup_n_s32(st[1]), 1);
    return s;
}

void store(const Lanes& s, int32_t* st) {
    st[0] = vget_lane_s32(s.w1, 0);
    st[1] = vget_lane_s32(s.w2, 0);
    st[2] = vget_lane_s32(s.w1, 1);
    st[3] = vget_lane_s32(s.w2, 1);
}

}  // namespace

void bandFilterNeon(const int16_t* coef, int32_t* state, int32_t (*scratch)[2],
                    const short (*in)[2], int n, int32_t* sum) {
    Lanes s1 = load(coef, state), s2 = load(coef + 5, state + 4), s3 = load(coef + 10, state + 8);
    int32x2_t acc = vld1_s32(sum);
    for (int i = 0; i < n; ++i) {
        uint32_t pair;  // the two samples as one word
        std::memcpy(&pair, in[i], sizeof pair);
        const int32x2_t x = vget_low_s32(vmovl_s16(vreinterpret_s16_u32(vdup_n_u32(pair))));
        const int32x2_t y2 = section(s2, section(s1, x));
        vst1_s32(scratch[i], y2);
        // |y| wraps for -2^31 like the scalar negation (vabs, not vqabs).
        acc = vadd_s32(acc, vabs_s32(section(s3, y2)));
    }
    vst1_s32(sum, acc);
    store(s1, state);
    store(s2, state + 4);
    store(s3, state + 8);
}

}  // namespace windnr
}  // namespace tavro

#endif
