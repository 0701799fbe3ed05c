// Second-order IIR section with 64-bit accumulation and error feedback.
//
// Coefficients are Q30 (b0, b1, b2, -a1, -a2). The input enters the section
// scaled by 64 (6 extra fractional bits); the output is acc / 2^36. The
// fed-back output keeps the upper accumulator word times 4, and the lower
// word that this drops starts the next sample's accumulator, so the
// truncation error is first-order noise-shaped instead of lost.
#include "tavrorec_miccal.h"

#include "common/fixed_point.h"
#include "miccal/miccal_kernels.h"
#include "miccal/biquad_internal.h"

namespace {

using namespace tavro;

template <int Stride>
void biquadRun(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    if (n < 0) return;
    // The section always filters at least one sample.
    const int count = n < 1 ? 1 : n;
    // Coefficients and state in registers for the loop, written back once.
    miccal::BiquadSection sec(coef, state);
    for (int i = 0; i < count; ++i) {
        int16_t *p = x + static_cast<long>(i) * Stride;
        *p = sec.step(*p);
    }
    sec.save(state);
}

}  // namespace

namespace tavro {
namespace miccal {

void biquadInterleavedPortable(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    biquadRun<2>(x, n, coef, state);
}

void biquadContiguousPortable(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    biquadRun<1>(x, n, coef, state);
}

void biquadPairPortable(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                        const int32_t *coefR, int32_t *stateR) {
    biquadRun<2>(x, n, coefL, stateL);
    biquadRun<2>(x + 1, n, coefR, stateR);
}

void biquadPairScalar(int16_t *x, int n, const int32_t *coefL, int32_t *stateL,
                      const int32_t *coefR, int32_t *stateR) {
    if (n < 0) return;
    const int count = n < 1 ? 1 : n;
    // Each channel keeps its own registers; the two recurrences overlap.
    BiquadSection l(coefL, stateL), r(coefR, stateR);
    for (int i = 0; i < count; ++i) {
        int16_t *p = x + 2 * static_cast<long>(i);
        p[0] = l.step(p[0]);
        p[1] = r.step(p[1]);
    }
    l.save(stateL);
    r.save(stateR);
}

void stereoSectionPortable(int16_t *x, int pairs, const StereoBiquad &s) {
    biquadPairPortable(x, pairs, s.coef[0], s.state[0], s.coef[1], s.state[1]);
}

void stereoSectionsPortable(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b) {
    stereoSectionPortable(x, pairs, a);
    stereoSectionPortable(x, pairs, b);
}

// The vector kernels take at least one pair; the counts below that go to
// the portable sections.
void stereoSection(int16_t *x, int pairs, const StereoBiquad &s) {
    (pairs >= 1 ? kernels().stereoSection : stereoSectionPortable)(x, pairs, s);
}

void stereoSections(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b) {
    (pairs >= 1 ? kernels().stereoSections : stereoSectionsPortable)(x, pairs, a, b);
}

void biquadCascadePortable(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    for (int s = 0; s < 3; ++s) {
        if (s < left.count) biquadInterleavedPortable(x, n, left.coef[s], left.state[s]);
        if (s < right.count) biquadInterleavedPortable(x + 1, n, right.coef[s], right.state[s]);
    }
}

namespace {

// Section by section: the pair kernel where both channels have the
// section, the exported one-channel section where one has.
void cascadeByPairs(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right, BiquadPairFn pair) {
    for (int s = 0; s < 3; ++s) {
        if (s < left.count && s < right.count) {
            pair(x, n, left.coef[s], left.state[s], right.coef[s], right.state[s]);
        } else if (s < left.count) {
            Mevo_BQ_narrow_sh2sh(x, n, left.coef[s], left.state[s]);
        } else if (s < right.count) {
            Mevo_BQ_narrow_sh2sh(x + 1, n, right.coef[s], right.state[s]);
        }
    }
}

}  // namespace

void biquadCascadeScalar(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    cascadeByPairs(x, n, left, right, biquadPairScalar);
}

}  // namespace miccal
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT void Mevo_BQ_narrow_sh2sh(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    tavro::miccal::kernels().biquadInterleaved(x, n, coef, state);
}

TAVROREC_EXPORT void Mevo_BQ_narrow_sh2sh_m(int16_t *x, int n, const int32_t *coef, int32_t *state) {
    tavro::miccal::kernels().biquadContiguous(x, n, coef, state);
}

}  // extern "C"
