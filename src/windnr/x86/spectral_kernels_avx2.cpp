// Per-bin loops of the spectral suppression with AVX2, eight bins per
// vector, written for this level over a small layer of 256-bit operations
// (each loop says how it differs from the portable form, and why the
// values are the same). A product of two 32-bit values is vpmuldq's 64-bit
// one, formed for the even lanes and (shifted down) for the odd lanes,
// each bin's shifted product put back in its own lane with its low 32 bits
// kept as the scalar form does.

#include "common/isa_guard.h"

#include <type_traits>

#include "common/fixed_point.h"
#include "windnr/spectral_kernels_internal.h"

namespace tavro {
namespace windnr {
namespace {

struct Avx2Ops {
    using V = __m256i;

    static V load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V dup(int32_t v) { return _mm256_set1_epi32(v); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V max(V a, V b) { return _mm256_max_epi32(a, b); }
    static V min(V a, V b) { return _mm256_min_epi32(a, b); }
    static V abs(V a) { return _mm256_abs_epi32(a); }
    static V mullo(V a, V b) { return _mm256_mullo_epi32(a, b); }
    static V shr1(V a) { return _mm256_srai_epi32(a, 1); }
    static V shr15(V a) { return _mm256_srai_epi32(a, 15); }
    static V shr11(V a) { return _mm256_srai_epi32(a, 11); }

    // The 64-bit products of the even lanes and of the odd lanes.
    static V evenProduct(V a, V b) { return _mm256_mul_epi32(a, b); }
    static V oddProduct(V a, V b) { return _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)); }
    // Bits S..S+31 of each lane's product, back in its lane.
    template <int S>
    static V lowWordsShifted(V even, V odd) {
        return _mm256_blend_epi32(_mm256_srli_epi64(even, S), _mm256_slli_epi64(odd, 32 - S), 0xAA);
    }
    template <int S>
    static V mulShr(V a, V b) { return lowWordsShifted<S>(evenProduct(a, b), oddProduct(a, b)); }
    static V roundQ16(V a, V b) {
        const V half = _mm256_set1_epi64x(1 << 15);
        return lowWordsShifted<16>(_mm256_add_epi64(evenProduct(a, b), half), _mm256_add_epi64(oddProduct(a, b), half));
    }
    static V gt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static V clear(V mask, V a) { return _mm256_andnot_si256(mask, a); }
    static int32_t sumLanes(V v) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(s);
    }
    static int32_t maxLane(V v) {
        __m128i s = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        s = _mm_max_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_max_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(s);
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const __m256 a = _mm256_castsi256_ps(load(&c[0].re)), b = _mm256_castsi256_ps(load(&c[4].re));
        // The shuffles work per 128-bit half: bins 0 1 4 5 2 3 6 7.
        re = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
        im = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
    }
};

using V = __m256i;

// The phases of (x[j], y[j]), j = 0, 1, by 13 vectoring iterations, Q13
// radians, as the scalar form gives them (0 for (0, 0)); every lane takes
// both sides of each decision and keeps one. Each iteration's "negated
// where y < 0" is vpsignd by y | 1 (never 0, negative exactly where y is),
// which negates with the same wrap as the scalar form; its shifts are by
// the iteration's constant. Two vectors go through the iterations side by
// side: each one's chain of dependent steps is long, and the two overlap.
TAVRO_INLINE void vectoringPhases(const V (&x)[2], const V (&y)[2], V (&phase)[2]) {
    const V zero = _mm256_setzero_si256();
    V vx[2], vy[2], acc[2], origin[2];
    for (int j = 0; j < 2; ++j) {
        origin[j] = _mm256_and_si256(_mm256_cmpeq_epi32(x[j], zero), _mm256_cmpeq_epi32(y[j], zero));
        const V xNeg = _mm256_cmpgt_epi32(zero, x[j]), yPos = _mm256_cmpgt_epi32(y[j], zero);
        // x < 0: a quarter turn, clockwise for y > 0, else anticlockwise.
        const V turnA = _mm256_and_si256(xNeg, yPos), turnB = _mm256_andnot_si256(yPos, xNeg);
        const V negX = _mm256_sub_epi32(zero, x[j]), negY = _mm256_sub_epi32(zero, y[j]);
        vx[j] = _mm256_blendv_epi8(_mm256_blendv_epi8(x[j], negY, turnB), y[j], turnA);
        vy[j] = _mm256_blendv_epi8(_mm256_blendv_epi8(y[j], x[j], turnB), negX, turnA);
        acc[j] = _mm256_or_si256(_mm256_and_si256(turnA, _mm256_set1_epi32(-kHalfPiQ13)),
                                 _mm256_and_si256(turnB, _mm256_set1_epi32(kHalfPiQ13)));
    }
    for (int i = 0; i < kAtanSteps; ++i) {
        const V atan = _mm256_set1_epi32(kAtanQ13[i]);
        for (int j = 0; j < 2; ++j) {
            const V sign = _mm256_or_si256(vy[j], _mm256_set1_epi32(1));
            const V xs = _mm256_srai_epi32(vx[j], i), ys = _mm256_srai_epi32(vy[j], i);
            vx[j] = _mm256_add_epi32(vx[j], _mm256_sign_epi32(ys, sign));
            vy[j] = _mm256_sub_epi32(vy[j], _mm256_sign_epi32(xs, sign));
            acc[j] = _mm256_sub_epi32(acc[j], _mm256_sign_epi32(atan, sign));
        }
    }
    for (int j = 0; j < 2; ++j) phase[j] = _mm256_andnot_si256(origin[j], _mm256_sub_epi32(zero, acc[j]));
}

// t of the reciprocal polynomial for every m of 2048..4095 (the normalised
// powers), computed as the portable loop does: 16386..32768, so t << 8
// fits in 32 bits.
constexpr bool reciprocalFitsShifted() {
    for (int32_t m = 2048; m < 4096; ++m) {
        const int32_t inner2 = add32w(kRecip2, mulShr32(m, kRecip3, 11));
        const int32_t inner1 = add32w(kRecip1, mulShr32(m, inner2, 11));
        const int32_t t = add32w(kRecip0, mulShr32(m, inner1, 11));
        if (t <= 0 || t >= (1 << 23)) return false;
    }
    return true;
}
static_assert(reciprocalFitsShifted(), "the reciprocal's t << 8 must fit in 32 bits");

// One channel's gains, eight bins per step: the suppression amount, then
// the gain curve with the spectrum times the gain, as the portable loops
// give them (gains[] keeps the curve's values).
//   - The normalisation of p (> 8) to m = p >> e (e = bitLength - 12, a
//     left shift for e < 0) reads m's twelve bits from the float of p made
//     exact (the low 8 bits cleared above 2^24): the implicit one and the
//     top eleven bits of the fraction. The exponent of that float gives
//     e + 8 >= 0, and r = t >> e (or t << -e) is (t << 8) >> (e + 8), exact
//     as t << 8 fits (above).
//   - The curve's segment is the count of thresholds below x: the sum of
//     the three all-ones masks, 0, -1, -2, -3, indexes the segment's slope
//     and offset in a vector (its low three bits: 0, 7, 6, 5).
//   - Narrow: 0 <= strength <= 1 (Q15), so x <= 2048 and every product
//     (x + x) x slope fits in 32 bits (|slope| < 2^18): the 64-bit product
//     is the 32-bit one.
//   - The gains are spread to (re, im) pairs, so that the spectrum is
//     scaled as it lies, four bins per vector.
// Each statement over N vectors (N bins / 8) in turn: the steps' chains of
// dependent operations then sit side by side in the instruction stream,
// where the processor's window overlaps them (one step's chain alone is
// longer than the window reaches across steps).
template <int N, typename F>
TAVRO_INLINE void each(F f) {
    for (int j = 0; j < N; ++j) f(j);
}

template <bool Narrow>
struct GainSteps {
    using O = Avx2Ops;
    const V vP, vStrength;

