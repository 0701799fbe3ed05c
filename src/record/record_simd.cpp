// The record level control's kernels at every level, and the chunked
// gain passes: the gain recurrence of a chunk of pairs runs first, exactly as
// the stage's loop runs it, then the chunk's gains are applied in one vector
// pass. Chunks keep the series on the stack small.
#include "record/record_simd.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/fixed_point.h"
#include "record/drc_internal.h"
#include "tavrorec_record.h"
#include "miccal/stereo_sections.h"

namespace tavro {
namespace record {
namespace simd_kernels {

int16_t peakPortable(const int16_t *x, int n) { return peakTail(x, 0, n, 0); }

float louderSquaresPortable(const int16_t *x, int pairs) { return louderSquaresTail(x, 0, pairs, 0.0f); }

void inputGainPortable(int16_t *x, int n, int16_t gain) { inputGainTail(x, 0, n, gain); }

void gainQ11Portable(const int16_t *x, const int16_t *g, int16_t *y, int pairs) {
    gainQ11Tail(x, g, y, 0, pairs);
}

int16_t gainQ11PeakPortable(const int16_t *x, const int16_t *g, int16_t *y, int pairs, int16_t peak) {
    gainQ11Tail(x, g, y, 0, pairs);
    return peakTail(y, 0, 2 * pairs, peak);
}

Kernels kernelsFor(simd::Level l) {
    Kernels k{};
    k.peak = peakPortable;
    k.louderSquares = louderSquaresPortable;
    k.inputGain = inputGainPortable;
    k.gainQ11 = gainQ11Portable;
    k.seriesSteps = seriesStepsPortable;
    k.gainedLevels = nullptr;
    k.seriesAhead = false;
    k.sectionsLevels = nullptr;
    k.gainQ11Peak = nullptr;
    initArch(&k, l);
    return k;
}

// The stage's step on each series in turn (gainStep with the coefficient
// the loops choose: rise above the target, fall below it, ramped for
// series 1 and 2).
void seriesStepsPortable(SeriesLanes *s, int m0, int pairs, int16_t *const out[3], double factor0) {
    for (int k = 0; k < 3; ++k) {
        const int32_t T = s->T[k];
        int32_t G = static_cast<int32_t>(T - s->d[k]);
        for (int j = 0; j < pairs; ++j) {
            int32_t c = T > G ? s->rise[k] : s->fall[k];
            const int64_t rampNow = int64_t{s->ramp} * (m0 + j);
            if (k > 0 && rampNow < c) c = static_cast<int32_t>(rampNow);
            G = gainStep(G, T, static_cast<int16_t>(c), static_cast<int16_t>(c));
            const int16_t g = static_cast<int16_t>(shr32(G, 16));
            out[k][j] = k > 0 ? g : static_cast<int16_t>(static_cast<int32_t>(factor0 * static_cast<double>(g)));
        }
        s->d[k] = static_cast<int64_t>(T) - G;
    }
}

const simd::KernelsByLevel<Kernels> kByLevel(kernelsFor);

}  // namespace simd_kernels

namespace {
constexpr int kChunkPairs = 64;

// Pairs in the chunk from pair m0 of a frame of n values.
inline int chunkPairs(int n, int m0) { return n / 2 - m0 < kChunkPairs ? n / 2 - m0 : kChunkPairs; }

// sub32s(T, G) in one saturating subtract where the processor has one.
inline int32_t distance(int32_t T, int32_t G) { return qsub32(T, G); }
}  // namespace

// The calibration's stereo sections, one coefficient set on both channels.
void stereoBiquad(int16_t *x, int pairs, const int32_t *coef, int32_t *sl, int32_t *sr) {
    miccal::stereoSection(x, pairs, {{coef, coef}, {sl, sr}});
}

void stereoBiquadCascade(int16_t *x, int pairs, const int32_t *coefA, int32_t *slA, int32_t *srA,
                         const int32_t *coefB, int32_t *slB, int32_t *srB) {
    miccal::stereoSections(x, pairs, {{coefA, coefA}, {slA, srA}}, {{coefB, coefB}, {slB, srB}});
}

// The gain pass of the chunked DRC passes, or null where the level has no
// vector one (the stage's loop is then the faster path).
simd_kernels::GainQ11Fn vectorGainPass() {
    const simd_kernels::GainQ11Fn f = simd_kernels::kernels().gainQ11;
    return f == simd_kernels::gainQ11Portable ? nullptr : f;
}

namespace {

// Gain steps with a fixed pair of coefficients (rise while below the target,
// fall above it) for the pairs j .. end - 1 of a chunk, the gain map(G) of
// each written to gains. A step that leaves the gain where it was repeats
// for every later pair: *settled is set and the pairs from the returned
// index on take that same gain.
template <typename Map>
int fixedCoefficientSteps(int32_t *gainState, int32_t T, int16_t rise, int16_t fall, int16_t *gains,
                          int j, int end, Map map, bool *settled, int16_t *g) {
    int32_t G = *gainState;
    for (; j < end && !*settled; ++j) {
        const int32_t before = G;
        G = gainStepBy(G, distance(T, G), rise, fall);
        *g = map(G);
        gains[j] = *g;
        *settled = G == before;
    }
    *gainState = G;
    return j;
}

void simpleDrcGeneral(simd_kernels::GainQ11Fn apply, int16_t *samples, int n, int32_t T, int16_t rise,
                      int16_t fall, int32_t rampPerPair, int32_t *gainState) {
    int16_t gains[kChunkPairs];
    int32_t G = *gainState;
    // Once the ramp has passed both coefficients, the step coefficient is
    // rise or fall by the direction alone.
    const int32_t largest = rise > fall ? rise : fall;
    bool settled = false;
    int16_t g = 0;
    for (int m0 = 0; 2 * m0 < n; m0 += kChunkPairs) {
        const int pairs = chunkPairs(n, m0);
        int j = 0;
        // The ramp's coefficient rampPerPair x m is formed in 64 bits: a
        // ramp above 2^31 / 4096 per pair would wrap in 32.
        for (; j < pairs && !settled && (rampPerPair < 0 || int64_t{rampPerPair} * (m0 + j) < largest); ++j) {
            const int m = m0 + j;
            const int32_t before = G;
            int32_t c = T > G ? rise : fall;
            const int64_t rampNow = int64_t{rampPerPair} * m;
            // With the ramp past the coefficient, an unchanged gain repeats.
            const bool ramped = rampPerPair >= 0 && rampNow >= c;
            if (rampNow < c) c = static_cast<int32_t>(rampNow);
            const int16_t c16 = static_cast<int16_t>(c);
            G = gainStepBy(G, distance(T, G), c16, c16);
            g = static_cast<int16_t>(shr32(G, 16));
            gains[j] = g;
            settled = ramped && G == before;
        }
        j = fixedCoefficientSteps(&G, T, rise, fall, gains, j, pairs,
                                  [](int32_t x) { return static_cast<int16_t>(shr32(x, 16)); },
                                  &settled, &g);
        for (; j < pairs; ++j) gains[j] = g;
        int16_t *p = samples + 2 * m0;
        apply(p, gains, p, pairs);
    }
    *gainState = G;
}

// The factor is at most 0.717 on a 16-bit gain: the result fits 16 bits.
inline int16_t scaledGain(double outputFactor, int16_t g) {
    return static_cast<int16_t>(static_cast<int32_t>(outputFactor * static_cast<double>(g)));
}

// The delayed pairs m0 .. m0 + pairs - 1 under the gains to the output,
// the current ones into the delay line.
void applyDelayed(simd_kernels::GainQ11Fn apply, int16_t *samples, int16_t *delay, int m0, int pairs,
                  const int16_t *gains) {
    int16_t current[2 * kChunkPairs];
    const size_t bytes = sizeof(int16_t) * 2 * static_cast<size_t>(pairs);
    std::memcpy(current, samples + 2 * m0, bytes);
    apply(delay + 2 * m0, gains, samples + 2 * m0, pairs);
    std::memcpy(delay + 2 * m0, current, bytes);
}

void rmsDrcGeneral(simd_kernels::GainQ11Fn apply, int16_t *samples, int16_t *delay, int n, int32_t T,
                   int16_t rise, int16_t fall, double outputFactor, int32_t *gainState) {
    int16_t gains[kChunkPairs];
    auto scaled = [outputFactor](int32_t x) {
        return scaledGain(outputFactor, static_cast<int16_t>(shr32(x, 16)));
    };
    bool settled = false;
    int16_t a = 0;
    for (int m0 = 0; 2 * m0 < n; m0 += kChunkPairs) {
        const int pairs = chunkPairs(n, m0);
        int j = fixedCoefficientSteps(gainState, T, rise, fall, gains, 0, pairs, scaled, &settled, &a);
        for (; j < pairs; ++j) gains[j] = a;
        applyDelayed(apply, samples, delay, m0, pairs, gains);
    }
}


// The distance form of the gain step. While the saturating distance
// D = sat(T - G) equals T - G, the step moves the distance itself:
//   D' = D - floor(c * F / 2^15),   F = D less 2^16 when bit 15 of D is set
// (the step's split of D into a coarse upper half and a signed lower half,
// 2c * hi + floor(c * lo / 2^15), is that one product), and G = T - D.
// With both coefficients in 0 .. 32767 a distance >= 0 stays >= 0, and one
// below 0 rises to at most 2c + 1; so the distances of a whole run lie in
// [min(D0, 0), max(D0, 2^17)] and neither the distance saturates nor the
// gain wraps once the start passes distanceFormHolds. The step is then one
// product and no branch: a short serial chain.
// A distance >= 0 stays >= 0 and one below 0 only rises, so a run of steps
// has at most two phases: below 0 (coefficient cf) and then at or above 0
// (coefficient cr; at 0 either coefficient leaves the distance at 0). Each
// phase runs with its coefficient fixed, and the step reads the distance's
// sign nowhere: its serial chain is a product, an addition and a shift.
#if UINTPTR_MAX > 0xFFFFFFFFu
// 64-bit registers: the distance itself, and the step as
//   D - floor(c F / 2^15) = (k D + b) >> 15,  k = 2^15 - c,
//   b = 2^15 - 1 (the ceiling of k D / 2^15), plus 2^16 c if bit 15 of D
// is set (that is the 2c which the split of D adds back); b is chosen from
// D while the product forms.
using Distance = int64_t;
constexpr int64_t kDistanceLimit = INT32_MAX;
inline Distance toDistance(int64_t d) { return d; }
inline int64_t fromDistance(Distance D) { return D; }

struct StepCoefficient {
    int64_t k, bLow, bHigh;
    explicit StepCoefficient(int32_t c)
        : k(32768 - int64_t{c}), bLow(32767), bHigh(32767 + int64_t{c} * 65536) {}
    // The coefficient c + r from that of c.
    void raise(int32_t r) {
        k -= r;
        bHigh += int64_t{r} * 65536;
    }
};

inline Distance distanceStep(Distance D, const StepCoefficient &s) {
    const int64_t b = (D & 0x8000) != 0 ? s.bHigh : s.bLow;
    return (s.k * D + b) >> 15;
}
#else
// 32-bit registers: E = 2D in one register (distances kept within 2^29, so
// that 2F fits 32 bits) and the coefficient as c * 2^16; then
// floor(c * F / 2^15) is the upper word of 2F * c * 2^16, one multiply-high.
using Distance = int32_t;
constexpr int64_t kDistanceLimit = int64_t{1} << 29;
inline Distance toDistance(int64_t d) { return static_cast<int32_t>(2 * d); }
inline int64_t fromDistance(Distance E) { return E >> 1; }

struct StepCoefficient {
    int32_t c16;
    explicit StepCoefficient(int32_t c) : c16(c * 65536) {}
    // The coefficient c + r from that of c (c + r below 2^15).
    void raise(int32_t r) { c16 += r * 65536; }
};

inline Distance distanceStep(Distance E, const StepCoefficient &s) {
    const int32_t F2 = E - 2 * (E & 0x10000);
    const int32_t q = static_cast<int32_t>((static_cast<int64_t>(F2) * s.c16) >> 32);
    return E - 2 * q;
}
#endif

bool distanceFormHolds(int32_t T, int32_t G, int16_t cr, int16_t cf) {
    const int64_t D = static_cast<int64_t>(T) - G;
    return cr >= 0 && cf >= 0 && D <= kDistanceLimit && D >= -kDistanceLimit &&
           T >= INT32_MIN + (int32_t{1} << 17);
}

inline int16_t gainOf(int32_t T, Distance D) {
    return static_cast<int16_t>(shr32(static_cast<int32_t>(T - fromDistance(D)), 16));
}

// The coefficients of the simplified DRC's ramp: min(ramp * m, rise) at
// or above 0, min(ramp * m, fall) below it, for pair m of the frame.
struct RampCoefficients {
    int32_t ramp, rise, fall;
    // min(ramp x m, coefficient), the product in 64 bits.
    static int32_t upTo(int64_t rampNow, int32_t c) { return rampNow < c ? static_cast<int32_t>(rampNow) : c; }
    StepCoefficient below(int m) const { return StepCoefficient(upTo(int64_t{ramp} * m, fall)); }
    StepCoefficient above(int m) const { return StepCoefficient(upTo(int64_t{ramp} * m, rise)); }
};

// The coefficients once fixed: fall below 0, rise at or above it.
struct FixedCoefficients {
    StepCoefficient rise, fall;
    const StepCoefficient &below(int) const { return fall; }
    const StepCoefficient &above(int) const { return rise; }
};

// A frame's gain series in distance form: target, the distance, and
// whether a step with the fixed coefficients has left it where it was (it
// then repeats for every later pair).
struct DistanceSeries {
    int32_t T;
    Distance D;
    bool settled = false;

