// NEON path of the compressor transform: pairs of stages on parts held
// apart while each quarter of a group has four points or more, then the
// last two stages together on eight-point blocks.
//
// The Q15 term floor(w * c / 2^16) of w = 2b (doubling wraps) is one
// vqdmulh: with the coefficient held as c 2^15 the doubling multiply-high
// gives floor(2 w c 2^15 / 2^32) = floor(w c / 2^16); it saturates only
// for two operands of -2^31, which c 2^15 never is.

#include "common/isa_guard.h"

#include "fft/mbc_fft_butterfly.h"
#include "fft/mbc_fft_simd.h"
#include "fft/arm/mbc_fft_arm.h"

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

// Two stages at once on parts held apart (vld2 / vst2): group g of stage s
// with its halves of q points each split again by stage s + 1 (groups 2g
// and 2g + 1), four points of each quarter per step.
enum Kind { kPlain, kRotate, kGeneral };

struct Split {
    int32x4_t re, im;
};
// Twiddle as scalars for the by-lane multiplies (so that three twiddles
// and four points fit the registers): c in c[0] (both lanes of group g
// hold it), the coefficient of the swapped parts' term in the real lane in m[0] and in
// the imaginary lane in m[1], all times 2^15.
struct Tw {
    int32x2_t c, m;
};

// Bounded: the coefficients times 2^16, for the terms without the doubling
// step (see apply).
template <bool Bounded = false>
inline const NeonCoefs &coefs() {
    return Bounded ? kNeonCoefsWide : kNeonCoefs;
}

template <bool Bounded = false>
inline Tw twOf(int32_t g, int p2) {
    return {vld1_s32(&coefs<Bounded>().q[kCoefC][2 * g]), vld1_s32(&coefs<Bounded>().q[p2][2 * g])};
}

// -j b = (b.im, -b.re), or +j b = (-b.im, b.re) on split parts.
template <bool Conj>
inline Split rotated(Split b) {
    return Conj ? Split{vnegq_s32(b.im), b.re} : Split{b.im, vnegq_s32(b.re)};
}

// Bounded: w holds the coefficients times 2^16 and b's parts lie within
// -2^30 .. 2^30 - 1, so that 2b does not wrap and vqdmulh(b, 2^16 c) =
// floor(b c / 2^15) = floor(2b c / 2^16) is the same term without the
// doubling step.
template <bool Conj, int K, bool Bounded = false>
inline Split apply(Split b, const Tw &w) {
    if (K == kPlain) return b;
    if (K == kRotate) return rotated<Conj>(b);
    const int32x4_t wr = Bounded ? b.re : vaddq_s32(b.re, b.re);
    const int32x4_t wi = Bounded ? b.im : vaddq_s32(b.im, b.im);
    return {vaddq_s32(vqdmulhq_lane_s32(wr, w.c, 0), vqdmulhq_lane_s32(wi, w.m, 0)),
            vaddq_s32(vqdmulhq_lane_s32(wi, w.c, 0), vqdmulhq_lane_s32(wr, w.m, 1))};
}

inline Split ld(const int32_t *p) {
    const int32x4x2_t v = vld2q_s32(p);
    return {v.val[0], v.val[1]};
}
inline void st(int32_t *p, Split v) {
    const int32x4x2_t o = vzipq_s32(v.re, v.im);
    vst1q_s32(p, o.val[0]);
    vst1q_s32(p + 4, o.val[1]);
}
// The same store through vst2 (where the registers allow the pair it
// needs without spilling).
inline void st2(int32_t *p, Split v) {
    int32x4x2_t o;
    o.val[0] = v.re;
    o.val[1] = v.im;
    vst2q_s32(p, o);
}
inline Split add(Split a, Split b) { return {vaddq_s32(a.re, b.re), vaddq_s32(a.im, b.im)}; }
inline Split sub(Split a, Split b) { return {vsubq_s32(a.re, b.re), vsubq_s32(a.im, b.im)}; }

// Stages s and s + 1 of group g on quarters x0 .. x3 of four points each:
// (x0, x2) and (x1, x3) with W(g), then (y0, y1) with W(2g) and (y2, y3)
// with W(2g + 1); the four quarters of the result in o.
template <bool Conj, int K0, int K1, int K2, bool Bounded = false>
__attribute__((always_inline)) inline void groupStages(Split x0, Split x1, Split x2, Split x3, const Tw &w0,
                                                       const Tw &w1, const Tw &w2, Split *o) {
    const Split t2 = apply<Conj, K0, Bounded>(x2, w0);
    const Split t3 = apply<Conj, K0, Bounded>(x3, w0);
    const Split y0 = add(x0, t2), y2 = sub(x0, t2);
    const Split y1 = add(x1, t3), y3 = sub(x1, t3);
    const Split u1 = apply<Conj, K1, Bounded>(y1, w1);
    const Split u3 = apply<Conj, K2, Bounded>(y3, w2);
    o[0] = add(y0, u1);
    o[1] = sub(y0, u1);
    o[2] = add(y2, u3);
    o[3] = sub(y2, u3);
}

template <bool Conj, int K0, int K1, int K2, bool Bounded = false>
__attribute__((always_inline)) inline void twoStagesOfGroup(FftComplex32 *base, int32_t q, const Tw &w0, const Tw &w1, const Tw &w2) {
    int32_t *p0 = reinterpret_cast<int32_t *>(base);
    int32_t *p1 = p0 + 2 * q;
    int32_t *p2 = p0 + 4 * q;
    int32_t *p3 = p0 + 6 * q;
    for (int32_t i = 0; i < 2 * q; i += 8) {
        Split o[4];
        groupStages<Conj, K0, K1, K2, Bounded>(ld(p0 + i), ld(p1 + i), ld(p2 + i), ld(p3 + i), w0, w1, w2, o);
        st(p0 + i, o[0]);
        st(p1 + i, o[1]);
        st(p2 + i, o[2]);
        st(p3 + i, o[3]);
    }
}

