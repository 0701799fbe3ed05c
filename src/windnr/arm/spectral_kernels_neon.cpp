// Per-bin loops of the spectral suppression on ARM NEON (both ABIs), four
// bins per step: the shared loops, and for the channel gains a form of its
// own where the hop's probability and strength let narrower products give
// the same words (channelGainsHop). A product of two 32-bit values is
// vmull_s32's 64-bit one; a shifted product keeps its low 32 bits (vshrn),
// R16 is vrshrn by 16; a shift by a per-bin count is vshl by a signed count
// (left for positive, arithmetic right for negative); the bit length is
// 32 - clz.

#include "common/isa_guard.h"

#include <utility>

#include "windnr/spectral_kernels_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct NeonOps {
    using V = int32x4_t;

    static V load(const int32_t* p) { return vld1q_s32(p); }
    static void store(int32_t* p, V v) { vst1q_s32(p, v); }
    static V dup(int32_t v) { return vdupq_n_s32(v); }
    static V add(V a, V b) { return vaddq_s32(a, b); }
    static V sub(V a, V b) { return vsubq_s32(a, b); }
    static V max(V a, V b) { return vmaxq_s32(a, b); }
    static V min(V a, V b) { return vminq_s32(a, b); }
    static V abs(V a) { return vabsq_s32(a); }  // vabs wraps, vqabs would saturate
    static V mullo(V a, V b) { return vmulq_s32(a, b); }
    static V shr1(V a) { return vshrq_n_s32(a, 1); }
    static V shr15(V a) { return vshrq_n_s32(a, 15); }
    static V shr11(V a) { return vshrq_n_s32(a, 11); }

    template <int S>
    static V mulShr(V a, V b) {
        return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), S),
                            vshrn_n_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)), S));
    }
    static V roundQ16(V a, V b) {
        return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 16),
                            vrshrn_n_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)), 16));
    }
    template <bool Minus>
    static V dot11(V a, V b, V c, V d) {
        int64x2_t lo = vmull_s32(vget_low_s32(a), vget_low_s32(b));
        int64x2_t hi = vmull_s32(vget_high_s32(a), vget_high_s32(b));
        if (Minus) {
            lo = vmlsl_s32(lo, vget_low_s32(c), vget_low_s32(d));
            hi = vmlsl_s32(hi, vget_high_s32(c), vget_high_s32(d));
        } else {
            lo = vmlal_s32(lo, vget_low_s32(c), vget_low_s32(d));
            hi = vmlal_s32(hi, vget_high_s32(c), vget_high_s32(d));
        }
        return vcombine_s32(vshrn_n_s64(lo, 11), vshrn_n_s64(hi, 11));
    }
    static V shiftBy(V a, V e) { return vshlq_s32(a, vnegq_s32(e)); }
    static V bitLength(V p) {
        return vsubq_s32(dup(32), vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(p))));
    }
    static V gt(V a, V b) { return vreinterpretq_s32_u32(vcgtq_s32(a, b)); }
    static V select(V mask, V a, V b) { return vbslq_s32(vreinterpretq_u32_s32(mask), a, b); }
    static V clear(V mask, V a) { return vbicq_s32(a, mask); }
    static V eq(V a, V b) { return vreinterpretq_s32_u32(vceqq_s32(a, b)); }
    static V band(V a, V b) { return vandq_s32(a, b); }
    static V bor(V a, V b) { return vorrq_s32(a, b); }
    static V bxor(V a, V b) { return veorq_s32(a, b); }
    static int32_t sumLanes(V v) {
        int32x2_t t = vpadd_s32(vget_low_s32(v), vget_high_s32(v));
        t = vpadd_s32(t, t);
        return vget_lane_s32(t, 0);
    }
    static int32_t maxLane(V v) {
        int32x2_t t = vpmax_s32(vget_low_s32(v), vget_high_s32(v));
        t = vpmax_s32(t, t);
        return vget_lane_s32(t, 0);
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const int32x4x2_t v = vld2q_s32(&c[0].re);
        re = v.val[0];
        im = v.val[1];
    }
    static void join(ComplexInt* c, V re, V im) {
        int32x4x2_t v;
        v.val[0] = re;
        v.val[1] = im;
        vst2q_s32(&c[0].re, v);
    }
};

