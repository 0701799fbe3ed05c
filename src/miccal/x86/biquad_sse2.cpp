// Calibration biquad with SSE2 alone (the x86-64 baseline): both channels
// of a section in the two 64-bit lanes of a register, through the offset
// products of x86/offset_sections_sse2.h.
#include "common/isa_guard.h"

#include "miccal/biquad_internal.h"
#include "miccal/x86/offset_sections_sse2.h"

#include <cstring>

namespace tavro {
namespace miccal {
namespace {

constexpr int kLag = 4;  // as in the AVX2 cascade

int32_t loadPair(const int16_t *p) {
    int32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void storePair(int16_t *p, int32_t w) { std::memcpy(p, &w, sizeof w); }

// Section s (of `Stages`, 2 or 3) on pair k - s * kLag, for k = lead ... end - 1.
template <int Stages>
void cascadeSteps(int16_t *x, int lead, int end, BiquadSection (&sec)[3][2]) {
    OffsetPair a(sec[0][0], sec[0][1]), b(sec[1][0], sec[1][1]), c(sec[Stages > 2 ? 2 : 1][0], sec[Stages > 2 ? 2 : 1][1]);
    for (int k = lead; k < end; ++k) {
        int16_t *p = x + 2 * k;
        storePair(p, a.step(loadPair(p)));
        storePair(p - 2 * kLag, b.step(loadPair(p - 2 * kLag)));
        if (Stages > 2) storePair(p - 4 * kLag, c.step(loadPair(p - 4 * kLag)));
    }
    a.save(sec[0][0], sec[0][1]);
    b.save(sec[1][0], sec[1][1]);
    if (Stages > 2) c.save(sec[2][0], sec[2][1]);
}

}  // namespace

void stereoSectionSse2(int16_t *x, int pairs, const StereoBiquad &s);

void biquadCascadeSse2(int16_t *x, int n, const BiquadChain &left, const BiquadChain &right) {
    // One section: the offset products gain only where sections overlap;
    // one section on both channels is the stereo section's lanes, one on
    // one channel the scalar recurrence.
    if (left.count == 1 && right.count == 1) {
        if (n >= 0) stereoSectionSse2(x, n < 1 ? 1 : n, {{left.coef[0], right.coef[0]}, {left.state[0], right.state[0]}});
        return;
    }
    if (left.count <= 1 && right.count <= 1) {
        biquadCascadeScalar(x, n, left, right);
        return;
    }
    withCascadeSections(n, left, right, [x](int count, int stages, BiquadSection (&sec)[3][2]) {
        laggedCascade<kLag>(x, count, stages, sec, [&](int lead, int end) {
            if (stages == 2) cascadeSteps<2>(x, lead, end, sec);
            if (stages == 3) cascadeSteps<3>(x, lead, end, sec);
        });
    });
}

}  // namespace miccal
}  // namespace tavro