template <bool Conj, bool Bounded = false>
void twoStages(FftComplex32 *x, int32_t order, int32_t s) {
    const int32_t n = 1 << order;
    const int32_t q = n >> (s + 2);
    const int32_t groups = 1 << s;
    const int p2 = Conj ? kCoefConj : kCoefFwd;
    const Tw none{};
    twoStagesOfGroup<Conj, kPlain, kPlain, kRotate>(x, q, none, none, none);
    if (groups < 2) return;
    twoStagesOfGroup<Conj, kRotate, kGeneral, kGeneral, Bounded>(x + 4 * q, q, none, twOf<Bounded>(2, p2),
                                                                 twOf<Bounded>(3, p2));
    for (int32_t g = 2; g < groups; ++g) {
        twoStagesOfGroup<Conj, kGeneral, kGeneral, kGeneral, Bounded>(
            x + 4 * q * g, q, twOf<Bounded>(g, p2), twOf<Bounded>(2 * g, p2), twOf<Bounded>(2 * g + 1, p2));
    }
}

// t = W b on split parts with a coefficient per lane: c, and m1 / m2 the
// coefficients of the swapped parts' terms in the real / imaginary part
// (Bounded: as for apply).
template <bool Bounded = false>
inline Split twiddleLanes(Split b, int32x4_t c, int32x4_t m1, int32x4_t m2) {
    const int32x4_t wr = Bounded ? b.re : vaddq_s32(b.re, b.re);
    const int32x4_t wi = Bounded ? b.im : vaddq_s32(b.im, b.im);
    return {vaddq_s32(vqdmulhq_s32(wr, c), vqdmulhq_s32(wi, m1)),
            vaddq_s32(vqdmulhq_s32(wi, c), vqdmulhq_s32(wr, m2))};
}

// Parts (re, im) of lanes transposed in pairs: ([a0 b0 a2 b2], [a1 b1 a3 b3]).
inline void transpose(Split &a, Split &b) {
    const int32x4x2_t r = vtrnq_s32(a.re, b.re);
    const int32x4x2_t i = vtrnq_s32(a.im, b.im);
    a = {r.val[0], i.val[0]};
    b = {r.val[1], i.val[1]};
}

// The last two stages on blocks of eight points: vld4 gives the even and
// the odd points of the block apart (the pairs of the last stage), one
// transposition the pairs of stage order - 2 (groups 2h and 2h + 1, lanes
// 0 1 4 5 against 2 3 6 7), and a second one the last stage's (groups
// 4h .. 4h + 3). tw2 and tw1 form the two stages' twiddles of b.
// The last two stages of one block from a = points 0 1 4 5 and b = points
// 2 3 6 7 (the pairs of stage order - 2: groups 2h and 2h + 1, lanes 0 1 4
// 5 against 2 3 6 7); a transposition gives the last stage's pairs
// (groups 4h .. 4h + 3) and vst4 stores the block. tw2 and tw1 form the
// two stages' twiddles of b.
// The block stored in place by vst4 (e: points 0 2 4 6, o: 1 3 5 7).
struct InPlace {
    void operator()(int32_t *p, int32_t, Split e, Split o) const {
        int32x4x4_t out;
        out.val[0] = e.re;
        out.val[1] = e.im;
        out.val[2] = o.re;
        out.val[3] = o.im;
        vst4q_s32(p, out);
    }
};

template <typename T2, typename T1, typename St = InPlace>
inline void lastTwoOfSplit(int32_t *p, Split a, Split b, T2 tw2, T1 tw1, St st = {}, int32_t h = 0) {
    const Split t = tw2(b);
    Split ya = add(a, t);
    Split yb = sub(a, t);
    transpose(ya, yb);  // 0 2 4 6 and 1 3 5 7
    const Split u = tw1(yb);
    st(p, h, add(ya, u), sub(ya, u));
}

// The last two stages on a block of eight points in memory: vld4 gives the
// even and the odd points apart, one transposition the pairs of stage
// order - 2.
template <typename T2, typename T1>
inline void lastTwoOfBlock(int32_t *p, T2 tw2, T1 tw1) {
    const int32x4x4_t v = vld4q_s32(p);
    Split a{v.val[0], v.val[1]};  // points 0 2 4 6
    Split b{v.val[2], v.val[3]};  // points 1 3 5 7
    transpose(a, b);              // 0 1 4 5 and 2 3 6 7
    lastTwoOfSplit(p, a, b, tw2, tw1);
}

inline Split select(uint32x4_t m, Split x, Split y) { return {vbslq_s32(m, x.re, y.re), vbslq_s32(m, x.im, y.im)}; }