using S = VectorSuppression<NeonOps>;

}  // namespace

namespace {

// One vectoring iteration I on four bins: with s = +1 where y >= 0 and -1
// where y < 0 (the sign mask ORed with 1), x += s (y >> I), y -= s (x >> I)
// and acc -= s atan(2^-I); the products by +-1 are the wrapping sums and
// differences of the portable form.
// The iterations' angles in pairs, read as d registers for the by-lane
// products (the last pair padded).
alignas(8) constexpr int32_t kAtanPairs[kAtanSteps + 1] = {
    kAtanQ13[0], kAtanQ13[1], kAtanQ13[2],  kAtanQ13[3],  kAtanQ13[4],  kAtanQ13[5],  kAtanQ13[6],
    kAtanQ13[7], kAtanQ13[8], kAtanQ13[9], kAtanQ13[10], kAtanQ13[11], kAtanQ13[12], 0};

template <int I>
inline void vectoringStep(int32x4_t& x, int32x4_t& y, int32x4_t& acc, const int32x2_t* angles) {
    int32x4_t xs = x, ys = y;
    if constexpr (I > 0) {
        xs = vshrq_n_s32(x, I);
        ys = vshrq_n_s32(y, I);
    }
    const int32x4_t s = vorrq_s32(vshrq_n_s32(y, 31), vdupq_n_s32(1));
    x = vmlaq_s32(x, ys, s);
    y = vmlsq_s32(y, xs, s);
#if defined(__aarch64__)
    // 32 registers hold every angle broadcast.
    static_cast<void>(angles);
    acc = vmlsq_n_s32(acc, s, kAtanQ13[I]);
#else
    acc = vmlsq_lane_s32(acc, s, angles[I / 2], I % 2);
#endif
}

template <int... I>
inline void vectoringSteps(int32x4_t& x, int32x4_t& y, int32x4_t& acc, const int32x2_t* angles,
                           std::integer_sequence<int, I...>) {
    (vectoringStep<I>(x, y, acc, angles), ...);
}

// The phase of four bins (x, y), Q13 radians; 0 for (0, 0): the vectoring
// of the portable form, every lane taking both sides of each decision.
inline int32x4_t phase4(int32x4_t x, int32x4_t y, const int32x2_t* angles) {
    const int32x4_t zero = vdupq_n_s32(0);
    const uint32x4_t origin = vandq_u32(vceqq_s32(x, zero), vceqq_s32(y, zero));
    const uint32x4_t xNeg = vcltq_s32(x, zero), yPos = vcgtq_s32(y, zero);
    // x < 0: a quarter turn, clockwise for y > 0, else anticlockwise.
    const uint32x4_t turnA = vandq_u32(xNeg, yPos), turnB = vbicq_u32(xNeg, yPos);
    int32x4_t vx = vbslq_s32(turnA, y, vbslq_s32(turnB, vnegq_s32(y), x));
    int32x4_t vy = vbslq_s32(turnA, vnegq_s32(x), vbslq_s32(turnB, x, y));
    int32x4_t acc = vbslq_s32(turnA, vdupq_n_s32(-kHalfPiQ13), vandq_s32(vreinterpretq_s32_u32(turnB),
                                                                       vdupq_n_s32(kHalfPiQ13)));
    vectoringSteps(vx, vy, acc, angles, std::make_integer_sequence<int, kAtanSteps>());
    return vbicq_s32(vnegq_s32(acc), vreinterpretq_s32_u32(origin));
}

// The phase change of four bins from k, folded into -pi..pi, with the
// previous phases replaced where fresh is set (all ones), and the squared
// changes >> 13 of the fresh significant bins added to sums and their count
// (subtracting the all-ones mask adds one per bin) to counts.
TAVRO_INLINE void phaseStep(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                      int32x4_t thr, uint32x4_t fresh, const int32x2_t* angles, int32x4_t& sums,
                      int32x4_t& counts) {
    const int32x4x2_t c = vld2q_s32(&crs[0].re);
    const int32x4_t a = phase4(c.val[0], c.val[1], angles);
    const int32x4_t old = vld1q_s32(prevPhase);
    vst1q_s32(prevPhase, vbslq_s32(fresh, a, old));
    int32x4_t d = vsubq_s32(a, old);
    // Into -pi..pi: the two corrections exclude each other.
    const int32x4_t twoPi = vdupq_n_s32(kTwoPiQ13);
    d = vsubq_s32(d, vandq_s32(vreinterpretq_s32_u32(vcgtq_s32(d, vdupq_n_s32(kPiQ13))), twoPi));
    d = vaddq_s32(d, vandq_s32(vreinterpretq_s32_u32(vcltq_s32(d, vdupq_n_s32(-kPiQ13))), twoPi));
    const uint32x4_t counted =
        vandq_u32(fresh, vorrq_u32(vcgtq_s32(vld1q_s32(powL), thr), vcgtq_s32(vld1q_s32(powR), thr)));
    sums = vaddq_s32(sums, vandq_s32(vshrq_n_s32(vmulq_s32(d, d), 13), vreinterpretq_s32_u32(counted)));
    counts = vsubq_s32(counts, vreinterpretq_s32_u32(counted));
}

inline int32_t sumLanes(int32x4_t v) {
#if defined(__aarch64__)
    return vaddvq_s32(v);
#else
    int32x2_t t = vpadd_s32(vget_low_s32(v), vget_high_s32(v));
    t = vpadd_s32(t, t);
    return vget_lane_s32(t, 0);
#endif
}

}  // namespace

