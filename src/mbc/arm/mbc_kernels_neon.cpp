// NEON kernels of the compressor: the windowing and the per-bin gains.

#include "common/isa_guard.h"

#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {

// 32 x 32 -> 64-bit products (vmull), an arithmetic shift right by s
// (vshl by -s) and the low 32 bits (vmovn).
int32_t windowLNeon(int32_t *x, const int16_t *w, int32_t n, int32_t s) {
    const int64x2_t shift = vdupq_n_s64(-static_cast<int64_t>(s));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32x4_t xv = vld1q_s32(x + i);
        const int32x4_t wv = vmovl_s16(vld1_s16(w + i));
        const int64x2_t p0 = vshlq_s64(vmull_s32(vget_low_s32(xv), vget_low_s32(wv)), shift);
        const int64x2_t p1 = vshlq_s64(vmull_s32(vget_high_s32(xv), vget_high_s32(wv)), shift);
        vst1q_s32(x + i, vcombine_s32(vmovn_s64(p0), vmovn_s64(p1)));
    }
    return i;
}

#if defined(__aarch64__)
namespace {

// The noise-suppression targets in lanes, where A64 has double-precision
// lanes (A32 NEON has none: there the scalar products run). Eight bins at
// a time: the rule index min(m, 9) of the magnitude as unsigned (a negative
// one becomes 9) and one byte table lookup (tbl) giving, per bin, the
// negated shift of a rule that shifts (0 .. -127) or +64 for one that
// scales; the shifted gain by an arithmetic shift by that byte; where a
// rule of the eight scales (a byte above zero), the scaled gains as the
// scalar code forms them: the gain converted to double (exact), one IEEE
// multiply by the rule's factor, rounded to nearest, truncated toward zero
// (fcvtzs) and taken to its low 16 bits, chosen for the bins whose rule
// scales. Bin 0 is formed too and then given its smoothed gain. A level
// with a shift outside 0 .. 127 takes the scalar code.
// The scaled gains of eight bins (kept out of line: the steps without a
// scaling rule then form none of it).
__attribute__((noinline)) int16x8_t scaledGains(int16x8_t g, uint16x8_t idx, const double *factor) {
    const int32x4_t g32[2] = {vmovl_s16(vget_low_s16(g)), vmovl_high_s16(g)};
    int32x4_t products[2];
    for (int h = 0; h < 2; ++h) {
        int64x2_t p[2];
        for (int q = 0; q < 2; ++q) {
            const int64x2_t g64 = q == 0 ? vmovl_s32(vget_low_s32(g32[h])) : vmovl_high_s32(g32[h]);
            const int lane = 4 * h + 2 * q;
            const float64x2_t f = vcombine_f64(vld1_f64(factor + idx[lane]), vld1_f64(factor + idx[lane + 1]));
            p[q] = vcvtq_s64_f64(vmulq_f64(vcvtq_f64_s64(g64), f));
        }
        products[h] = vcombine_s32(vmovn_s64(p[0]), vmovn_s64(p[1]));
    }
    return vcombine_s16(vmovn_s32(products[0]), vmovn_s32(products[1]));
}

void suppressionTargetsA64(const MbcParam *state, const MbcChannel &c0, int16_t *target) {
    constexpr int kHop = TAVROREC_MBC_HOP_SIZE;
    const SuppressionRule *r = suppressionRules(state->nsLevel);
    int8_t bytes[16] = {};
    double factor[10];
    bool shifts = true;
    for (int i = 0; i < 10; ++i) {
        if (r[i].scaled) {
            bytes[i] = 64;
        } else if (r[i].shift >= 0 && r[i].shift <= 127) {
            bytes[i] = static_cast<int8_t>(-r[i].shift);
        } else {
            shifts = false;
        }
        factor[i] = r[i].factor;
    }
    if (!shifts) {
        suppressionTargets(state, c0, target);
        return;
    }
    const int8x16_t table = vld1q_s8(bytes);
    for (int k = 0; k < kHop; k += 8) {
        const uint16x8_t idx = vminq_u16(vreinterpretq_u16_s16(vld1q_s16(c0.magnitude + k)), vdupq_n_u16(9));
        const int8x8_t rule = vqtbl1_s8(table, vmovn_u16(idx));
        const int16x8_t g = vld1q_s16(c0.gainCurve + k);
        const int16x8_t shifted = vshlq_s16(g, vmovl_s8(rule));
        if (vmaxv_s8(rule) <= 0) {
            vst1q_s16(target + k, shifted);
            continue;
        }
        const uint16x8_t scaled = vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vcgtz_s8(rule))));
        const int16x8_t scaledGain = scaledGains(g, idx, factor);
        vst1q_s16(target + k, vbslq_s16(scaled, scaledGain, shifted));
    }
    target[0] = c0.smoothGain[0];
}

}  // namespace
#else
namespace {

// The noise-suppression targets on A32, which has no double-precision
// lanes: eight bins at a time, the rule index min(m, 9) of the magnitude
// as unsigned (a negative one becomes 9) and one byte table lookup (vtbl)
// giving, per bin, the negated shift of a rule that shifts (0 .. -127) or
// +64 for one that scales; the shifted gains by an arithmetic shift by
// that byte; where a rule of the eight scales (a byte above zero), its
// bins take the scalar code's product (the gain converted to double, one
// IEEE multiply by the factor, truncated and taken to its low 16 bits),
// over the shifted value the byte +64 gave. Bin 0 is formed too and then
// given its smoothed gain. A level whose every rule scales, or with a
// shift outside 0 .. 127, takes the scalar code.
void suppressionTargetsA32(const MbcParam *state, const MbcChannel &c0, int16_t *target) {
    constexpr int kHop = TAVROREC_MBC_HOP_SIZE;
    const SuppressionRule *r = suppressionRules(state->nsLevel);
    int8_t bytes[16] = {};
    int scaledRules = 0;
    bool shifts = true;
    for (int i = 0; i < 10; ++i) {
        if (r[i].scaled) {
            bytes[i] = 64;
            ++scaledRules;
        } else if (r[i].shift >= 0 && r[i].shift <= 127) {
            bytes[i] = static_cast<int8_t>(-r[i].shift);
        } else {
            shifts = false;
        }
    }
    if (scaledRules == 10 || !shifts) {
        suppressionTargets(state, c0, target);
        return;
    }
    // The table as the two halves of one q register (in order, as vtbl
    // wants them: left to the compiler, the pair is copied every step), and
    // the eight comparison bytes read by one vmov into two core registers.
    const int8x16_t table = vld1q_s8(bytes);
    for (int k = 0; k < kHop; k += 8) {
        const uint16x8_t idx = vminq_u16(vreinterpretq_u16_s16(vld1q_s16(c0.magnitude + k)), vdupq_n_u16(9));
        const uint8x8_t idx8 = vmovn_u16(idx);
        int8x8_t rule;
        asm("vtbl.8 %P0, {%e1, %f1}, %P2" : "=w"(rule) : "w"(table), "w"(idx8));
        vst1q_s16(target + k, vshlq_s16(vld1q_s16(c0.gainCurve + k), vmovl_s8(rule)));
        uint32_t lo, hi;
        asm("vmov %0, %1, %P2" : "=r"(lo), "=r"(hi) : "w"(vcgt_s8(rule, vdup_n_s8(0))));
        if ((lo | hi) == 0) continue;
        for (int j = k; j < k + 8; ++j) {
            const int32_t m = c0.magnitude[j];
            const SuppressionRule &sr = r[m >= 0 && m <= 8 ? m : 9];
            if (sr.scaled) {
                target[j] = static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(c0.gainCurve[j]) * sr.factor));
            }
        }
    }
    target[0] = c0.smoothGain[0];
}

}  // namespace
#endif