    DistanceSeries(int32_t target, int32_t G) : T(target), D(toDistance(static_cast<int64_t>(target) - G)) {}

    // Steps for the pairs j .. end - 1 of the chunk from pair m0 of the
    // frame, map(gain) of each written to gains, below 0 and then at or
    // above it. With Settle, a step that leaves the distance unchanged sets
    // settled and ends the run; returns the index of the next pair.
    template <bool Settle, typename Coefs, typename Map>
    int steps(const Coefs &co, int m0, int j, int end, int16_t *gains, Map map) {
        j = phase<Settle, true>(co, m0, j, end, gains, map);
        return settled ? j : phase<Settle, false>(co, m0, j, end, gains, map);
    }

    // The steps of one phase: while the distance is below 0 (Below), or
    // to the end of the run.
    template <bool Settle, bool Below, typename Coefs, typename Map>
    int phase(const Coefs &co, int m0, int j, int end, int16_t *gains, Map map) {
        if constexpr (std::is_same_v<Coefs, RampCoefficients>) {
            if (!Settle) return rampPhase<Below>(co, m0, j, end, gains, map);
        }
        const int32_t target = T;
        Distance d = D;
        for (; j < end && (!Below || d < 0); ++j) {
            const Distance before = d;
            d = distanceStep(d, Below ? co.below(m0 + j) : co.above(m0 + j));
            gains[j] = map(gainOf(target, d));
            if (Settle && d == before) {
                settled = true;
                ++j;
                break;
            }
        }
        D = d;
        return j;
    }

