// The balance test's band filter with NEON instructions (ARMv7 and
// AArch64). With the 16-bit coefficient held as c 2^15, the rounding
// doubling multiply-high vqrdmulh(w, c 2^15) = (2 w c 2^15 + 2^31) >> 32 is
// (c w + 2^15) >> 16 exactly: it saturates only for two operands of -2^31,
// which c 2^15 never is, and the result (at most 2^30 in magnitude) is its
// own low word. The sums wrap at 32 bits like the scalar ones.
//
// The sections are software-pipelined: one 128-bit register holds section 2
// on sample t - 2 and section 1 on sample t (left and right each), a 64-bit
// one section 3 on sample t - 2, so one instruction advances four of the
// six recurrences and no section waits for the one before it within a
// sample. Hops too short to fill the pipeline run the shared two-lane loop.

#include "common/isa_guard.h"

#include <cstring>

#include "windnr/wind_bands_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct NeonOps {
    using V = int32x2_t;
    static V dup(int32_t v) { return vdup_n_s32(v); }
    static V coef(int16_t c) { return vdup_n_s32(static_cast<int32_t>(c) * 32768); }
    static V pair(int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); }
    static void lanes(V v, int32_t* two) { vst1_s32(two, v); }
    static V add(V a, V b) { return vadd_s32(a, b); }
    static V shl2(V a) { return vshl_n_s32(a, 2); }
    static V abs(V a) { return vabs_s32(a); }  // vabs wraps, vqabs would saturate
    static V r16(V c, V w) { return vqrdmulh_s32(w, c); }
    static V input(const short* p) {
        uint32_t w;  // the two samples as one word
        std::memcpy(&w, p, sizeof w);
        return vget_low_s32(vmovl_s16(vreinterpret_s16_u32(vdup_n_u32(w))));
    }
};

// One section's arithmetic on two lanes (int32x2_t) or four (int32x4_t).
inline int32x2_t r16(int32x2_t c, int32x2_t w) { return vqrdmulh_s32(w, c); }
inline int32x4_t r16(int32x4_t c, int32x4_t w) { return vqrdmulhq_s32(w, c); }
inline int32x2_t add(int32x2_t a, int32x2_t b) { return vadd_s32(a, b); }
inline int32x4_t add(int32x4_t a, int32x4_t b) { return vaddq_s32(a, b); }
inline int32x2_t shl2(int32x2_t a) { return vshl_n_s32(a, 2); }
inline int32x4_t shl2(int32x4_t a) { return vshlq_n_s32(a, 2); }

// Coefficients as c 2^15, the same in the lanes of each section.
struct Coef2 {
    int32x2_t b0, b1, b2, a1, a2;
};
struct Coef4 {
    int32x4_t b0, b1, b2, a1, a2;
};

inline int32x2_t scaled(int16_t c) { return vdup_n_s32(static_cast<int32_t>(c) * 32768); }
inline Coef2 coef2(const int16_t* c) { return {scaled(c[0]), scaled(c[1]), scaled(c[2]), scaled(c[3]), scaled(c[4])}; }
// Section p's coefficients in the low half, section q's in the high one.
inline Coef4 coef4(const int16_t* p, const int16_t* q) {
    auto k = [&](int j) { return vcombine_s32(scaled(p[j]), scaled(q[j])); };
    return {k(0), k(1), k(2), k(3), k(4)};
}

// w0 = 4 (x + R16(a2' w2) + R16(a1' w1)), y = R16(b1 w1) + R16(b2 w2) + R16(b0 w0).
template <typename C, typename V>
inline V section(const C& c, V& w1, V& w2, V x) {
    const V w0 = shl2(add(add(x, r16(c.a2, w2)), r16(c.a1, w1)));
    const V y = add(add(r16(c.b1, w1), r16(c.b2, w2)), r16(c.b0, w0));
    w2 = w1;
    w1 = w0;
    return y;
}

inline int32x2_t samples(const short* pair) { return NeonOps::input(pair); }

}  // namespace