// As binCompSse2: linked magnitudes with vmax, the smoothing in 16-bit
// lanes with lo16((d coef) >> 15) from the widened product (vmull, then a
// narrowing shift that keeps the low 16 bits).
void binCompNeon(MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    constexpr int kHop = TAVROREC_MBC_HOP_SIZE;
    MbcChannel &c0 = channels[0];
    for (int32_t c = 1; c < numChannels; ++c) {
        const int16_t *m = channels[c].magnitude;
#if defined(__aarch64__)
        for (int k = 0; k < kHop; k += 16) {
            const int16x8x2_t a = vld1q_s16_x2(c0.magnitude + k), b = vld1q_s16_x2(m + k);
            vst1q_s16_x2(c0.magnitude + k, {{vmaxq_s16(a.val[0], b.val[0]), vmaxq_s16(a.val[1], b.val[1])}});
        }
#else
        // Sixteen bins a step: one vld1 / vst1 of a register pair each (%h),
        // the pointers stepped by post-increment.
        int16_t *p = c0.magnitude;
        for (int k = 0; k < kHop; k += 16) {
            int16x8x2_t a, b;
            asm volatile("vld1.16 %h0, [%1]" : "=w"(a) : "r"(p) : "memory");
            asm volatile("vld1.16 %h0, [%1]!" : "=w"(b), "+r"(m) : : "memory");
            const int16x8x2_t o = {{vmaxq_s16(a.val[0], b.val[0]), vmaxq_s16(a.val[1], b.val[1])}};
            asm volatile("vst1.16 %h1, [%0]!" : "+r"(p) : "w"(o) : "memory");
        }
        m -= kHop;
#endif
        if (m[kHop] > c0.magnitude[kHop]) c0.magnitude[kHop] = m[kHop];
    }
    int16_t target[kHop];
#if defined(__aarch64__)
    suppressionTargetsA64(state, c0, target);
#else
    suppressionTargetsA32(state, c0, target);
#endif
    const int16_t keep = c0.binGain[0];
    for (int k = 0; k < kHop; k += 8) {
        const int16x8_t prev = vld1q_s16(c0.smoothGain + k);
        const int16x8_t d = vsubq_s16(vld1q_s16(target + k), prev);
        const uint16x8_t rise = vcgtq_s16(d, vdupq_n_s16(0));
        const int16x8_t coef = vbslq_s16(rise, vld1q_s16(riseCoef + k), vld1q_s16(fallCoef + k));
        const int32x4_t p0 = vmull_s16(vget_low_s16(d), vget_low_s16(coef));
        const int32x4_t p1 = vmull_s16(vget_high_s16(d), vget_high_s16(coef));
        const int16x8_t step = vcombine_s16(vshrn_n_s32(p0, 15), vshrn_n_s32(p1, 15));
        const int16x8_t next = vaddq_s16(prev, step);
        vst1q_s16(c0.smoothGain + k, next);
        vst1q_s16(c0.binGain + k, next);
    }
    c0.binGain[0] = keep;
    mirrorAndLink(channels, numChannels);
}