// Four bins per step; the bins past the last whole step come from a step
// ending at the last bin, whose earlier lanes (done already) change nothing.
void phaseChangesNeon(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                      int32_t threshold, int bins, int32_t* sum, int32_t* significant) {
    if (bins < 4) {
        phaseChangesPortable(crs, prevPhase, powL, powR, threshold, bins, sum, significant);
        return;
    }
    const int32x4_t thr = vdupq_n_s32(threshold);
    int32x4_t sums = vdupq_n_s32(0), counts = vdupq_n_s32(0);
    const uint32x4_t all = vdupq_n_u32(~0u);
    int32x2_t angles[(kAtanSteps + 1) / 2];
    for (int i = 0; i < (kAtanSteps + 1) / 2; ++i) angles[i] = vld1_s32(kAtanPairs + 2 * i);
    int k = 0;
    for (; k + 4 <= bins; k += 4) phaseStep(crs + k, prevPhase + k, powL + k, powR + k, thr, all, angles, sums, counts);
    if (k < bins) {
        const int base = bins - 4;
        static const int32_t lane[4] = {0, 1, 2, 3};
        const uint32x4_t fresh = vcgeq_s32(vld1q_s32(lane), vdupq_n_s32(k - base));
        phaseStep(crs + base, prevPhase + base, powL + base, powR + base, thr, fresh, angles, sums, counts);
    }
    // Wrapping, in unsigned arithmetic.
    *sum = static_cast<int32_t>(static_cast<uint32_t>(*sum) + static_cast<uint32_t>(sumLanes(sums)));
    *significant += sumLanes(counts);
}

int32_t spectraNeon(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                    ComplexInt* crs, int bins, int32_t peak) {
    return S::spectra(left, right, powL, powR, crs, bins, peak);
}

