// Internals of the calibration biquad: the portable one-channel sections
// behind the exported names, and the forms that run a section on both
// channels of an interleaved buffer at once (the two recurrences are
// independent, so they can share a loop or the two lanes of a vector; each
// channel's arithmetic is the one-channel section's, bit for bit).
#ifndef TAVROREC_MICCAL_BIQUAD_INTERNAL_H
#define TAVROREC_MICCAL_BIQUAD_INTERNAL_H

#include <cstdint>

#include "common/fixed_point.h"
#include "miccal/stereo_sections.h"

namespace tavro {
namespace miccal {

// The inline helpers below have internal linkage: the files of wider
// instruction sets compile them with those sets enabled, and a shared
// out-of-line copy could then reach a processor without them.
namespace {

// One channel's section in registers: the coefficients, the five state
// words, and the per-sample step of the one-channel section.
struct BiquadSection {
    int32_t b0, b1, b2, c3, c4;
    int32_t s0, s1, s2, s3;
    uint32_t s4;

    BiquadSection() = default;
    BiquadSection(const int32_t *coef, const int32_t *state)
        : b0(coef[0]), b1(coef[1]), b2(coef[2]), c3(coef[3]), c4(coef[4]),
          s0(state[0]), s1(state[1]), s2(state[2]), s3(state[3]),
          s4(static_cast<uint32_t>(state[4])) {}

    int16_t step(int16_t in) {
        const int32_t xs = static_cast<int32_t>(in) * 64;
        // Q36 output; wraps like a 64-bit register rather than overflowing.
        int64_t acc = static_cast<int64_t>(s4);
        acc = add64w(acc, mul32x64(b0, xs));
        acc = add64w(acc, mul32x64(b1, s0));
        acc = add64w(acc, mul32x64(b2, s1));
        acc = add64w(acc, mul32x64(c3, s2));
        acc = add64w(acc, mul32x64(c4, s3));
        s1 = s0;
        s0 = xs;
        s3 = s2;
        s2 = mul32w(hi32(acc), 4);
        s4 = static_cast<uint32_t>(lo32(acc));
        return sat16(shr64(acc, 36));
    }

    void save(int32_t *state) const {
        state[0] = s0;
        state[1] = s1;
        state[2] = s2;
        state[3] = s3;
        state[4] = static_cast<int32_t>(s4);
    }
};

}  // namespace

// The sections of one channel that are switched on, in cascade order
// (count 0 to 3): coefficient set and state slot of each.
struct BiquadChain {
    int count;
    const int32_t *coef[3];
    int32_t *state[3];
};

namespace {

// The sections of a cascade kernel: section s of each chain in sec[s][0]
// (left) and sec[s][1] (right), as many as the longer chain has, with a
// pass-through section (exact: acc = x * 2^36, lower word 0) whose state
// lives in spare and is thrown away where a chain is shorter. Returns the
// number of sections.
inline int cascadeSections(const BiquadChain &left, const BiquadChain &right, BiquadSection (&sec)[3][2],
                           int32_t (&spare)[3][2][5]) {
    static constexpr int32_t kPassThrough[5] = {1073741824, 0, 0, 0, 0};
    const int stages = left.count > right.count ? left.count : right.count;
    for (int s = 0; s < stages; ++s) {
        for (int ch = 0; ch < 2; ++ch) {
            const BiquadChain &c = ch == 0 ? left : right;
            sec[s][ch] = s < c.count ? BiquadSection(c.coef[s], c.state[s]) : BiquadSection(kPassThrough, spare[s][ch]);
        }
    }
    return stages;
}

// Writes the chains' sections back to their state slots.
inline void saveCascade(const BiquadSection (&sec)[3][2], const BiquadChain &left, const BiquadChain &right) {
    for (int s = 0; s < left.count; ++s) sec[s][0].save(left.state[s]);
    for (int s = 0; s < right.count; ++s) sec[s][1].save(right.state[s]);
}

// The frame of a cascade kernel: the sections set up (cascadeSections),
// run(count, stages, sec) with a count of at least one pair, the states
// written back. A negative n or two empty chains filter nothing.
template <typename Run>
void withCascadeSections(int n, const BiquadChain &left, const BiquadChain &right, Run run) {
    if (n < 0) return;
    int32_t spare[3][2][5] = {};
    BiquadSection sec[3][2];
    const int stages = cascadeSections(left, right, sec, spare);
    if (stages < 1) return;
    run(n < 1 ? 1 : n, stages, sec);
    saveCascade(sec, left, right);
}

// A cascade is one recurrence per channel only along the samples of each
// section, so section s can run on sample i - Lag * s while section 0 runs
// on sample i, the samples handed on in place in the buffer. Runs the
// `stages` sections of both channels over count pairs that way: steps
// lead ... count - 1, where every section has a sample, through
// vectorSteps(lead, count); the first and last steps, where some section
// has none, through the one-channel steps.
template <int Lag, typename VectorSteps>
void laggedCascade(int16_t *x, int count, int stages, BiquadSection (&sec)[3][2], VectorSteps vectorSteps) {
    const int lead = Lag * (stages - 1);
    const int end = count + lead;
    for (int k = 0; k < end;) {
        if (k >= lead && k < count) {
            vectorSteps(k, count);
            k = count;
            continue;
        }
        for (int s = 0; s < stages; ++s) {
            const int i = k - s * Lag;
            if (i < 0 || i >= count) continue;
            int16_t *p = x + 2 * i;
            p[0] = sec[s][0].step(p[0]);
            p[1] = sec[s][1].step(p[1]);
        }
        ++k;
    }
}

}  // namespace

// Runs each channel of an interleaved buffer through its chain, n samples
// per channel, in place. Every section in a chain filters n samples as
// the one-channel section does (a count below 1 filters one sample, a
// negative count none).
using BiquadCascadeFn = void (*)(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);

// Signature of Mevo_BQ_narrow_sh2sh / Mevo_BQ_narrow_sh2sh_m.
using BiquadFn = void (*)(int16_t *x, int n, const int32_t *coef, int32_t *state);
// Left channel at x[0], x[2], ... with coefL / stateL, right channel at
// x[1], x[3], ... with coefR / stateR; the two state slots are distinct.
using BiquadPairFn = void (*)(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                              const int32_t *coefR, int32_t *stateR);

void biquadInterleavedPortable(int16_t *x, int n, const int32_t *coef, int32_t *state);
void biquadContiguousPortable(int16_t *x, int n, const int32_t *coef, int32_t *state);
// The portable pair: left section, then right section.
void biquadPairPortable(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                        const int32_t *coefR, int32_t *stateR);
// Both recurrences in one scalar loop, for processors that overlap them.
void biquadPairScalar(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                      const int32_t *coefR, int32_t *stateR);

// The portable cascade: section by section, left then right, the
// one-channel portable section on each.
void biquadCascadePortable(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);
// Section by section, both channels of a section together in the scalar pair.
void biquadCascadeScalar(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right);

// The portable stereo sections (stereo_sections.h): each channel through
// the one-channel portable section, left then right; section a, then b.
void stereoSectionPortable(int16_t *x, int pairs, const StereoBiquad &s);
void stereoSectionsPortable(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);

// The cascade and stereo kernels of the level in force: miccal_kernels.h.

}  // namespace miccal
}  // namespace tavro

#endif