void bandFilterNeon(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t* sum) {
    if (n < 4) {
        VectorBands<NeonOps>::run(coef, state, scratch, in, n, sum);
        return;
    }
    const Coef2 c1 = coef2(coef), c2 = coef2(coef + 5), c3 = coef2(coef + 10);
    const Coef4 c21 = coef4(coef + 5, coef);
    // The state block is (w1, w2) per microphone and section: the
    // de-interleaving loads give each section's w1 and w2 lanes.
    const int32x4x2_t s12 = vld2q_s32(state);
    const int32x2x2_t s3 = vld2_s32(state + 8);
    int32x2_t w1s1 = vget_low_s32(s12.val[0]), w2s1 = vget_low_s32(s12.val[1]);
    int32x2_t w1s3 = s3.val[0], w2s3 = s3.val[1];
    int32x2_t acc = vld1_s32(sum);

    // Filling: section 1 alone on samples 0 and 1. The 128-bit register
    // holds section 2 in its low half and section 1 in its high one; yA and
    // yB the outputs of the two samples before (section 1's in the high
    // halves).
    const int32x2_t y0 = section(c1, w1s1, w2s1, samples(in[0]));
    const int32x2_t y1 = section(c1, w1s1, w2s1, samples(in[1]));
    int32x4_t yA = vcombine_s32(y0, y0), yB = vcombine_s32(y1, y1);
    int32x4_t w1 = vcombine_s32(vget_high_s32(s12.val[0]), w1s1);
    int32x4_t w2 = vcombine_s32(vget_high_s32(s12.val[1]), w2s1);
    // Sample t: section 1 on t, sections 2 and 3 on t - 2, from in (section
    // 1's output for t - 2, then sample t); the result holds section 2's
    // output for t - 2 (low half) and section 1's for t (high half).
    auto step = [&](int t, int32x4_t in) {
        const int32x4_t y = section(c21, w1, w2, in);
        const int32x2_t y2 = vget_low_s32(y);
        vst1_s32(scratch[t - 2], y2);
        acc = vadd_s32(acc, vabs_s32(section(c3, w1s3, w2s3, y2)));
        return y;
    };
    // Two samples per pass (one load and widening for both, x = samples t
    // and t + 1), so that the state moves become renamings. The high half
    // of the output two samples back and the sample form the input in one
    // instruction: vext for the low half of x, a 64-bit zip (A64) for its
    // high half.
    int t = 2;
    for (; t + 2 <= n; t += 2) {
        const int32x4_t x = vmovl_s16(vld1_s16(in[t]));
        yA = step(t, vextq_s32(yA, x, 2));
#if defined(__aarch64__)
        yB = step(t + 1, vreinterpretq_s32_s64(vzip2q_s64(vreinterpretq_s64_s32(yB), vreinterpretq_s64_s32(x))));
#else
        yB = step(t + 1, vcombine_s32(vget_high_s32(yB), vget_high_s32(x)));
#endif
    }
    if (t < n) {
        const int32x4_t last = step(t, vcombine_s32(vget_high_s32(yA), samples(in[t])));
        yA = yB;
        yB = last;
    }
    w1s1 = vget_high_s32(w1);
    w2s1 = vget_high_s32(w2);
    int32x2_t w1s2 = vget_low_s32(w1), w2s2 = vget_low_s32(w2);
    // Draining: sections 2 and 3 on samples n - 2 and n - 1.
    const int32x2_t tail[2] = {vget_high_s32(yA), vget_high_s32(yB)};
    for (int j = 0; j < 2; ++j) {
        const int32x2_t y2 = section(c2, w1s2, w2s2, tail[j]);
        vst1_s32(scratch[n - 2 + j], y2);
        acc = vadd_s32(acc, vabs_s32(section(c3, w1s3, w2s3, y2)));
    }
    vst1_s32(sum, acc);
    int32x4x2_t out12;
    out12.val[0] = vcombine_s32(w1s1, w1s2);
    out12.val[1] = vcombine_s32(w2s1, w2s2);
    vst2q_s32(state, out12);
    int32x2x2_t out3;
    out3.val[0] = w1s3;
    out3.val[1] = w2s3;
    vst2_s32(state + 8, out3);
}

}  // namespace windnr
}  // namespace tavro