    // The suppression amount's numerator nz into gains[].
    template <int N>
    TAVRO_INLINE void amount(const int32_t* pow, const ComplexInt* crs, int32_t* gains, int k) const {
        const V zero = _mm256_setzero_si256();
        V p[N], cre[N], cim[N], u[N], s[N], d[N];
        each<N>([&](int j) { p[j] = O::load(pow + k + 8 * j); });
        each<N>([&](int j) { O::split(crs + k + 8 * j, cre[j], cim[j]); });
        // |cross| ~ 0.96043 max + 0.39783 min.
        each<N>([&](int j) {
            const V ar = O::abs(cre[j]), ai = O::abs(cim[j]);
            u[j] = O::max(ar, ai);
            s[j] = O::min(ar, ai);
        });
        each<N>([&](int j) {
            const V mag = O::add(O::roundQ16(O::add(u[j], u[j]), O::dup(kMagMax)),
                                 O::roundQ16(O::add(s[j], s[j]), O::dup(kMagMin)));
            d[j] = O::max(O::sub(p[j], mag), zero);
        });
        each<N>([&](int j) {
            O::store(gains + k + 8 * j, O::max(O::add(d[j], O::mulShr<11>(O::sub(p[j], d[j]), vP)), zero));
        });
    }

    // nz / p in Q11 into gains[].
    template <int N>
    TAVRO_INLINE void ratio(const int32_t* pow, int32_t* gains, int k) const {
        const V zero = _mm256_setzero_si256();
        V p[N], bits[N], m[N], t[N], g[N];
        each<N>([&](int j) { p[j] = O::load(pow + k + 8 * j); });
        // r ~ 2^26 / p.
        each<N>([&](int j) {
            const V big = _mm256_cmpgt_epi32(p[j], O::dup(0xFFFFFF));
            const V exact = _mm256_blendv_epi8(p[j], _mm256_and_si256(p[j], O::dup(~0xFF)), big);
            bits[j] = _mm256_castps_si256(_mm256_cvtepi32_ps(exact));
        });
        each<N>([&](int j) {
            m[j] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi32(bits[j], 12), O::dup(0x800)), O::dup(0xFFF));
        });
        each<N>([&](int j) { t[j] = O::add(O::dup(kRecip2), O::shr11(O::mullo(m[j], O::dup(kRecip3)))); });
        each<N>([&](int j) { t[j] = O::add(O::dup(kRecip1), O::shr11(O::mullo(m[j], t[j]))); });
        each<N>([&](int j) { t[j] = O::add(O::dup(kRecip0), O::shr11(O::mullo(m[j], t[j]))); });
        each<N>([&](int j) {
            const V e8 = _mm256_sub_epi32(_mm256_srli_epi32(bits[j], 23), O::dup(126 + 12 - 8));
            const V r = _mm256_srav_epi32(_mm256_slli_epi32(t[j], 8), e8);
            g[j] = O::min(O::max(O::mulShr<15>(O::load(gains + k + 8 * j), r), zero), O::dup(kQ11One));
        });
        // Powers of 8 and below give no reciprocal: amount 0.
        each<N>([&](int j) { O::store(gains + k + 8 * j, O::clear(O::gt(O::dup(9), p[j]), g[j])); });
    }

    // The gain curve at the strength into gains[], and the spectrum times
    // the gain >> 11, (re, im) pairs as they lie.
    template <int N>
    TAVRO_INLINE void curve(int32_t* gains, ComplexInt* x, int k) const {
        const V slopes = _mm256_setr_epi32(kCurveSegmentQ15[0][0], 0, 0, 0, 0, kCurveSegmentQ15[3][0],
                                           kCurveSegmentQ15[2][0], kCurveSegmentQ15[1][0]);
        const V offsets = _mm256_setr_epi32(kCurveSegmentQ15[0][1] >> 4, 0, 0, 0, 0, kCurveSegmentQ15[3][1] >> 4,
                                            kCurveSegmentQ15[2][1] >> 4, kCurveSegmentQ15[1][1] >> 4);
        V xs[N], seg[N], y[N];
        each<N>([&](int j) { xs[j] = O::shr15(O::mullo(O::load(gains + k + 8 * j), vStrength)); });
        each<N>([&](int j) {
            seg[j] = O::add(O::add(O::gt(xs[j], O::dup(kCurveThresholdQ15[0] >> 4)),
                                   O::gt(xs[j], O::dup(kCurveThresholdQ15[1] >> 4))),
                            O::gt(xs[j], O::dup(kCurveThresholdQ15[2] >> 4)));
        });
        each<N>([&](int j) {
            const V slope = _mm256_permutevar8x32_epi32(slopes, seg[j]);
            const V x2 = O::add(xs[j], xs[j]);
            const V scaled = Narrow ? _mm256_srai_epi32(_mm256_add_epi32(O::mullo(x2, slope), O::dup(1 << 15)), 16)
                                    : O::roundQ16(x2, slope);
            y[j] = O::max(O::add(_mm256_permutevar8x32_epi32(offsets, seg[j]), scaled), O::dup(kCurveFloor));
        });
        each<N>([&](int j) { O::store(gains + k + 8 * j, y[j]); });
        each<N>([&](int j) {
            for (int h = 0; h < 2; ++h) {
                const V g = _mm256_permutevar8x32_epi32(y[j], h == 0 ? _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)
                                                                     : _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
                int32_t* const at = &x[k + 8 * j + 4 * h].re;
                const V v = O::load(at);
                O::store(at, O::lowWordsShifted<11>(O::evenProduct(v, g), _mm256_mul_epi32(_mm256_srli_epi64(v, 32), g)));
            }
        });
    }
};

