// The calibration's kernels at every level: the portable ones, then the
// architecture's map.
#include "miccal/miccal_kernels.h"

namespace tavro {
namespace miccal {

Kernels kernelsFor(simd::Level l) {
    Kernels k{};
    k.firInterleaved = firInterleavedPortable;
    k.firContiguous = firContiguousPortable;
    k.biquadInterleaved = biquadInterleavedPortable;
    k.biquadContiguous = biquadContiguousPortable;
    k.biquadCascade = biquadCascadePortable;
    k.stereoSection = stereoSectionPortable;
    k.stereoSections = stereoSectionsPortable;
    k.mirrorCascade = mirrorCascadePortable;
    k.mirrorCascadeTrail = nullptr;  // a vector level's only: portable frames run the stages apart
    initArch(&k, l);
    return k;
}

const simd::KernelsByLevel<Kernels> kByLevel(kernelsFor);

}  // namespace miccal
}  // namespace tavro
