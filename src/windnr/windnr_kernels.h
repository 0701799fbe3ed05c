// The wind noise reduction's kernels at each instruction-set level
// (common/simd_dispatch.h): the hop's analysis and synthesis loops, the
// per-bin loops of the suppression, and the detection's band filter and
// sign statistics. The portable kernels are the definition; the vector
// ones (x86/, arm/) give exactly their bytes and leave the same state.
#ifndef TAVROREC_WINDNR_KERNELS_H
#define TAVROREC_WINDNR_KERNELS_H

#include "common/simd_dispatch.h"
#include "windnr/spectral_analysis_internal.h"
#include "windnr/spectral_kernels_internal.h"
#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {

struct Kernels {
    // The four loops of a hop's analysis and synthesis, set together.
    const AnalysisLoops *analysis;
    SpectraFn spectra;
    PhaseFn phaseChanges;
    ChannelGainsFn channelGains;
    StereoGainsFn stereoGains;  // nullptr: channelGains per channel
    BandFilterFn bandFilter;
    SignStatsFn signStats;
};

// The kernels of level l (any level, for tests).
Kernels kernelsFor(simd::Level l);
// Replaces in *k each kernel that has a version level l reaches: the map
// of the architecture this build targets (x86/windnr_map_x86.cpp,
// arm/windnr_map_arm.cpp, generic/windnr_map_generic.cpp).
void initArch(Kernels *k, simd::Level l);

extern const simd::KernelsByLevel<Kernels> kByLevel;
// The kernels of the level in force.
inline const Kernels &kernels() { return kByLevel(); }

}  // namespace windnr
}  // namespace tavro

#endif