namespace {

// The channel gains in the form the hop uses (wind probability P in
// -2047..2048, strength 0..32768, four bins or more), where narrower
// products give the same words as the shared loops' 64-bit ones:
//   - (2a w + 2^15) >> 16 for a weight 0 <= w < 2^16 is vqrdmulh(2a, w 2^15)
//     (the result is the exact quotient, within 32 bits; w 2^15 is never
//     -2^31, so it never saturates);
//   - (a P) >> 11 for |P| < 2^11 is vqdmulh(a, P 2^20) (exact, no
//     saturation as P 2^20 > -2^31); for P = 2048, d + (p - d) wraps back
//     to p;
//   - the amount is clamped to 0..2048, so at such a strength the curve's x
//     lies in 0..2048 and 2x times any slope fits in 32 bits: the rounded
//     Q16 product is vmul then a rounding shift (vrsra adds the offset);
//   - the curve's gain lies in 2..2048: (x g) >> 11 is vqdmulh(x, g 2^20)
//     for g < 2048, and x itself for g = 2048.
constexpr int32_t kDeltaSlope[3] = {kCurveSegmentQ15[1][0] - kCurveSegmentQ15[0][0],
                                    kCurveSegmentQ15[2][0] - kCurveSegmentQ15[1][0],
                                    kCurveSegmentQ15[3][0] - kCurveSegmentQ15[2][0]};
constexpr int32_t kDeltaOffset[3] = {(kCurveSegmentQ15[1][1] >> 4) - (kCurveSegmentQ15[0][1] >> 4),
                                     (kCurveSegmentQ15[2][1] >> 4) - (kCurveSegmentQ15[1][1] >> 4),
                                     (kCurveSegmentQ15[3][1] >> 4) - (kCurveSegmentQ15[2][1] >> 4)};
static_assert(kMagMax >= 0 && kMagMax < 65536 && kMagMin >= 0 && kMagMin < 65536, "weights below 2^16");
static_assert(kCurveThresholdQ15[0] < kCurveThresholdQ15[1] && kCurveThresholdQ15[1] < kCurveThresholdQ15[2],
              "rising thresholds: a bin above one threshold is above the lower ones");

// The curve as the portable form evaluates it, at every x of 0..2048: every
// 2x times slope fits in 32 bits and every gain lies in the floor..2048.
constexpr bool curveFitsNarrowProducts() {
    for (int32_t x = 0; x <= kQ11One; ++x) {
        int seg = 0;
        for (int i = 0; i < 3; ++i)
            if (x > (kCurveThresholdQ15[i] >> 4)) seg = i + 1;
        const int64_t product = static_cast<int64_t>(2 * x) * kCurveSegmentQ15[seg][0];
        if (product < INT32_MIN || product > INT32_MAX) return false;
        int64_t y = (kCurveSegmentQ15[seg][1] >> 4) + ((product + (1 << 15)) >> 16);
        if (y < kCurveFloor) y = kCurveFloor;
        if (y > kQ11One) return false;
    }
    return kCurveFloor > 0;
}
static_assert(curveFitsNarrowProducts(), "the curve's products and gains at strengths of 0..32768");

#if defined(__aarch64__)
// The four segments' slopes and offsets, one word per segment.
alignas(16) constexpr int32_t kSegmentSlopes[4] = {kCurveSegmentQ15[0][0], kCurveSegmentQ15[1][0],
                                                   kCurveSegmentQ15[2][0], kCurveSegmentQ15[3][0]};
alignas(16) constexpr int32_t kSegmentOffsets[4] = {kCurveSegmentQ15[0][1] >> 4, kCurveSegmentQ15[1][1] >> 4,
                                                    kCurveSegmentQ15[2][1] >> 4, kCurveSegmentQ15[3][1] >> 4};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's bytes 0..3 from its low end");
#endif

// |cross| ~ 0.96043 max + 0.39783 min of four bins.
inline int32x4_t magnitudes(const ComplexInt* crs, int32x2_t weights) {
    const int32x4x2_t c = vld2q_s32(&crs[0].re);
    const int32x4_t ar = vabsq_s32(c.val[0]), ai = vabsq_s32(c.val[1]);  // wrapping, as abs32w
    const int32x4_t u = vmaxq_s32(ar, ai), s = vminq_s32(ar, ai);
    return vaddq_s32(vqrdmulhq_lane_s32(vaddq_s32(u, u), weights, 0), vqrdmulhq_lane_s32(vaddq_s32(s, s), weights, 1));
}

// The amounts of four bins (the suppression before the curve) from their
// powers and their cross spectrum's magnitudes.
template <bool WholeP>
inline int32x4_t amountsOf(const int32_t* pow, int32x4_t mag, int32x2_t pRecip3) {
    const int32x4_t zero = vdupq_n_s32(0);
    const int32x4_t p = vld1q_s32(pow);
    const int32x4_t d = vmaxq_s32(vsubq_s32(p, mag), zero);
    const int32x4_t nz = WholeP ? vmaxq_s32(p, zero)
                                : vmaxq_s32(vaddq_s32(d, vqdmulhq_lane_s32(vsubq_s32(p, d), pRecip3, 0)), zero);
    // r ~ 2^26 / p as in the shared loops; the shift by -e = clz(p) - 20
    // normalises p to m in 2048..4095 and undoes it on t.
    const int32x4_t ne = vsubq_s32(vclzq_s32(p), vdupq_n_s32(20));
    const int32x4_t m = vshlq_s32(p, ne);
    const int32x4_t inner2 = vaddq_s32(vdupq_n_s32(kRecip2), vshrq_n_s32(vmulq_lane_s32(m, pRecip3, 1), 11));
    const int32x4_t inner1 = vaddq_s32(vdupq_n_s32(kRecip1), vshrq_n_s32(vmulq_s32(m, inner2), 11));
    const int32x4_t t = vaddq_s32(vdupq_n_s32(kRecip0), vshrq_n_s32(vmulq_s32(m, inner1), 11));
    const int32x4_t r = vshlq_s32(t, ne);
    const int32x4_t q = vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(nz), vget_low_s32(r)), 15),
                                     vshrn_n_s64(vmull_s32(vget_high_s32(nz), vget_high_s32(r)), 15));
    const int32x4_t g = vminq_s32(vmaxq_s32(q, zero), vdupq_n_s32(kQ11One));
    // Powers of 8 and below give no reciprocal: amount 0.
    return vbicq_s32(g, vreinterpretq_s32_u32(vcltq_s32(p, vdupq_n_s32(9))));
}