namespace {

constexpr int kHop = TAVROREC_MBC_HOP_SIZE;

// (x * w) >> 15 of eight 16-bit pairs: one vqdmulh, floor(2 x w / 2^16),
// which saturates only for x = w = -32768; the window has no -32768 (its
// values are 16 .. 32767, checked by the compressor's tests), and with
// w > -32768 the product shifted fits 16 bits, so the 16-bit result is the
// exact value.
inline int16x8_t windowed16(int16x8_t x, int16x8_t w) { return vqdmulhq_s16(x, w); }

// Loads and stores that step their pointer past the vector. On A32, whose
// vector loads and stores take no offsets, they are vld1 / vst1 with
// post-increment, which an intrinsic cannot ask for (left to the compiler,
// the second half's pointers each take an address computation per step).
#if defined(__aarch64__)
inline int16x8_t take16(const int16_t *&p) {
    const int16x8_t v = vld1q_s16(p);
    p += 8;
    return v;
}
inline void put16(int16_t *&p, int16x8_t v) {
    vst1q_s16(p, v);
    p += 8;
}
// The windowed values widened to 32 bits.
inline void put32(int32_t *&p, int16x8_t v) {
    vst1q_s32(p, vmovl_s16(vget_low_s16(v)));
    vst1q_s32(p + 4, vmovl_high_s16(v));
    p += 8;
}
#else
inline int16x8_t take16(const int16_t *&p) {
    int16x8_t v;
    asm("vld1.16 {%e0-%f0}, [%1]!" : "=w"(v), "+r"(p) : "m"(*reinterpret_cast<const int16_t(*)[8]>(p)));
    return v;
}
inline void put16(int16_t *&p, int16x8_t v) {
    asm("vst1.16 {%e2-%f2}, [%0]!" : "+r"(p), "=m"(*reinterpret_cast<int16_t(*)[8]>(p)) : "w"(v));
}
inline void put32(int32_t *&p, int16x8_t v) {
    const int32x4_t lo = vmovl_s16(vget_low_s16(v));
    const int32x4_t hi = vmovl_s16(vget_high_s16(v));
    asm("vst1.32 {%e2-%f2}, [%0]!\n\t"
        "vst1.32 {%e3-%f3}, [%0]!"
        : "+r"(p), "=m"(*reinterpret_cast<int32_t(*)[8]>(p))
        : "w"(lo), "w"(hi));
}
#endif

// Eight samples of channel c from pairs (nc = 2) or from a mono hop; the
// loads stay within the hop.
inline int16x8_t channelOf(const int16_t *hop, int32_t i, int32_t c, int32_t nc) {
    if (nc == 1) return vld1q_s16(hop + i);
    const int16x8x2_t v = vld2q_s16(hop + 2 * i);
    return c == 0 ? v.val[0] : v.val[1];
}

void analysisNeon(int16_t *history, const int16_t *hop, int32_t c, int32_t nc, int32_t *specRe) {
    const int16_t *w0 = mbcWindow, *w1 = mbcWindow + kHop;
    int32_t *o0 = specRe, *o1 = specRe + kHop;
    int16_t *h = history;
    for (int32_t i = 0; i < kHop; i += 8) {
        put32(o0, windowed16(vld1q_s16(h), take16(w0)));
        const int16x8_t x = channelOf(hop, i, c, nc);
        put16(h, x);
        put32(o1, windowed16(x, take16(w1)));
    }
}

// The inverse transform clamped specRe to 16 bits, so its low halves are
// the values: one vld2 of eight words as halves (little-endian lanes: the
// low halves are the even ones). The windowed values fit 16 bits, so the
// saturated 32-bit sum with the tail narrowed is the saturating 16-bit sum,
// and the tail kept is the windowed value itself.
inline int16x8_t narrowed(const int32_t *&p) {
    const int16x8_t v = vld2q_s16(reinterpret_cast<const int16_t *>(p)).val[0];
    p += 8;
    return v;
}

void synthesisNeon(int32_t *specRe, int16_t *olaTail, int16_t *hop, int32_t c, int32_t nc) {
    const int16_t *w = mbcWindow;
    const int32_t *in = specRe;
    int32_t *o = specRe;
    const int16_t *t = olaTail;
    for (int32_t i = 0; i < kHop; i += 8) {
        const int16x8_t p = windowed16(narrowed(in), take16(w));
        put32(o, p);
        const int16x8_t out = vqaddq_s16(p, take16(t));
        if (nc == 1) {
            vst1q_s16(hop + i, out);
        } else {
            // The other channel's samples are stored back as they were.
            int16x8x2_t v = vld2q_s16(hop + 2 * i);
            if (c == 0) {
                v.val[0] = out;
            } else {
                v.val[1] = out;
            }
            vst2q_s16(hop + 2 * i, v);
        }
    }
    int16_t *tail = olaTail;
    for (int32_t i = 0; i < kHop; i += 8) {
        const int16x8_t p = windowed16(narrowed(in), take16(w));
        put32(o, p);
        put16(tail, p);
    }
}

}  // namespace