// The twiddles of the last two stages for block h (eight points, h >= 1):
// stage order - 2's of groups 2h, 2h + 1 as lanes (2h, 2h, 2h + 1, 2h + 1),
// the last stage's of groups 4h .. 4h + 3.
template <bool Conj, bool Bounded = false>
struct LastTwiddles {
    static constexpr int p2 = Conj ? kCoefConj : kCoefFwd;
    static auto spread(int32_t h) {
        return [h](Split b) {
            const int32x4_t mv = vld1q_s32(&coefs<Bounded>().q[p2][4 * h]);
            const int32x4x2_t m = vtrnq_s32(mv, mv);
            return twiddleLanes<Bounded>(b, vld1q_s32(&coefs<Bounded>().q[kCoefC][4 * h]), m.val[0], m.val[1]);
        };
    }
    static auto quads(int32_t h) {
        return [h](Split b) {
            const int32x4x2_t m = vld2q_s32(&coefs<Bounded>().q[p2][8 * h]);
            return twiddleLanes<Bounded>(b, vld2q_s32(&coefs<Bounded>().q[kCoefC][8 * h]).val[0], m.val[0],
                                         m.val[1]);
        };
    }
};

// Block 0 holds groups 0 and 1 of both stages: their exact forms picked
// lane by lane (the table's entries for them are not used).
template <bool Conj, bool Bounded = false, typename Run>
inline void withBlockZeroTwiddles(Run run) {
    static const uint32_t kLanes[3][4] = {{~0u, ~0u, 0, 0}, {~0u, 0, 0, 0}, {0, ~0u, 0, 0}};
    const uint32x4_t low = vld1q_u32(kLanes[0]);
    const uint32x4_t lane0 = vld1q_u32(kLanes[1]);
    const uint32x4_t lane1 = vld1q_u32(kLanes[2]);
    const auto quads0 = LastTwiddles<Conj, Bounded>::quads(0);
    run([low](Split b) { return select(low, b, rotated<Conj>(b)); },
        [=](Split b) { return select(lane0, b, select(lane1, rotated<Conj>(b), quads0(b))); });
}

template <bool Conj>
void lastTwoStages(FftComplex32 *x, int32_t order) {
    if (order < 3) {
        stagesPortable(x, order, order - 2, order, Conj);
        return;
    }
    withBlockZeroTwiddles<Conj>(
        [x](auto tw2, auto tw1) { lastTwoOfBlock(reinterpret_cast<int32_t *>(x), tw2, tw1); });
    const int32_t blocks = 1 << (order - 3);
    for (int32_t h = 1; h < blocks; ++h) {
        lastTwoOfBlock(reinterpret_cast<int32_t *>(x + 8 * h), LastTwiddles<Conj>::spread(h),
                       LastTwiddles<Conj>::quads(h));
    }
}

// (a, b) <- ((a.low, b.low), (a.high, b.high)) in place. On A32 one vswp
// of a's high and b's low half (the compiler forms the two vcombines with
// moves); A64 has no vswp, and the two 64-bit zips are one instruction each.
#if defined(__aarch64__)
inline void swapHalves(int32x4_t &a, int32x4_t &b) {
    const int64x2_t a64 = vreinterpretq_s64_s32(a), b64 = vreinterpretq_s64_s32(b);
    a = vreinterpretq_s32_s64(vzip1q_s64(a64, b64));
    b = vreinterpretq_s32_s64(vzip2q_s64(a64, b64));
}
#else
inline void swapHalves(int32x4_t &a, int32x4_t &b) { asm("vswp %f0, %e1" : "+w"(a), "+w"(b)); }
#endif

// Quarters (re, im) of four points as block halves: lo (points 0..3)
// becomes a = points 0 1 4 5 and hi (points 4..7) b = points 2 3 6 7.
inline void blockHalves(Split &lo, Split &hi) {
    swapHalves(lo.re, hi.re);
    swapHalves(lo.im, hi.im);
}

// The last four stages of a group of sixteen points (stages order - 4 and
// order - 3 as a two-stage group of quarters of four, then the last two on
// its two blocks) without storing between them.
template <bool Conj, int K0, int K1, int K2, typename A2, typename A1, typename St, bool Bounded = false>
__attribute__((always_inline)) inline void lastFourOfGroup(int32_t *p, const Tw &w0, const Tw &w1, const Tw &w2,
                                                           A2 a2, A1 a1, int32_t h, St st) {
    Split o[4];
    groupStages<Conj, K0, K1, K2, Bounded>(ld(p), ld(p + 8), ld(p + 16), ld(p + 24), w0, w1, w2, o);
    blockHalves(o[0], o[1]);
    lastTwoOfSplit(p, o[0], o[1], a2, a1, st, h);
    blockHalves(o[2], o[3]);
    lastTwoOfSplit(p + 16, o[2], o[3], LastTwiddles<Conj, Bounded>::spread(h + 1),
                   LastTwiddles<Conj, Bounded>::quads(h + 1), st, h + 1);
}