template <bool Narrow>
void channelGainsFused(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                       int32_t strength, ComplexInt* x, int bins) {
    const GainSteps<Narrow> steps{_mm256_set1_epi32(P), _mm256_set1_epi32(strength)};
    const int whole = bins / 8 * 8, blocks = bins / 64 * 64;
    // Sixty-four bins per step, then eight. Three loops: one loop for all
    // would make each step's chain longer still.
    for (int k = 0; k < blocks; k += 64) steps.template amount<8>(pow, crs, gains, k);
    for (int k = blocks; k < whole; k += 8) steps.template amount<1>(pow, crs, gains, k);
    for (int k = 0; k < blocks; k += 64) steps.template ratio<8>(pow, gains, k);
    for (int k = blocks; k < whole; k += 8) steps.template ratio<1>(pow, gains, k);
    for (int k = 0; k < blocks; k += 64) steps.template curve<8>(gains, x, k);
    for (int k = blocks; k < whole; k += 8) steps.template curve<1>(gains, x, k);
    if (whole < bins)
        channelGainsPortable(o, gains + whole, pow + whole, crs + whole, P, strength, x + whole, bins - whole);
}

}  // namespace

void phaseChangesAvx2(const ComplexInt* crs, int32_t* prevPhase, const int32_t* powL, const int32_t* powR,
                      int32_t threshold, int bins, int32_t* sum, int32_t* significant) {
    const V thr = _mm256_set1_epi32(threshold), pi = _mm256_set1_epi32(kPiQ13),
            minusPi = _mm256_set1_epi32(-kPiQ13), twoPi = _mm256_set1_epi32(kTwoPiQ13);
    const V lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    V sums = _mm256_setzero_si256(), counts = _mm256_setzero_si256();
    // Sixteen bins from k; Whole: all of them exist, else only the lanes of
    // bins below `bins` are read, written and counted.
    auto step = [&](int k, auto whole) {
        constexpr bool kWhole = decltype(whole)::value;
        V re[2], im[2], prev[2], pl[2], pr[2], valid[2], a[2];
        for (int j = 0; j < 2; ++j) {
            const int at = k + 8 * j;
            if (kWhole) {
                valid[j] = _mm256_set1_epi32(-1);
                Avx2Ops::split(crs + at, re[j], im[j]);
                prev[j] = Avx2Ops::load(prevPhase + at);
                pl[j] = Avx2Ops::load(powL + at);
                pr[j] = Avx2Ops::load(powR + at);
            } else {
                valid[j] = _mm256_cmpgt_epi32(_mm256_set1_epi32(bins - at), lanes);
                // The bins' (re, im) words: lane pairs of the valid lanes.
                const V lo = _mm256_permutevar8x32_epi32(valid[j], _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
                const V hi = _mm256_permutevar8x32_epi32(valid[j], _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
                const __m256 u = _mm256_castsi256_ps(_mm256_maskload_epi32(&crs[at].re, lo));
                const __m256 v = _mm256_castsi256_ps(_mm256_maskload_epi32(&crs[at + 4].re, hi));
                re[j] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0))),
                                                 _MM_SHUFFLE(3, 1, 2, 0));
                im[j] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1))),
                                                 _MM_SHUFFLE(3, 1, 2, 0));
                prev[j] = _mm256_maskload_epi32(prevPhase + at, valid[j]);
                pl[j] = _mm256_maskload_epi32(powL + at, valid[j]);
                pr[j] = _mm256_maskload_epi32(powR + at, valid[j]);
            }
        }
        vectoringPhases(re, im, a);
        for (int j = 0; j < 2; ++j) {
            const int at = k + 8 * j;
            V d = _mm256_sub_epi32(a[j], prev[j]);
            if (kWhole)
                Avx2Ops::store(prevPhase + at, a[j]);
            else
                _mm256_maskstore_epi32(prevPhase + at, valid[j], a[j]);
            // Into -pi..pi: the two corrections exclude each other.
            d = _mm256_add_epi32(_mm256_sub_epi32(d, _mm256_and_si256(_mm256_cmpgt_epi32(d, pi), twoPi)),
                                 _mm256_and_si256(_mm256_cmpgt_epi32(minusPi, d), twoPi));
            const V counted = _mm256_and_si256(
                valid[j], _mm256_or_si256(_mm256_cmpgt_epi32(pl[j], thr), _mm256_cmpgt_epi32(pr[j], thr)));
            sums = _mm256_add_epi32(sums, _mm256_and_si256(_mm256_srai_epi32(_mm256_mullo_epi32(d, d), 13), counted));
            counts = _mm256_sub_epi32(counts, counted);
        }
    };
    int k = 0;
    for (; k + 16 <= bins; k += 16) step(k, std::true_type{});
    if (k < bins) step(k, std::false_type{});
    // Wrapping, in unsigned arithmetic.
    *sum = static_cast<int32_t>(static_cast<uint32_t>(*sum) + static_cast<uint32_t>(Avx2Ops::sumLanes(sums)));
    *significant += Avx2Ops::sumLanes(counts);
}

