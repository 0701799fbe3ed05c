// The per-bin loops of the stereo spectral suppression written once over a
// small layer of vector operations, compiled for each instruction set.
// The layer supplies, for its vector type V of 32-bit lanes (as many as
// fit: four in 128 bits, sixteen in 512):
//   load / store, dup, add, sub, max, min, abs (wrapping: |-2^31| = -2^31),
//   mullo (32-bit product, low word), shr1 / shr15 / shr11 (arithmetic),
//   V mulShr<S>(a, b) = (a * b) >> S with the product in 64 bits, low word,
//   V roundQ16(a, b) = (a * b + 2^15) >> 16 likewise,
//   V dot11<Minus>(a, b, c, d) = (a b + c d) >> 11 or (a b - c d) >> 11,
//   V shiftBy(a, e): a >> e for e >= 0, a << -e otherwise (|e| < 32),
//   V bitLength(p): the number of significant bits of each p > 0,
//   V gt(a, b), V eq(a, b) (all ones where true), V select(mask, a, b),
//   V clear(mask, a) (a where mask is clear), band, bor, bxor,
//   int32_t maxLane(V), int32_t sumLanes(V) (wrapping),
//   split(const ComplexInt*, V& re, V& im), join(ComplexInt*, re, im).
// Bins past the last whole step go through the portable loops.
#ifndef TAVROREC_WINDNR_SPECTRAL_KERNELS_VECTOR_H
#define TAVROREC_WINDNR_SPECTRAL_KERNELS_VECTOR_H

#include <cstdint>

#include "common/fixed_point.h"
#include "windnr/spectral_kernels_internal.h"

namespace tavro {
namespace windnr {

template <typename Ops>
struct VectorSuppression {
    using V = typename Ops::V;
    static constexpr int L = sizeof(V) / sizeof(int32_t);  // bins per vector

    static V smooth(V fresh, V old) { return Ops::add(fresh, Ops::shr1(Ops::sub(old, fresh))); }

    static V neg(V v) { return Ops::sub(Ops::dup(0), v); }
    // -v in the lanes where m is all ones, v elsewhere (wrapping).
    static V negateWhere(V v, V m) { return Ops::sub(Ops::bxor(v, m), m); }

    // The phase of (x, y) by 13 vectoring iterations, Q13 radians; 0 for
    // (0, 0). Every lane takes both sides of each decision and keeps one.
    static V phase(V x, V y) {
        const V zero = Ops::dup(0);
        const V origin = Ops::band(Ops::eq(x, zero), Ops::eq(y, zero));
        const V xNeg = Ops::gt(zero, x), yPos = Ops::gt(y, zero);
        // x < 0: a quarter turn, clockwise for y > 0, else anticlockwise.
        const V turnA = Ops::band(xNeg, yPos), turnB = Ops::clear(yPos, xNeg);
        V vx = Ops::select(turnA, y, Ops::select(turnB, neg(y), x));
        V vy = Ops::select(turnA, neg(x), Ops::select(turnB, x, y));
        V acc = Ops::select(turnA, Ops::dup(-kHalfPiQ13), Ops::select(turnB, Ops::dup(kHalfPiQ13), zero));
        for (int i = 0; i < kAtanSteps; ++i) {
            const V count = Ops::dup(i);
            const V xs = Ops::shiftBy(vx, count), ys = Ops::shiftBy(vy, count);
            const V below = Ops::gt(zero, vy);  // y < 0 turns the other way
            vx = Ops::add(vx, negateWhere(ys, below));
            vy = Ops::sub(vy, negateWhere(xs, below));
            acc = Ops::sub(acc, negateWhere(Ops::dup(kAtanQ13[i]), below));
        }
        return Ops::clear(origin, neg(acc));
    }

    static void phaseChanges(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                             int32_t threshold, int bins, int32_t* sum, int32_t* significant) {
        const V thr = Ops::dup(threshold), pi = Ops::dup(kPiQ13), minusPi = Ops::dup(-kPiQ13),
                twoPi = Ops::dup(kTwoPiQ13), by13 = Ops::dup(13);
        V sums = Ops::dup(0), counts = Ops::dup(0);
        int k = 0;
        for (; k + L <= bins; k += L) {
            V re, im;
            Ops::split(crs + k, re, im);
            const V a = phase(re, im);
            V d = Ops::sub(a, Ops::load(prevPhase + k));
            Ops::store(prevPhase + k, a);
            // Into -pi..pi: the two corrections exclude each other.
            d = Ops::add(Ops::sub(d, Ops::band(Ops::gt(d, pi), twoPi)), Ops::band(Ops::gt(minusPi, d), twoPi));
            const V significantBin = Ops::bor(Ops::gt(Ops::load(powL + k), thr), Ops::gt(Ops::load(powR + k), thr));
            sums = Ops::add(sums, Ops::band(Ops::shiftBy(Ops::mullo(d, d), by13), significantBin));
            counts = Ops::sub(counts, significantBin);
        }
        // Wrapping, in unsigned arithmetic.
        *sum = static_cast<int32_t>(static_cast<uint32_t>(*sum) + static_cast<uint32_t>(Ops::sumLanes(sums)));
        *significant += Ops::sumLanes(counts);
        phaseChangesPortable(crs + k, prevPhase + k, powL + k, powR + k, threshold, bins - k, sum, significant);
    }