    // The ramped steps of one phase: the coefficient ramp x m, kept by
    // adding the ramp pair by pair, while it is below the phase's
    // coefficient (fall below 0, rise at or above it), and that coefficient
    // from the pair where the ramp reaches it: min(ramp x m, coefficient),
    // as RampCoefficients forms it, without a product per pair.
    template <bool Below, typename Map>
    int rampPhase(const RampCoefficients &co, int m0, int j, int end, int16_t *gains, Map map) {
        const int32_t target = T, cap = Below ? co.fall : co.rise, ramp = co.ramp;
        // The first pair of the frame with ramp x m >= cap (none for a ramp of 0).
        const int64_t capAt = ramp > 0 ? (int64_t{cap} + ramp - 1) / ramp : int64_t{INT32_MAX};
        const int split = capAt - m0 < j ? j : capAt - m0 < end ? static_cast<int>(capAt - m0) : end;
        Distance d = D;
        if (j < split) {
            StepCoefficient c(static_cast<int32_t>(int64_t{ramp} * (m0 + j)));
            for (; j < split && (!Below || d < 0); ++j) {
                d = distanceStep(d, c);
                gains[j] = map(gainOf(target, d));
                c.raise(ramp);
            }
        }
        const StepCoefficient c(cap);
        for (; j < end && (!Below || d < 0); ++j) {
            d = distanceStep(d, c);
            gains[j] = map(gainOf(target, d));
        }
        D = d;
        return j;
    }

