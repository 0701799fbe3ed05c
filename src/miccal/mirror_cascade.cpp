// The portable mirror cascade (mirror_cascade.h).
#include "miccal/mirror_cascade.h"

namespace tavro {
namespace miccal {

bool shareMirroredChannels = true;

void mirrorCascadePortable(int16_t *x, int n, const BiquadChain &chain) {
    if (n < 0 || chain.count < 1) return;
    for (int s = 0; s < chain.count; ++s) biquadInterleavedPortable(x + 1, n, chain.coef[s], chain.state[s]);
    const int count = n < 1 ? 1 : n;
    for (int i = 0; i < count; ++i) x[2 * i] = x[2 * i + 1];
}

}  // namespace miccal
}  // namespace tavro