template <bool WholeP>
inline int32x4_t amounts(const int32_t* pow, const ComplexInt* crs, int32x2_t weights, int32x2_t pRecip3) {
    return amountsOf<WholeP>(pow, magnitudes(crs, weights), pRecip3);
}

// The gain curve at the strength for four amounts (returned), and the four
// bins of the spectrum (re, im) times the gain >> 11 (in place).
inline int32x4_t curveAndApply(int32x4_t amount, int32x4_t& re, int32x4_t& im, int32x4_t strength, int32x4_t t0, int32x4_t t1,
                               int32x4_t t2, int32x2_t deltas01, int32x2_t deltas23, int32x2_t deltas45) {
    const int32x4_t xs = vshrq_n_s32(vmulq_s32(amount, strength), 15);
#if defined(__aarch64__)
    // The segment is the number of thresholds below xs (they rise, so the
    // masks, all ones = -1, sum to minus it); one TBL per array picks each
    // lane's slope and offset from the four segments' words, at the byte
    // indices 4 seg + 0..3.
    static_cast<void>(deltas01);
    static_cast<void>(deltas23);
    static_cast<void>(deltas45);
    const int32x4_t below = vaddq_s32(vaddq_s32(vreinterpretq_s32_u32(vcgtq_s32(xs, t0)),
                                                vreinterpretq_s32_u32(vcgtq_s32(xs, t1))),
                                      vreinterpretq_s32_u32(vcgtq_s32(xs, t2)));
    const uint8x16_t index = vreinterpretq_u8_s32(
        vmlsq_s32(vdupq_n_s32(0x03020100), below, vdupq_n_s32(0x04040404)));
    const int32x4_t slope = vreinterpretq_s32_u8(vqtbl1q_u8(vreinterpretq_u8_s32(vld1q_s32(kSegmentSlopes)), index));
    const int32x4_t offset = vreinterpretq_s32_u8(vqtbl1q_u8(vreinterpretq_u8_s32(vld1q_s32(kSegmentOffsets)), index));
#else
    // Segment i > 0 where xs is above threshold i - 1: each mask (all ones,
    // -1) picks up the differences from segment i - 1 to i.
    int32x4_t slope = vdupq_n_s32(kCurveSegmentQ15[0][0]);
    int32x4_t offset = vdupq_n_s32(kCurveSegmentQ15[0][1] >> 4);
    const int32x4_t a0 = vreinterpretq_s32_u32(vcgtq_s32(xs, t0));
    slope = vmlsq_lane_s32(slope, a0, deltas01, 0);
    offset = vmlsq_lane_s32(offset, a0, deltas23, 1);
    const int32x4_t a1 = vreinterpretq_s32_u32(vcgtq_s32(xs, t1));
    slope = vmlsq_lane_s32(slope, a1, deltas01, 1);
    offset = vmlsq_lane_s32(offset, a1, deltas45, 0);
    const int32x4_t a2 = vreinterpretq_s32_u32(vcgtq_s32(xs, t2));
    slope = vmlsq_lane_s32(slope, a2, deltas23, 0);
    offset = vmlsq_lane_s32(offset, a2, deltas45, 1);
#endif
    const int32x4_t y =
        vmaxq_s32(vrsraq_n_s32(offset, vmulq_s32(vaddq_s32(xs, xs), slope), 16), vdupq_n_s32(kCurveFloor));
    const uint32x4_t whole = vceqq_s32(y, vdupq_n_s32(kQ11One));
    const int32x4_t yq = vshlq_n_s32(y, 20);
    re = vbslq_s32(whole, re, vqdmulhq_s32(re, yq));
    im = vbslq_s32(whole, im, vqdmulhq_s32(im, yq));
    return y;
}