    // Steps with the fixed coefficients for the pairs j .. pairs - 1 of a
    // chunk; once settled, the rest of the chunk takes the same gain.
    template <typename Map>
    void fixedSteps(const FixedCoefficients &co, int16_t *gains, int j, int pairs, Map map) {
        if (!settled) j = steps<true>(co, 0, j, pairs, gains, map);
        if (j < pairs) {
            const int16_t g = map(gainOf(T, D));
            for (; j < pairs; ++j) gains[j] = g;
        }
    }

    int32_t gainState() const { return static_cast<int32_t>(T - fromDistance(D)); }
};

}  // namespace

bool acceleratedSimpleDrc(int16_t *samples, int n, int32_t T, int16_t rise, int16_t fall,
                          int32_t rampPerPair, int32_t *gainState) {
    const simd_kernels::GainQ11Fn apply = vectorGainPass();
    if (apply == nullptr) return false;
    if (rampPerPair < 0 || !distanceFormHolds(T, *gainState, rise, fall)) {
        simpleDrcGeneral(apply, samples, n, T, rise, fall, rampPerPair, gainState);
        return true;
    }
    // The coefficient is min(ramp, rise or fall); from pair `ramped` on the
    // ramp has passed both, and a distance that a step leaves unchanged
    // repeats for every later pair.
    const int32_t largest = rise > fall ? rise : fall;
    const int ramped = largest == 0 ? 0
                       : rampPerPair == 0 ? n
                                          : static_cast<int>((int64_t{largest} + rampPerPair - 1) / rampPerPair);
    const RampCoefficients ramp{rampPerPair, rise, fall};
    const FixedCoefficients fixed{StepCoefficient(rise), StepCoefficient(fall)};
    auto same = [](int16_t g) { return g; };
    int16_t gains[kChunkPairs];
    DistanceSeries series(T, *gainState);
    for (int m0 = 0; 2 * m0 < n; m0 += kChunkPairs) {
        const int pairs = chunkPairs(n, m0);
        int j = 0;
        if (m0 < ramped) j = series.steps<false>(ramp, m0, 0, ramped - m0 < pairs ? ramped - m0 : pairs, gains, same);
        series.fixedSteps(fixed, gains, j, pairs, same);
        int16_t *p = samples + 2 * m0;
        apply(p, gains, p, pairs);
    }
    *gainState = series.gainState();
    return true;
}


namespace {

// One series of a pair formed side by side: target, coefficients (the
// fixed ones prepared), distance, gains.
struct PairChain {
    int32_t T, rise, fall;
    StepCoefficient fixedRise, fixedFall;
    Distance d;
    int16_t *gains;

