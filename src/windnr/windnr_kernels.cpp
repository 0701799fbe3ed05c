// The wind noise reduction's kernels at every level: the portable ones,
// then the architecture's map.
#include "windnr/windnr_kernels.h"

namespace tavro {
namespace windnr {

Kernels kernelsFor(simd::Level l) {
    Kernels k{};
    k.analysis = &kAnalysisPortable;
    k.spectra = spectraPortable;
    k.phaseChanges = phaseChangesPortable;
    k.channelGains = channelGainsPortable;
    k.stereoGains = nullptr;
    k.bandFilter = bandFilterPortable;
    k.signStats = signStatsPortable;
    initArch(&k, l);
    return k;
}

const simd::KernelsByLevel<Kernels> kByLevel(kernelsFor);

}  // namespace windnr
}  // namespace tavro