inline void split(const ComplexInt* c, int32x4_t& re, int32x4_t& im) {
    const int32x4x2_t v = vld2q_s32(&c[0].re);
    re = v.val[0];
    im = v.val[1];
}
inline int32x4x2_t pairs(int32x4_t re, int32x4_t im) { return int32x4x2_t{{re, im}}; }

// Four bins back in place: two zips and plain stores (GCC 12 puts a pair of
// registers for vst2 on A32 through the stack).
inline void storeInterleaved(ComplexInt* c, int32x4_t re, int32x4_t im) {
#if defined(__aarch64__)
    vst1q_s32(&c[0].re, vzip1q_s32(re, im));
    vst1q_s32(&c[2].re, vzip2q_s32(re, im));
#else
    const int32x4x2_t z = vzipq_s32(re, im);
    vst1q_s32(&c[0].re, z.val[0]);
    vst1q_s32(&c[2].re, z.val[1]);
#endif
}

template <int Lane>
inline void storeLane(int32_t* gains, ComplexInt* x, int32x4_t g, int32x4_t re, int32x4_t im) {
    vst1q_lane_s32(gains + Lane, g, Lane);
    vst2q_lane_s32(&x[Lane].re, pairs(re, im), Lane);
}

// The curve at the strength over the amounts in gains[0..bins) (replaced
// by the gains) and the product of x by them, in place: the bins past the
// last whole step are stored lane by lane from the step that ends at the
// last bin.
void curveAndApplyAll(int32_t* gains, int32_t strength, ComplexInt* x, int bins) {
    const int whole = bins & ~3;
    const int base = bins - 4;
    const int32x4_t t0 = vdupq_n_s32(kCurveThresholdQ15[0] >> 4), t1 = vdupq_n_s32(kCurveThresholdQ15[1] >> 4),
                    t2 = vdupq_n_s32(kCurveThresholdQ15[2] >> 4);
    const int32_t deltas[6] = {kDeltaSlope[0], kDeltaSlope[1], kDeltaSlope[2],
                               kDeltaOffset[0], kDeltaOffset[1], kDeltaOffset[2]};
    const int32x2_t d01 = vld1_s32(deltas), d23 = vld1_s32(deltas + 2), d45 = vld1_s32(deltas + 4);
    const int32x4_t strengths = vdupq_n_s32(strength);
    for (int j = 0; j < whole; j += 4) {
        int32x4_t re, im;
        split(x + j, re, im);
        vst1q_s32(gains + j, curveAndApply(vld1q_s32(gains + j), re, im, strengths, t0, t1, t2, d01, d23, d45));
        storeInterleaved(x + j, re, im);
    }
    if (whole == bins) return;
    int32x4_t re, im;
    split(x + base, re, im);
    const int32x4_t g = curveAndApply(vld1q_s32(gains + base), re, im, strengths, t0, t1, t2, d01, d23, d45);
    switch (bins - whole) {
        case 3: storeLane<1>(gains + base, x + base, g, re, im); [[fallthrough]];
        case 2: storeLane<2>(gains + base, x + base, g, re, im); [[fallthrough]];
        default: storeLane<3>(gains + base, x + base, g, re, im);
    }
}