// Outside the unnamed namespace so that the compressor's tests can check it
// on its own over the whole spectrum range.
void gainsNeon(int32_t *re, int32_t *im, const int16_t *gain);

// With |x| <= 2^27, 4x fits 32 bits and vqdmulh(4x, w 2^16) =
// floor(2 4x w 2^16 / 2^32) = floor(x w / 2^13), never saturating: the
// low 32 bits of the 64-bit product shifted by 13. On A64 sixteen bins per
// step (multi-register loads and stores, offset addressing); A32, whose vector loads
// and stores take no offsets, steps eight bins with its pointers.
void gainsNeon(int32_t *re, int32_t *im, const int16_t *gain) {
#if defined(__aarch64__)
    // Each part's sixteen words by one ld1 and one st1 of four registers.
    const auto apply = [](int32_t *p, const int32x4_t (&w)[4]) {
        int32x4x4_t v = vld1q_s32_x4(p);
        v.val[0] = vqdmulhq_s32(vshlq_n_s32(v.val[0], 2), w[0]);
        v.val[1] = vqdmulhq_s32(vshlq_n_s32(v.val[1], 2), w[1]);
        v.val[2] = vqdmulhq_s32(vshlq_n_s32(v.val[2], 2), w[2]);
        v.val[3] = vqdmulhq_s32(vshlq_n_s32(v.val[3], 2), w[3]);
        vst1q_s32_x4(p, v);
    };
    for (int32_t i = 0; i < 2 * kHop; i += 16) {
        const int16x8x2_t g = vld1q_s16_x2(gain + i);
        const int32x4_t w[4] = {vshll_n_s16(vget_low_s16(g.val[0]), 16), vshll_high_n_s16(g.val[0], 16),
                                vshll_n_s16(vget_low_s16(g.val[1]), 16), vshll_high_n_s16(g.val[1], 16)};
        apply(re + i, w);
        apply(im + i, w);
    }
#else
    // Eight bins per step, each part's eight words by one vld1 and one vst1
    // of a register pair (%h: the four d registers of the pair), the store
    // stepping the pointer.
    const auto apply = [](int32_t *&p, int32x4_t lo, int32x4_t hi) {
        int32x4x2_t v;
        asm volatile("vld1.32 %h0, [%1]" : "=w"(v) : "r"(p) : "memory");
        v.val[0] = vqdmulhq_s32(vshlq_n_s32(v.val[0], 2), lo);
        v.val[1] = vqdmulhq_s32(vshlq_n_s32(v.val[1], 2), hi);
        asm volatile("vst1.32 %h1, [%0]!" : "+r"(p) : "w"(v) : "memory");
    };
    const int16_t *g = gain;
    int32_t *r = re, *q = im;
    while (g != gain + 2 * kHop) {
        const int16x8_t w = take16(g);
        const int32x4_t lo = vshll_n_s16(vget_low_s16(w), 16);
        const int32x4_t hi = vshll_n_s16(vget_high_s16(w), 16);
        apply(r, lo, hi);
        apply(q, lo, hi);
    }
#endif
}

namespace {

const HopKernels kNeonHop = {analysisNeon, synthesisNeon, gainsNeon};

}  // namespace

void exeCoreNeon(MbcParam *state, int32_t frameLen, int16_t *block) { exeCoreWith(kNeonHop, state, frameLen, block); }

}  // namespace mbc
}  // namespace tavro