// Eight bins per step, the spectra read as they lie, (re, im) pairs: the
// products of the even words (the real parts) and of the odd ones moved
// down give each bin's 64-bit sums in its own 64-bit lane. The cross
// spectrum goes back as pairs (its real part down, its imaginary part up
// into the odd word); the powers of the two halves' bins are packed into
// one vector in bin order.
int32_t spectraAvx2(const ComplexInt* left, const ComplexInt* right, int32_t* powL, int32_t* powR,
                    ComplexInt* crs, int bins, int32_t peak) {
    using O = Avx2Ops;
    auto smooth = [](V fresh, V old) { return O::add(fresh, O::shr1(O::sub(old, fresh))); };
    // Bits 11..42 of the 64-bit lanes of a (bins 0..3) and b (4..7), in
    // bin order.
    auto pack = [](V a, V b) {
        const __m256 lo = _mm256_castsi256_ps(_mm256_srli_epi64(a, 11)), hi = _mm256_castsi256_ps(_mm256_srli_epi64(b, 11));
        return _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                                        _MM_SHUFFLE(3, 1, 2, 0));
    };
    V top = O::dup(peak);
    int k = 0;
    for (; k + 8 <= bins; k += 8) {
        V pl[2], pr[2];
        for (int h = 0; h < 2; ++h) {
            const V l = O::load(&left[k + 4 * h].re), r = O::load(&right[k + 4 * h].re);
            const V lo = _mm256_srli_epi64(l, 32), ro = _mm256_srli_epi64(r, 32);
            pl[h] = _mm256_add_epi64(_mm256_mul_epi32(l, l), _mm256_mul_epi32(lo, lo));
            pr[h] = _mm256_add_epi64(_mm256_mul_epi32(r, r), _mm256_mul_epi32(ro, ro));
            const V cre = _mm256_add_epi64(_mm256_mul_epi32(l, r), _mm256_mul_epi32(lo, ro));
            const V cim = _mm256_sub_epi64(_mm256_mul_epi32(lo, r), _mm256_mul_epi32(l, ro));
            int32_t* const c = &crs[k + 4 * h].re;
            O::store(c, smooth(O::lowWordsShifted<11>(cre, cim), O::load(c)));
        }
        const V nl = smooth(pack(pl[0], pl[1]), O::load(powL + k));
        const V nr = smooth(pack(pr[0], pr[1]), O::load(powR + k));
        O::store(powL + k, nl);
        O::store(powR + k, nr);
        top = O::max(top, O::max(nl, nr));
    }
    return spectraPortable(left + k, right + k, powL + k, powR + k, crs + k, bins - k, O::maxLane(top));
}

void channelGainsAvx2(Velmira_WindNR& o, int32_t* gains, int32_t* pow, ComplexInt* crs, int32_t P,
                      int32_t strength, ComplexInt* x, int bins) {
    // The curve's product in 32 bits wherever the strength keeps it there.
    if (strength >= 0 && strength <= kQ15One)
        channelGainsFused<true>(o, gains, pow, crs, P, strength, x, bins);
    else
        channelGainsFused<false>(o, gains, pow, crs, P, strength, x, bins);
}

}  // namespace windnr
}  // namespace tavro