    static int32_t spectra(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                           ComplexInt* crs, int bins, int32_t peak) {
        V top = Ops::dup(peak);
        int k = 0;
        for (; k + L <= bins; k += L) {
            V lre, lim, rre, rim, cre, cim;
            Ops::split(left + k, lre, lim);
            Ops::split(right + k, rre, rim);
            const V nl = smooth(Ops::template dot11<false>(lre, lre, lim, lim), Ops::load(powL + k));
            const V nr = smooth(Ops::template dot11<false>(rre, rre, rim, rim), Ops::load(powR + k));
            Ops::store(powL + k, nl);
            Ops::store(powR + k, nr);
            Ops::split(crs + k, cre, cim);
            Ops::join(crs + k, smooth(Ops::template dot11<false>(lre, rre, lim, rim), cre),
                      smooth(Ops::template dot11<true>(lim, rre, lre, rim), cim));
            top = Ops::max(top, Ops::max(nl, nr));
        }
        return spectraPortable(left + k, right + k, powL + k, powR + k, crs + k, bins - k, Ops::maxLane(top));
    }

    static void channelGains(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                             int32_t strength, ComplexInt* x, int bins) {
        const V vP = Ops::dup(P), vStrength = Ops::dup(strength), zero = Ops::dup(0);
        const V t0 = Ops::dup(kCurveThresholdQ15[0] >> 4), t1 = Ops::dup(kCurveThresholdQ15[1] >> 4),
                t2 = Ops::dup(kCurveThresholdQ15[2] >> 4);
        int k = 0;
        for (; k + L <= bins; k += L) {
            const V p = Ops::load(pow + k);
            V cre, cim;
            Ops::split(crs + k, cre, cim);
            // |cross| ~ 0.96043 max + 0.39783 min.
            const V ar = Ops::abs(cre), ai = Ops::abs(cim);
            const V u = Ops::max(ar, ai), s = Ops::min(ar, ai);
            const V mag = Ops::add(Ops::roundQ16(Ops::add(u, u), Ops::dup(kMagMax)),
                                   Ops::roundQ16(Ops::add(s, s), Ops::dup(kMagMin)));
            const V d = Ops::max(Ops::sub(p, mag), zero);
            const V nz = Ops::max(Ops::add(d, Ops::template mulShr<11>(Ops::sub(p, d), vP)), zero);
            // r ~ 2^26 / p through the normalised polynomial. For every
            // p above 8 (the others' gains are cleared below) m lies in
            // 2048..4095, so each product m x (-4 2^11), m x inner2
            // (32772..40960) and m x inner1 (-73724..-24596) fits in 32 bits
            // and its low word shifted is the 64-bit product's.
            const V e = Ops::sub(Ops::bitLength(p), Ops::dup(12));
            const V m = Ops::shiftBy(p, e);
            const V inner2 = Ops::add(Ops::dup(kRecip2), Ops::shr11(Ops::mullo(m, Ops::dup(kRecip3))));
            const V inner1 = Ops::add(Ops::dup(kRecip1), Ops::shr11(Ops::mullo(m, inner2)));
            const V t = Ops::add(Ops::dup(kRecip0), Ops::shr11(Ops::mullo(m, inner1)));
            const V r = Ops::shiftBy(t, e);
            const V g = Ops::min(Ops::max(Ops::template mulShr<15>(nz, r), zero), Ops::dup(kQ11One));
            // Powers of 8 and below give no reciprocal: amount 0.
            Ops::store(gains + k, Ops::clear(Ops::gt(Ops::dup(9), p), g));
        }
        // The gain curve at the strength, and then the spectrum times the
        // gain >> 11, each in a loop of its own (as the portable form does
        // it) so that every loop keeps its constants in registers.
        for (int j = 0; j < k; j += L) {
            const V xs = Ops::shr15(Ops::mullo(Ops::load(gains + j), vStrength));
            V slope = Ops::dup(kCurveSegmentQ15[0][0]), offset = Ops::dup(kCurveSegmentQ15[0][1] >> 4);
            const V above[3] = {Ops::gt(xs, t0), Ops::gt(xs, t1), Ops::gt(xs, t2)};
            for (int seg = 1; seg < 4; ++seg) {
                slope = Ops::select(above[seg - 1], Ops::dup(kCurveSegmentQ15[seg][0]), slope);
                offset = Ops::select(above[seg - 1], Ops::dup(kCurveSegmentQ15[seg][1] >> 4), offset);
            }
            const V y = Ops::add(offset, Ops::roundQ16(Ops::add(xs, xs), slope));
            Ops::store(gains + j, Ops::max(y, Ops::dup(kCurveFloor)));
        }
        for (int j = 0; j < k; j += L) {
            const V gain = Ops::load(gains + j);
            V xre, xim;
            Ops::split(x + j, xre, xim);
            Ops::join(x + j, Ops::template mulShr<11>(xre, gain), Ops::template mulShr<11>(xim, gain));
        }
        if (k < bins) channelGainsPortable(o, gains + k, pow + k, crs + k, P, strength, x + k, bins - k);
    }
};

}  // namespace windnr
}  // namespace tavro

#endif
