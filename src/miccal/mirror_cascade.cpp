// The portable mirror cascade (mirror_cascade.h).
#include "miccal/mirror_cascade.h"

namespace tavro {
namespace miccal {

bool shareMirroredChannels = true;

void mirrorCascadePortable(int16_t *x, int n, const BiquadChain &chain) {
    if (n < 0 || chain.count < 1) return;
    for (int s = 0; s < chain.count; ++s) biquadInterleavedPortable(x + 1, n, chain.coef[s], chain.state[s]);
    // With n 0 each section still filters one sample, so count becomes 1 and x[0] takes x[1];
    // otherwise that pair could differ.
    const int count = n < 1 ? 1 : n;
    for (int i = 0; i < count; ++i) x[2 * i] = x[2 * i + 1];
}

bool mirrorCascadeTrailPortable(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                                int32_t *state) {
    if (n < 1) return false;
    // The sections then filter in y, so x keeps its samples when the two are apart.
    for (int i = 0; i < n; ++i) y[2 * i + 1] = x[2 * i + 1];
    for (int s = 0; s < chain.count; ++s) biquadInterleavedPortable(y + 1, n, chain.coef[s], chain.state[s]);
    int16_t ored = 0;
    // Must come before the trailing section, which overwrites these values in place. ORing cannot
    // cancel as a sum could: 5 | -5 is -1.
    for (int i = 0; i < n; ++i) ored = static_cast<int16_t>(ored | y[2 * i + 1]);
    biquadInterleavedPortable(y + 1, n, coef, state);
    for (int i = 0; i < n; ++i) y[2 * i] = y[2 * i + 1];
    return ored == 0;
}

}  // namespace miccal
}  // namespace tavro