    PairChain(const SimpleDrcSeries &s)
        : T(s.T), rise(s.rise), fall(s.fall), fixedRise(s.rise), fixedFall(s.fall),
          d(toDistance(static_cast<int64_t>(s.T) - s.G)), gains(s.gains) {}

    template <bool Below, bool Ramp>
    StepCoefficient at(int64_t r) const {
        if (!Ramp) return Below ? fixedFall : fixedRise;
        const int64_t c = Below ? fall : rise;
        return StepCoefficient(static_cast<int32_t>(r < c ? r : c));
    }
};

// Steps of both series from pair m while each stays in its phase (Below:
// distance below 0); returns the pair where one leaves it, or end. The
// coefficient of pair m is min(ramp * m, rise or fall) while Ramp (the
// pairs before the ramp passes both), rise or fall after.
template <bool BelowA, bool BelowB, bool Ramp>
int pairSteps(PairChain &a, PairChain &b, int64_t ramp, int m, int end) {
    Distance da = a.d, db = b.d;
    for (; m < end && (da < 0) == BelowA && (db < 0) == BelowB; ++m) {
        const int64_t r = ramp * m;
        da = distanceStep(da, a.at<BelowA, Ramp>(r));
        db = distanceStep(db, b.at<BelowB, Ramp>(r));
        a.gains[m] = gainOf(a.T, da);
        b.gains[m] = gainOf(b.T, db);
    }
    a.d = da;
    b.d = db;
    return m;
}

// The RMS-power DRC's series, formed beside a pair: target, coefficients,
// distance, output factor, and the gains of the chunk from pair m0.
struct RmsChain {
    int32_t T;
    StepCoefficient rise, fall;
    Distance d;
    double factor;
    int16_t *gains;
    int m0;
};

// Steps of the RMS-power series and of both simplified series from pair m
// while each stays in its phase; returns the pair where one leaves it, or
// end.
template <bool BelowR, bool BelowA, bool BelowB, bool Ramp>
int tripleSteps(RmsChain &x, PairChain &a, PairChain &b, int64_t ramp, int m, int end) {
    Distance dx = x.d, da = a.d, db = b.d;
    for (; m < end && (dx < 0) == BelowR && (da < 0) == BelowA && (db < 0) == BelowB; ++m) {
        const int64_t r = ramp * m;
        dx = distanceStep(dx, BelowR ? x.fall : x.rise);
        da = distanceStep(da, a.at<BelowA, Ramp>(r));
        db = distanceStep(db, b.at<BelowB, Ramp>(r));
        x.gains[m - x.m0] = scaledGain(x.factor, gainOf(x.T, dx));
        a.gains[m] = gainOf(a.T, da);
        b.gains[m] = gainOf(b.T, db);
    }
    x.d = dx;
    a.d = da;
    b.d = db;
    return m;
}

template <bool Ramp>
int tripleStepsFrom(RmsChain &x, PairChain &a, PairChain &b, int64_t ramp, int m, int end) {
    switch ((x.d < 0 ? 4 : 0) + (a.d < 0 ? 2 : 0) + (b.d < 0 ? 1 : 0)) {
        case 0: return tripleSteps<false, false, false, Ramp>(x, a, b, ramp, m, end);
        case 1: return tripleSteps<false, false, true, Ramp>(x, a, b, ramp, m, end);
        case 2: return tripleSteps<false, true, false, Ramp>(x, a, b, ramp, m, end);
        case 3: return tripleSteps<false, true, true, Ramp>(x, a, b, ramp, m, end);
        case 4: return tripleSteps<true, false, false, Ramp>(x, a, b, ramp, m, end);
        case 5: return tripleSteps<true, false, true, Ramp>(x, a, b, ramp, m, end);
        case 6: return tripleSteps<true, true, false, Ramp>(x, a, b, ramp, m, end);
        default: return tripleSteps<true, true, true, Ramp>(x, a, b, ramp, m, end);
    }
}

// The first pair of a frame at which the simplified DRC's ramp has passed
// every coefficient of both series (at most pairs).
int rampEndOf(const SimpleDrcSeries &a, const SimpleDrcSeries &b, int32_t rampPerPair, int pairs) {
    const int64_t largest = std::max({a.rise, a.fall, b.rise, b.fall});
    const int64_t ramped = rampPerPair == 0 ? pairs : (largest + rampPerPair - 1) / rampPerPair;
    return ramped < pairs ? static_cast<int>(ramped) : pairs;
}

bool pairFormable(int32_t rampPerPair, const SimpleDrcSeries *ahead) {
    return simpleDrcSeriesPossible() && rampPerPair >= 0 &&
           distanceFormHolds(ahead[0].T, ahead[0].G, ahead[0].rise, ahead[0].fall) &&
           distanceFormHolds(ahead[1].T, ahead[1].G, ahead[1].rise, ahead[1].fall);
}

template <bool Ramp>
int pairStepsFrom(PairChain &a, PairChain &b, int64_t ramp, int m, int end) {
    if (a.d < 0) {
        return b.d < 0 ? pairSteps<true, true, Ramp>(a, b, ramp, m, end)
                       : pairSteps<true, false, Ramp>(a, b, ramp, m, end);
    }
    return b.d < 0 ? pairSteps<false, true, Ramp>(a, b, ramp, m, end)
                   : pairSteps<false, false, Ramp>(a, b, ramp, m, end);
}

// The RMS-power DRC with the simplified stages' series beside it, by the
// level's kernel (a lane each): the frame's series first, its gains then
// applied chunk by chunk. Out of line: the scalar path's registers stay
// as they were.
[[gnu::noinline]] void rmsDrcInLanes(simd_kernels::GainQ11Fn apply, int16_t *samples, int16_t *delay, int n,
                                     int32_t T, int16_t rise, int16_t fall, double outputFactor,
                                     int32_t *gainState, SimpleDrcSeries *ahead) {
    simd_kernels::SeriesLanes lanes{
        {static_cast<int64_t>(T) - *gainState, static_cast<int64_t>(ahead[0].T) - ahead[0].G,
         static_cast<int64_t>(ahead[1].T) - ahead[1].G},
        {T, ahead[0].T, ahead[1].T},
        {rise, ahead[0].rise, ahead[1].rise},
        {fall, ahead[0].fall, ahead[1].fall},
        kSimpleRampPerPair};
    int16_t frameGains[TAVROREC_DRC_MAX_FRAME / 2];
    int16_t *const out[3] = {frameGains, ahead[0].gains, ahead[1].gains};
    simd_kernels::kernels().seriesSteps(&lanes, 0, n / 2, out, outputFactor);
    // Where the level has the gain pass with its peak, the peak of the
    // output is the limiter's, formed on the way.
    const simd_kernels::GainQ11PeakFn withPeak = simd_kernels::kernels().gainQ11Peak;
    int16_t peak = 0;
    for (int m0 = 0; 2 * m0 < n; m0 += kChunkPairs) {
        const int pairs = chunkPairs(n, m0);
        if (withPeak == nullptr) {
            applyDelayed(apply, samples, delay, m0, pairs, frameGains + m0);
            continue;
        }
        int16_t current[2 * kChunkPairs];
        const size_t bytes = sizeof(int16_t) * 2 * static_cast<size_t>(pairs);
        std::memcpy(current, samples + 2 * m0, bytes);
        peak = withPeak(delay + 2 * m0, frameGains + m0, samples + 2 * m0, pairs, peak);
        std::memcpy(delay + 2 * m0, current, bytes);
    }
    ahead[0].inputPeak = peak;
    ahead[0].peakKnown = withPeak != nullptr;
    *gainState = static_cast<int32_t>(T - lanes.d[0]);
    ahead[0].G = static_cast<int32_t>(ahead[0].T - lanes.d[1]);
    ahead[1].G = static_cast<int32_t>(ahead[1].T - lanes.d[2]);
    ahead[0].ready = ahead[1].ready = true;
}

}  // namespace

bool simpleDrcSeriesPossible() { return simd_kernels::kernels().seriesAhead && vectorGainPass() != nullptr; }

void simpleDrcSeriesPair(int n, int32_t rampPerPair, SimpleDrcSeries *ahead) {
    ahead[0].ready = ahead[1].ready = false;
    if (!pairFormable(rampPerPair, ahead)) return;
    PairChain ca(ahead[0]), cb(ahead[1]);
    const int pairs = n / 2;
    const int rampEnd = rampEndOf(ahead[0], ahead[1], rampPerPair, pairs);
    for (int m = 0; m < rampEnd;) m = pairStepsFrom<true>(ca, cb, rampPerPair, m, rampEnd);
    for (int m = rampEnd; m < pairs;) m = pairStepsFrom<false>(ca, cb, rampPerPair, m, pairs);
    ahead[0].G = static_cast<int32_t>(ahead[0].T - fromDistance(ca.d));
    ahead[1].G = static_cast<int32_t>(ahead[1].T - fromDistance(cb.d));
    ahead[0].ready = ahead[1].ready = true;
}

bool acceleratedRmsDrc(int16_t *samples, int16_t *delay, int n, int32_t T, int16_t rise,
                       int16_t fall, double outputFactor, int32_t *gainState, SimpleDrcSeries *ahead) {
    const simd_kernels::GainQ11Fn apply = vectorGainPass();
    if (apply == nullptr) return false;
    const bool rmsHolds = distanceFormHolds(T, *gainState, rise, fall);
    if (ahead != nullptr && (!rmsHolds || !pairFormable(kSimpleRampPerPair, ahead))) {
        simpleDrcSeriesPair(n, kSimpleRampPerPair, ahead);
        ahead = nullptr;
    }
    if (!rmsHolds) {
        rmsDrcGeneral(apply, samples, delay, n, T, rise, fall, outputFactor, gainState);
        return true;
    }
    int16_t gains[kChunkPairs];
    if (ahead != nullptr && simd_kernels::kernels().seriesSteps != simd_kernels::seriesStepsPortable) {
        rmsDrcInLanes(apply, samples, delay, n, T, rise, fall, outputFactor, gainState, ahead);
        return true;
    }
    if (ahead != nullptr) {
        // The three series side by side, scalar, chunk by chunk; the RMS-power
        // gains of each chunk applied as they are formed.
        RmsChain x{T, StepCoefficient(rise), StepCoefficient(fall), toDistance(static_cast<int64_t>(T) - *gainState),
                   outputFactor, gains, 0};
        PairChain ca(ahead[0]), cb(ahead[1]);
        const int rampEnd = rampEndOf(ahead[0], ahead[1], kSimpleRampPerPair, n / 2);
        for (int m0 = 0; 2 * m0 < n; m0 += kChunkPairs) {
            const int pairs = chunkPairs(n, m0), end = m0 + pairs;
            x.m0 = m0;
            for (int m = m0; m < end;) {
                m = m < rampEnd ? tripleStepsFrom<true>(x, ca, cb, kSimpleRampPerPair, m, rampEnd < end ? rampEnd : end)
                                : tripleStepsFrom<false>(x, ca, cb, kSimpleRampPerPair, m, end);
            }
            applyDelayed(apply, samples, delay, m0, pairs, gains);
        }
        *gainState = static_cast<int32_t>(T - fromDistance(x.d));
        ahead[0].G = static_cast<int32_t>(ahead[0].T - fromDistance(ca.d));
        ahead[1].G = static_cast<int32_t>(ahead[1].T - fromDistance(cb.d));
        ahead[0].ready = ahead[1].ready = true;
        return true;
    }
    const FixedCoefficients fixed{StepCoefficient(rise), StepCoefficient(fall)};
    auto scaled = [outputFactor](int16_t g) { return scaledGain(outputFactor, g); };
    DistanceSeries series(T, *gainState);
    for (int m0 = 0; 2 * m0 < n; m0 += kChunkPairs) {
        const int pairs = chunkPairs(n, m0);
        series.fixedSteps(fixed, gains, 0, pairs, scaled);
        applyDelayed(apply, samples, delay, m0, pairs, gains);
    }
    *gainState = series.gainState();
    return true;
}

bool applySimpleDrcSeries(int16_t *samples, int n, const SimpleDrcSeries &s, int32_t *G, int16_t *peak) {
    *G = s.G;
    if (const simd_kernels::GainQ11PeakFn withPeak = simd_kernels::kernels().gainQ11Peak) {
        *peak = withPeak(samples, s.gains, samples, n / 2, 0);
        return true;
    }
    simd_kernels::kernels().gainQ11(samples, s.gains, samples, n / 2);
    return false;
}

}  // namespace record
}  // namespace tavro
