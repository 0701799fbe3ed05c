// The calibration's kernels at each instruction-set level
// (common/simd_dispatch.h): the FIR and the biquad sections behind the
// exported names, the two-channel cascade of the calibration frame, and
// the stereo sections it offers (stereo_sections.h).
// The portable kernels are the definition; the vector ones (x86/, arm/)
// give exactly their bytes.
#ifndef TAVROREC_MICCAL_KERNELS_H
#define TAVROREC_MICCAL_KERNELS_H

#include "common/simd_dispatch.h"
#include "miccal/biquad_internal.h"
#include "miccal/fir_internal.h"
#include "miccal/mirror_cascade.h"

namespace tavro {
namespace miccal {

struct Kernels {
    FirFn firInterleaved;               // FIRFilterExe
    FirFn firContiguous;                // FIRFilterExe_m
    BiquadFn biquadInterleaved;         // Mevo_BQ_narrow_sh2sh
    BiquadFn biquadContiguous;          // Mevo_BQ_narrow_sh2sh_m
    BiquadCascadeFn biquadCascade;      // both channels' section chains
    StereoSectionFn stereoSection;      // one section on both channels
    StereoSectionsFn stereoSections;    // two sections in a row on both
    MirrorCascadeFn mirrorCascade;      // one chain for two equal channels
    MirrorCascadeTrailFn mirrorCascadeTrail;  // the same and one more section (or null)
};

// The kernels of level l (any level, for tests).
Kernels kernelsFor(simd::Level l);
// Replaces in *k each kernel that has a version level l reaches: the map
// of the architecture this build targets (x86/miccal_map_x86.cpp,
// arm/miccal_map_arm.cpp, generic/miccal_map_generic.cpp).
void initArch(Kernels *k, simd::Level l);

extern const simd::KernelsByLevel<Kernels> kByLevel;
// The kernels of the level in force.
inline const Kernels &kernels() { return kByLevel(); }

}  // namespace miccal
}  // namespace tavro

#endif