// Stages order - 4 .. order - 1 (order 4 or more): stage order - 4 has
// groups of sixteen points; st(p, h, e, o) stores block h (at p).
template <bool Conj, typename St = InPlace>
void lastFourStages(FftComplex32 *x, int32_t order, St st = {}) {
    constexpr int p2 = Conj ? kCoefConj : kCoefFwd;
    const int32_t groups = 1 << (order - 4);
    int32_t *p = reinterpret_cast<int32_t *>(x);
    const Tw none{};
    withBlockZeroTwiddles<Conj>([&](auto tw2, auto tw1) {
        lastFourOfGroup<Conj, kPlain, kPlain, kRotate>(p, none, none, none, tw2, tw1, 0, st);
    });
    if (groups < 2) return;
    lastFourOfGroup<Conj, kRotate, kGeneral, kGeneral>(p + 32, none, twOf(2, p2), twOf(3, p2),
                                                       LastTwiddles<Conj>::spread(2), LastTwiddles<Conj>::quads(2), 2, st);
    for (int32_t g = 2; g < groups; ++g) {
        lastFourOfGroup<Conj, kGeneral, kGeneral, kGeneral>(p + 32 * g, twOf(g, p2), twOf(2 * g, p2),
                                                            twOf(2 * g + 1, p2), LastTwiddles<Conj>::spread(2 * g),
                                                            LastTwiddles<Conj>::quads(2 * g), 2 * g, st);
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
        if (s == order - 2 && last == order) {
            lastTwoStages<Conj>(x, order);
            return;
        }
        if (s == order - 4 && last == order) {
            lastFourStages<Conj>(x, order);
            return;
        }
        if (s + 1 < last && (n >> (s + 2)) >= 4) {
            twoStages<Conj>(x, order, s);
            ++s;
            continue;
        }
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

namespace {

// vabs wraps like the two's-complement negation (-2^31 stays); the signed
// max and min are the comparisons of the portable form; the two shifted
// terms are accumulated by vsra (wrapping adds); vshrn keeps the low 16
// bits of the sum shifted.
inline int16x4_t magnitudes(int32x4_t re, int32x4_t im) {
    const int32x4_t a = vabsq_s32(re);
    const int32x4_t b = vabsq_s32(im);
    const int32x4_t hi = vmaxq_s32(a, b);
    const int32x4_t lo = vminq_s32(a, b);
    return vshrn_n_s32(vsraq_n_s32(vsraq_n_s32(hi, lo, 2), lo, 3), 4);
}

}  // namespace

int32_t absNeon(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) vst1_s16(mag + i, magnitudes(vld1q_s32(re + i), vld1q_s32(im + i)));
    return i;
}

namespace {

// The network's first two stages (one group: W = 1, then W = 1 and -j) on
// a real frame, read straight from re (with the imaginary parts zero, or
// -im for the inverse's conjugated input), leaving the interleaved result
// in buf: the values the interleaving copy and the first pass would leave.
// (Inlined: the hop's and the general 256-point wrappers and the shorter
// orders each take it, and a call would cost more than it saves.)
template <bool WithIm>
__attribute__((always_inline)) inline void firstTwoStagesFrom(const int32_t *re, const int32_t *im, int32_t *buf, int32_t q) {
    const int32x4_t zero = vdupq_n_s32(0);
    const auto in = [&](int32_t k) { return Split{vld1q_s32(re + k), WithIm ? vnegq_s32(vld1q_s32(im + k)) : zero}; };
    for (int32_t i = 0; i < q; i += 4) {
        const Split x0 = in(i), x1 = in(i + q), x2 = in(i + 2 * q), x3 = in(i + 3 * q);
        const Split y0 = add(x0, x2), y2 = sub(x0, x2);
        const Split y1 = add(x1, x3), y3 = sub(x1, x3);
        const Split u3 = rotated<false>(y3);
        st2(buf + 2 * i, add(y0, y1));
        st2(buf + 2 * (i + q), sub(y0, y1));
        st2(buf + 2 * (i + 2 * q), add(y2, u3));
        st2(buf + 2 * (i + 3 * q), sub(y2, u3));
    }
}

// The 256-point network of the real-frame wrappers.
//
// A64 (32 vector registers) runs it in three passes over two work arrays
// on the stack, every pass holding its points in registers from load to
// store:
//   1: stages 0..2 read from the frame, on the eight points i + 32 k of
//      four columns i at a time;
//   2: stages 3..5 on the eight groups of 32 points, each result block
//      (four points) stored to the column of pass 3 that reads it;
//   3: stages 6 and 7 on the four blocks q_i = reverse4(m) + 16 reverse2(i)
//      (i = 0..3) of column m, transposed so that lane i holds block q_i:
//      the two stages then pair whole vectors (T_l with T_l+2, T_l+1), and
//      T_l is, lane by lane, the bit-reversed points 64 reverse2(l) + 4m ..
//      + 3, so the permutation costs nothing; the pass stores them to the
//      transform buffer and forms the wrapper's outputs from the registers.
// The first work array holds points interleaved (one ld2 / st2 per four
// points). The second holds pass 2's output by column: column m, in slot
// 4 (m & 3) + (m >> 2) of 32 words, the real parts of its blocks q_0 ..
// q_3 (four each) and then their imaginary parts, so that one vld4 per
// part gives the transposed vectors: block 4 h + j (h the group of 16
// points) is lane reverse2(h >> 2) of column 4 reverse2(j) +
// reverse2(h & 3), in slot 4 reverse2(h & 3) + reverse2(j).
//
// A32 (16 vector registers, which passes of three stages or the transposed
// last pass would spill) runs the stage code above on a work array, its
// last four stages storing every point straight to its bit-reversed place
// in the transform buffer, and then forms the outputs in one pass over the
// buffer in order.
#if defined(__aarch64__)
constexpr int32_t kRev2[4] = {0, 2, 1, 3};

// Pass 3, column m: kind 1 is column 0 (lane 0 holds block 0: groups 0 of
// stage 6 and 0, 1 of stage 7, exact), kind 2 column 8 (lane 0 holds block
// 1: group 1 of stage 6, exact); the table's entries for those lanes are
// not used. out(k, z) takes the points k .. k + 3 of the permuted result.
template <int Kind, bool Bounded, typename Out>
__attribute__((always_inline)) inline void lastTwoOfColumn(const int32_t *b, int32_t m, Out out) {
    const int32_t *c = b + 32 * (4 * (m & 3) + (m >> 2));
    const int32x4x4_t r = vld4q_s32(c);
    const int32x4x4_t q = vld4q_s32(c + 16);
    const auto &k = (Bounded ? kNeonLastCoefsWide : kNeonLastCoefs).v[m];
    const auto tw = [&k](Split x, int v) {
        return twiddleLanes<Bounded>(x, vld1q_s32(k[v][0]), vld1q_s32(k[v][1]), vld1q_s32(k[v][2]));
    };
    static const uint32_t kLane0[4] = {~0u, 0, 0, 0};
    const Split t0{r.val[0], q.val[0]}, t1{r.val[1], q.val[1]}, t2{r.val[2], q.val[2]}, t3{r.val[3], q.val[3]};
    Split u2 = tw(t2, 0), u3 = tw(t3, 0);
    if (Kind == 1) {
        const uint32x4_t lane0 = vld1q_u32(kLane0);
        u2 = select(lane0, t2, u2);
        u3 = select(lane0, t3, u3);
    } else if (Kind == 2) {
        const uint32x4_t lane0 = vld1q_u32(kLane0);
        u2 = select(lane0, rotated<false>(t2), u2);
        u3 = select(lane0, rotated<false>(t3), u3);
    }
    const Split y0 = add(t0, u2), y2 = sub(t0, u2);
    const Split y1 = add(t1, u3), y3 = sub(t1, u3);
    Split v1 = tw(y1, 1), v3 = tw(y3, 2);
    if (Kind == 1) {
        const uint32x4_t lane0 = vld1q_u32(kLane0);
        v1 = select(lane0, y1, v1);
        v3 = select(lane0, rotated<false>(y3), v3);
    }
    out(4 * m, add(y0, v1));
    out(4 * m + 64, add(y2, v3));
    out(4 * m + 128, sub(y0, v1));
    out(4 * m + 192, sub(y2, v3));
}

// Twiddles of groups g .. g + 3 in lanes, for the by-element multiplies
// (vqdmulhq_laneq): c, and the coefficients of the swapped parts' term in
// the real and in the imaginary part, all times 2^15.
struct Tw4 {
    int32x4_t c, m1, m2;
};

template <bool Bounded>
inline Tw4 tw4Of(int32_t g) {
    const int32x4x2_t c = vld2q_s32(&coefs<Bounded>().q[kCoefC][2 * g]);
    const int32x4x2_t m = vld2q_s32(&coefs<Bounded>().q[kCoefFwd][2 * g]);
    return {c.val[0], m.val[0], m.val[1]};
}

// W b for the group of lane L of w (kind K: 1, -j or from the table).
template <int K, int L, bool Bounded>
inline Split applyLane(Split b, const Tw4 &w) {
    if (K == kPlain) return b;
    if (K == kRotate) return rotated<false>(b);
    const int32x4_t wr = Bounded ? b.re : vaddq_s32(b.re, b.re);
    const int32x4_t wi = Bounded ? b.im : vaddq_s32(b.im, b.im);
    return {vaddq_s32(vqdmulhq_laneq_s32(wr, w.c, L), vqdmulhq_laneq_s32(wi, w.m1, L)),
            vaddq_s32(vqdmulhq_laneq_s32(wi, w.c, L), vqdmulhq_laneq_s32(wr, w.m2, L))};
}

// x[j] <- x[j] + t, x[j + h] <- x[j] - t with t = W x[j + h].
inline void pairUp(Split *x, int j, int h, Split t) {
    const Split a = x[j];
    x[j] = add(a, t);
    x[j + h] = sub(a, t);
}

// Three stages on the eight parts x[0..7] of a group of stage s (four
// points of each): stage s pairs (j, j + 4) with w0, stage s + 1 (j, j + 2)
// with w1 (j = 0, 1) and w2 (j = 4, 5), stage s + 2 (j, j + 1) with lane
// j / 2 of w3 (j = 0, 2, 4, 6).
template <int K0, int K1, int K2, int K30, int K31, int K32, int K33, bool Bounded>
__attribute__((always_inline)) inline void threeStages(Split *x, const Tw &w0, const Tw &w1, const Tw &w2,
                                                       const Tw4 &w3) {
    for (int j = 0; j < 4; ++j) pairUp(x, j, 4, apply<false, K0, Bounded>(x[j + 4], w0));
    for (int j = 0; j < 2; ++j) pairUp(x, j, 2, apply<false, K1, Bounded>(x[j + 2], w1));
    for (int j = 4; j < 6; ++j) pairUp(x, j, 2, apply<false, K2, Bounded>(x[j + 2], w2));
    pairUp(x, 0, 1, applyLane<K30, 0, Bounded>(x[1], w3));
    pairUp(x, 2, 1, applyLane<K31, 1, Bounded>(x[3], w3));
    pairUp(x, 4, 1, applyLane<K32, 2, Bounded>(x[5], w3));
    pairUp(x, 6, 1, applyLane<K33, 3, Bounded>(x[7], w3));
}

// Pass 1: points i + 32 k (k = 0..7) of the frame to a + 2 (i + 32 k).
template <bool WithIm, bool Bounded>
void firstThree256(const int32_t *re, const int32_t *im, int32_t *a) {
    const int32x4_t zero = vdupq_n_s32(0);
    const Tw none{};
    const Tw4 w3 = tw4Of<Bounded>(0);
    for (int32_t i = 0; i < 32; i += 4) {
        Split x[8];
        for (int k = 0; k < 8; ++k) {
            x[k] = Split{vld1q_s32(re + i + 32 * k), WithIm ? vnegq_s32(vld1q_s32(im + i + 32 * k)) : zero};
        }
        threeStages<kPlain, kPlain, kRotate, kPlain, kRotate, kGeneral, kGeneral, Bounded>(x, none, none, none, w3);
        for (int k = 0; k < 8; ++k) st2(a + 2 * (i + 32 * k), x[k]);
    }
}

// Pass 2, group g (points 32 g .. 32 g + 31: blocks 8 g + j) from a into
// the columns of b.
template <int K0, int K1, int K2, int K30, int K31, bool Bounded>
__attribute__((always_inline)) inline void stages345Of(const int32_t *a, int32_t *b, int32_t g, const Tw &w0,
                                                       const Tw &w1, const Tw &w2) {
    const int32_t *p = a + 64 * g;
    Split x[8];
    for (int j = 0; j < 8; ++j) x[j] = ld(p + 8 * j);
    threeStages<K0, K1, K2, K30, K31, kGeneral, kGeneral, Bounded>(x, w0, w1, w2, tw4Of<Bounded>(4 * g));
    for (int half = 0; half < 2; ++half) {
        const int32_t h = 2 * g + half;
        int32_t *c = b + 128 * kRev2[h & 3] + 4 * kRev2[h >> 2];
        for (int32_t k = 0; k < 4; ++k) {
            vst1q_s32(c + 32 * k, x[4 * half + kRev2[k]].re);
            vst1q_s32(c + 32 * k + 16, x[4 * half + kRev2[k]].im);
        }
    }
}

// The network on a real frame (re, and -im for the inverse's conjugated
// input): stages 0 .. 7 and the permutation, the permuted points to buf,
// and result(k, z) given the permuted points k .. k + 3.
template <bool WithIm, bool Bounded, typename Out>
__attribute__((always_inline)) inline void network256(const int32_t *re, const int32_t *im, int32_t *buf, Out result) {
    const auto out = [buf, result](int32_t k, Split z) {
        st2(buf + 2 * k, z);
        result(k, z);
    };
    alignas(16) int32_t a[512];
    alignas(16) int32_t b[512];
    firstThree256<WithIm, Bounded>(re, im, a);
    constexpr int p2 = kCoefFwd;
    const Tw none{};
    stages345Of<kPlain, kPlain, kRotate, kPlain, kRotate, Bounded>(a, b, 0, none, none, none);
    stages345Of<kRotate, kGeneral, kGeneral, kGeneral, kGeneral, Bounded>(a, b, 1, none, twOf<Bounded>(2, p2),
                                                                          twOf<Bounded>(3, p2));
    for (int32_t g = 2; g < 8; ++g) {
        stages345Of<kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, Bounded>(
            a, b, g, twOf<Bounded>(g, p2), twOf<Bounded>(2 * g, p2), twOf<Bounded>(2 * g + 1, p2));
    }
    lastTwoOfColumn<1, Bounded>(b, 0, out);
    for (int32_t m = 1; m < 8; ++m) lastTwoOfColumn<0, Bounded>(b, m, out);
    lastTwoOfColumn<2, Bounded>(b, 8, out);
    for (int32_t m = 9; m < 16; ++m) lastTwoOfColumn<0, Bounded>(b, m, out);
}
#else
// Point k of block h (eight points) goes to 32 reverse3(k) + reverse5(h):
// one 64-bit store each (the parts paired by vzip), in the order of their
// places, 32 points apart. The eight stores step one pointer by a register
// (vst1 with register post-increment, which an intrinsic cannot ask for:
// left to the compiler, each store takes an address computation).
struct Permuted {
    FftComplex32 *buf;
    void operator()(int32_t *, int32_t h, Split e, Split o) const {
        FftComplex32 *d = buf + (kReverse8.v[h] >> 3);
        const int32x4x2_t ez = vzipq_s32(e.re, e.im);  // points 0 2, 4 6
        const int32x4x2_t oz = vzipq_s32(o.re, o.im);  // points 1 3, 5 7
        const int32_t step = 32 * sizeof(FftComplex32);
        asm("vst1.32 {%e[e0]}, [%[d]], %[s]\n\t"
            "vst1.32 {%e[e1]}, [%[d]], %[s]\n\t"
            "vst1.32 {%f[e0]}, [%[d]], %[s]\n\t"
            "vst1.32 {%f[e1]}, [%[d]], %[s]\n\t"
            "vst1.32 {%e[o0]}, [%[d]], %[s]\n\t"
            "vst1.32 {%e[o1]}, [%[d]], %[s]\n\t"
            "vst1.32 {%f[o0]}, [%[d]], %[s]\n\t"
            "vst1.32 {%f[o1]}, [%[d]], %[s]"
            : [d] "+r"(d), "=m"(*reinterpret_cast<FftComplex32(*)[256]>(buf))
            : [s] "r"(step), [e0] "w"(ez.val[0]), [e1] "w"(ez.val[1]), [o0] "w"(oz.val[0]), [o1] "w"(oz.val[1]));
    }
};

// The next coefficient vector of a group's record, the pointer stepped
// past it (vld1 with post-increment: left to the compiler, each load of
// the record takes an address computation).
inline int32x4_t nextCoefs(const int32_t *&k) {
    int32x4_t v;
    asm("vld1.32 {%e0-%f0}, [%1]!" : "=w"(v), "+r"(k) : "m"(*reinterpret_cast<const int32_t(*)[4]>(k)));
    return v;
}

// lastFourOfGroup for the groups g >= 2 of 256 points, its twiddles read in
// order from the group's record (Bounded: the record times 2^16, the
// terms without the doubling step).
template <bool Bounded, typename St>
__attribute__((always_inline)) inline void lastFourOfRecord(int32_t *p, int32_t g, St st) {
    const int32_t *k = (Bounded ? kNeonGroupCoefsWide : kNeonGroupCoefs).v[g][0];
    const int32x4_t c0 = nextCoefs(k);
    const int32x4_t c1 = nextCoefs(k);
    const int32x4_t c2 = nextCoefs(k);
    const Tw w0{vget_low_s32(c0), vget_high_s32(c0)};
    const Tw w1{vget_low_s32(c1), vget_high_s32(c1)};
    const Tw w2{vget_low_s32(c2), vget_high_s32(c2)};
    Split o[4];
    groupStages<false, kGeneral, kGeneral, kGeneral, Bounded>(ld(p), ld(p + 8), ld(p + 16), ld(p + 24), w0, w1, w2,
                                                              o);
    const auto lanes = [&k](Split b) {
        const int32x4_t c = nextCoefs(k);
        const int32x4_t m1 = nextCoefs(k);
        const int32x4_t m2 = nextCoefs(k);
        return twiddleLanes<Bounded>(b, c, m1, m2);
    };
    blockHalves(o[0], o[1]);
    lastTwoOfSplit(p, o[0], o[1], lanes, lanes, st, 2 * g);
    blockHalves(o[2], o[3]);
    lastTwoOfSplit(p + 16, o[2], o[3], lanes, lanes, st, 2 * g + 1);
}

// lastFourStages at 256 points with the permuted stores.
template <bool Bounded>
void lastFour256(FftComplex32 *x, FftComplex32 *buf) {
    using St = Permuted;
    const St st{buf};
    using Lt = LastTwiddles<false, Bounded>;
    int32_t *p = reinterpret_cast<int32_t *>(x);
    const Tw none{};
    withBlockZeroTwiddles<false, Bounded>([&](auto tw2, auto tw1) {
        lastFourOfGroup<false, kPlain, kPlain, kRotate, decltype(tw2), decltype(tw1), St, Bounded>(
            p, none, none, none, tw2, tw1, 0, st);
    });
    const auto spread2 = Lt::spread(2);
    const auto quads2 = Lt::quads(2);
    lastFourOfGroup<false, kRotate, kGeneral, kGeneral, decltype(spread2), decltype(quads2), St, Bounded>(
        p + 32, none, twOf<Bounded>(2, kCoefFwd), twOf<Bounded>(3, kCoefFwd), spread2, quads2, 2, st);
    for (int32_t g = 2; g < 16; ++g) lastFourOfRecord<Bounded>(p + 32 * g, g, st);
}

template <bool WithIm, bool Bounded, typename Out>
__attribute__((always_inline)) inline void network256(const int32_t *re, const int32_t *im, int32_t *buf, Out result) {
    alignas(16) int32_t a[512];
    firstTwoStagesFrom<WithIm>(re, im, a, 64);
    FftComplex32 *x = reinterpret_cast<FftComplex32 *>(a);
    // (twoStages stays general here: its Bounded form takes more
    // instructions on A32, where the compiler schedules it otherwise.)
    twoStages<false>(x, kMaxOrder, 2);
    lastFour256<Bounded>(x, reinterpret_cast<FftComplex32 *>(buf));
    for (int32_t k = 0; k < 256; k += 4) result(k, ld(buf + 2 * k));
}
#endif

// The handle as fft_init sets it for 256 points, its bit-reversal table
// (fft_init's kReverse8) copied by vector loads and stores stepping their
// pointers: on A64 64 bytes per instruction (ld1 / st1 of four registers,
// unrolled: left to the compiler, the unrolled copy forms every address);
// on A32 128 bytes, by a vldm and a vstm of the sixteen registers d16 ..
// d31 (left to the compiler, the copy takes an address computation per 32
// bytes).
void setHandle256(const MbcFftFrame *state) {
    FftHandle *h = state->fftHandle;
    h->order = kMaxOrder;
    h->bitRevTable = state->bitRevTable;
    h->twiddles = twd;
    int32_t *t = state->bitRevTable;
#if defined(__aarch64__)
    const int32_t *s = kReverse8.v;
    asm(".rept 16\n\t"
        "ld1 {v16.4s-v19.4s}, [%[s]], #64\n\t"
        "st1 {v16.4s-v19.4s}, [%[t]], #64\n\t"
        ".endr"
        : [s] "+r"(s), [t] "+r"(t), "=m"(*reinterpret_cast<int32_t(*)[256]>(state->bitRevTable))
        : "m"(*reinterpret_cast<const int32_t(*)[256]>(kReverse8.v))
        : "v16", "v17", "v18", "v19");
#else
    const int32_t *s = kReverse8.v;
    asm(".rept 8\n\t"
        "vldmia %[s]!, {d16-d31}\n\t"
        "vstmia %[t]!, {d16-d31}\n\t"
        ".endr"
        : [s] "+r"(s), [t] "+r"(t), "=m"(*reinterpret_cast<int32_t(*)[256]>(state->bitRevTable))
        : "m"(*reinterpret_cast<const int32_t(*)[256]>(kReverse8.v))
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30",
          "d31");
#endif
}

// fft_SB5 at 256 points: the permuted result to the buffer, its values / 16
// to re and im and their magnitudes, formed from the permuted points in
// registers. With one array
// for both parts (Same) the imaginary parts are what the array keeps, and
// the magnitudes are theirs.
template <bool Same, bool Bounded>
__attribute__((noinline)) void fft256(int32_t *buf, int32_t *re, int32_t *im, int16_t *mag) {
    network256<false, Bounded>(re, nullptr, buf, [=](int32_t k, Split z) {
        const int32x4_t r = vshrq_n_s32(z.re, 4);
        const int32x4_t q = vshrq_n_s32(z.im, 4);
        vst1q_s32(re + k, r);
        vst1q_s32(im + k, q);
        vst1_s16(mag + k, magnitudes(Same ? q : r, q));
    });
}

// ifft_SB5 at 256 points: the permuted result to the buffer, its real parts
// / 16 clamped to 16 bits to re.
template <bool Bounded>
__attribute__((noinline)) void ifft256(int32_t *buf, int32_t *re, const int32_t *im) {
    network256<true, Bounded>(re, im, buf, [=](int32_t k, Split z) {
        vst1q_s32(re + k, vmovl_s16(vqshrn_n_s32(z.re, 4)));
    });
}

}  // namespace

namespace {

// The wrappers at the shorter orders, out of line so that the 256-point
// calls save no registers for them.
__attribute__((noinline)) void fftSb5Shorter(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    const int32_t order = state->fftOrder;
    const int32_t n = 1 << order;
    int32_t *buf = reinterpret_cast<int32_t *>(state->fftBuf);
    initHandle(state);
    firstTwoStagesFrom<false>(re, nullptr, buf, n / 4);
    stagesNeon(state->fftBuf, order, 2, order, false);
    permuteAfterNetwork(state, state->fftBuf, permute256Swaps);
    for (int32_t i = 0; i < n; i += 4) {
        const int32x4x2_t y = vld2q_s32(buf + 2 * i);
        const int32x4_t r = vshrq_n_s32(y.val[0], 4);
        const int32x4_t q = vshrq_n_s32(y.val[1], 4);
        vst1q_s32(re + i, r);
        vst1q_s32(im + i, q);
        // The magnitudes of the stored values: a caller may pass one array
        // for both parts, whose values are then the imaginary parts.
        vst1_s16(mag + i, magnitudes(vld1q_s32(re + i), vld1q_s32(im + i)));
    }
}

__attribute__((noinline)) void ifftSb5Shorter(const MbcFftFrame *state, int32_t *re, int32_t *im) {
    const int32_t order = state->fftOrder;
    const int32_t n = 1 << order;
    int32_t *buf = reinterpret_cast<int32_t *>(state->fftBuf);
    initHandle(state);
    firstTwoStagesFrom<true>(re, im, buf, n / 4);
    stagesNeon(state->fftBuf, order, 2, order, false);
    permuteAfterNetwork(state, state->fftBuf, permute256Swaps);
    for (int32_t i = 0; i < n; i += 4) {
        const int32x4x2_t y = vld2q_s32(buf + 2 * i);
        vst1q_s32(re + i, vmovl_s16(vqshrn_n_s32(y.val[0], 4)));
    }
}

template <bool Bounded>
void fftSb5With(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    if (state->fftOrder != kMaxOrder) {
        fftSb5Shorter(state, re, im, mag);
        return;
    }
    setHandle256(state);
    int32_t *buf = reinterpret_cast<int32_t *>(state->fftBuf);
    if (re == im) {
        fft256<true, Bounded>(buf, re, im, mag);
    } else {
        fft256<false, Bounded>(buf, re, im, mag);
    }
}

template <bool Bounded>
void ifftSb5With(const MbcFftFrame *state, int32_t *re, int32_t *im) {
    if (state->fftOrder != kMaxOrder) {
        ifftSb5Shorter(state, re, im);
        return;
    }
    setHandle256(state);
    ifft256<Bounded>(reinterpret_cast<int32_t *>(state->fftBuf), re, im);
}

}  // namespace

void fftSb5Neon(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    fftSb5With<false>(state, re, im, mag);
}

void ifftSb5Neon(const MbcFftFrame *state, int32_t *re, int32_t *im) { ifftSb5With<false>(state, re, im); }

// The hop's transforms. Their inputs are bounded by the hop's data flow:
// - forward: the analysis frame, (16-bit sample x Q15 window) >> 15, so
//   every part within -2^15 .. 2^15;
// - inverse: the forward's spectrum / 16 times a 16-bit gain >> 13.
// With |W| <= 1 + 2^-15 (checked on the table where it is built) and the
// two floored terms of a twiddle each at most 1 below the exact product, a
// butterfly a +- W b has modulus at most |a| + (1 + 2^-15) |b| + 3: after
// s <= 8 stages the modulus is below 2^s (1.001 M + 3), M the inputs'
// largest modulus. Forward: M <= 2^15 gives below 2^23 + 2^15 after the
// eight stages, parts / 16 below 2^19 + 2^11, and after the gain
// (|g| <= 2^15, >> 13) below 2^21 + 2^14 per part. Inverse: M <
// sqrt(2) (2^21 + 2^14) < 2^21.6, and the values that a twiddle
// multiplies are outputs of stages 0 .. 6, below 2^7 (1.001 M + 3) <
// 2^28.7, inside -2^30 .. 2^30 - 1 (on the forward below 2^22.1): the
// doubling never wraps, so the Bounded kernels give the
// bytes of the general ones. The exported fft_SB5 / ifft_SB5 take any
// input and keep the general kernels.
void fftSb5HopNeon(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag) {
    fftSb5With<true>(state, re, im, mag);
}

void ifftSb5HopNeon(const MbcFftFrame *state, int32_t *re, int32_t *im) { ifftSb5With<true>(state, re, im); }

}  // namespace mbcfft
}  // namespace tavro