template <bool WholeP>
void channelGainsHop(int32_t* gains, const int32_t* pow, const ComplexInt* crs, int32_t P, int32_t strength,
                     ComplexInt* x, int bins) {
    const int32_t scalars[4] = {kMagMax * (1 << 15), kMagMin * (1 << 15), WholeP ? 0 : P * (1 << 20), kRecip3};
    const int32x2_t weights = vld1_s32(scalars), pRecip3 = vld1_s32(scalars + 2);
    // The amounts: a pure function of each bin's power and cross spectrum,
    // so a last step that ends at the last bin may overlap the one before.
    const int whole = bins & ~3;
    for (int k = 0; k < whole; k += 4) vst1q_s32(gains + k, amounts<WholeP>(pow + k, crs + k, weights, pRecip3));
    const int base = bins - 4;
    if (whole != bins) vst1q_s32(gains + base, amounts<WholeP>(pow + base, crs + base, weights, pRecip3));
    curveAndApplyAll(gains, strength, x, bins);
}

// Largest bin count of the two-channel form: a hop of the largest
// transform (512 points) has 257.
constexpr int kStereoMaxBins = 257;

// Both channels: the amounts of the two from one magnitude of each bin's
// cross spectrum (the left ones in a buffer of their own), then the curve
// and product per channel, the right last so that gains ends as the two
// one-channel calls leave it. The left channel's product writes only its
// spectrum and the buffer, which the right channel's amounts do not read.
template <bool WholeP>
void stereoGainsHop(int32_t* gains, const int32_t* powL, const int32_t* powR, const ComplexInt* crs, int32_t P,
                    int32_t strength, ComplexInt* left, ComplexInt* right, int bins) {
    const int32_t scalars[4] = {kMagMax * (1 << 15), kMagMin * (1 << 15), WholeP ? 0 : P * (1 << 20), kRecip3};
    const int32x2_t weights = vld1_s32(scalars), pRecip3 = vld1_s32(scalars + 2);
    alignas(16) int32_t gainsL[kStereoMaxBins];
    const int whole = bins & ~3;
    for (int k = 0; k < whole; k += 4) {
        const int32x4_t mag = magnitudes(crs + k, weights);
        vst1q_s32(gainsL + k, amountsOf<WholeP>(powL + k, mag, pRecip3));
        vst1q_s32(gains + k, amountsOf<WholeP>(powR + k, mag, pRecip3));
    }
    const int base = bins - 4;
    if (whole != bins) {
        const int32x4_t mag = magnitudes(crs + base, weights);
        vst1q_s32(gainsL + base, amountsOf<WholeP>(powL + base, mag, pRecip3));
        vst1q_s32(gains + base, amountsOf<WholeP>(powR + base, mag, pRecip3));
    }
    curveAndApplyAll(gainsL, strength, left, bins);
    curveAndApplyAll(gains, strength, right, bins);
}

// The hop's probability and strength where the narrower products hold.
bool narrowProductsHold(int32_t P, int32_t strength, int bins) {
    return bins >= 4 && strength >= 0 && strength <= kQ15One && P > -kQ11One && P <= kQ11One;
}

}  // namespace

void channelGainsNeon(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                      int32_t strength, ComplexInt* x, int bins) {
    if (narrowProductsHold(P, strength, bins)) {
        if (P == kQ11One)
            channelGainsHop<true>(gains, pow, crs, P, strength, x, bins);
        else
            channelGainsHop<false>(gains, pow, crs, P, strength, x, bins);
        return;
    }
    S::channelGains(o, gains, pow, crs, P, strength, x, bins);
}

void stereoGainsNeon(Velmira_WindNR& o, int32_t* gains, int32_t* powL, int32_t* powR, ComplexInt* crs, int32_t P,
                     int32_t strength, ComplexInt* left, ComplexInt* right, int bins) {
    if (narrowProductsHold(P, strength, bins) && bins <= kStereoMaxBins) {
        if (P == kQ11One)
            stereoGainsHop<true>(gains, powL, powR, crs, P, strength, left, right, bins);
        else
            stereoGainsHop<false>(gains, powL, powR, crs, P, strength, left, right, bins);
        return;
    }
    channelGainsNeon(o, gains, powL, crs, P, strength, left, bins);
    channelGainsNeon(o, gains, powR, crs, P, strength, right, bins);
}

}  // namespace windnr
}  // namespace tavro
