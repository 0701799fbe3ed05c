// The wind noise reduction's kernels on ARM with NEON.
#include "windnr/windnr_kernels.h"

namespace tavro {
namespace windnr {

// Ties the NEON versions to the kernel table: initArch offers one per slot for the given level,
// and callers such as Convert2Spectrum_Exe reach them through the table's pointers.
extern const AnalysisLoops kAnalysisNeon;
int32_t spectraNeon(const ComplexInt *left, const ComplexInt *right, int32_t *powL, int32_t *powR,
                    ComplexInt *crs, int bins, int32_t peak);
void phaseChangesNeon(const ComplexInt *crs, int32_t *prevPhase, const int32_t *powL, const int32_t *powR,
                      int32_t threshold, int bins, int32_t *sum, int32_t *significant);
void channelGainsNeon(Velmira_WindNR &o, int32_t *gains, int32_t *pow, ComplexInt *crs, int32_t P,
                      int32_t strength, ComplexInt *x, int bins);
void stereoGainsNeon(Velmira_WindNR &o, int32_t *gains, int32_t *powL, int32_t *powR, ComplexInt *crs,
                     int32_t P, int32_t strength, ComplexInt *left, ComplexInt *right, int bins);
// coef holds 15 values, five per section; state holds 12, w1 and w2 for two microphones in three
// sections, and is updated in place so the next hop continues the filter. sum is added to, so its
// starting value counts.
void bandFilterNeon(const int16_t *coef, int32_t *state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t *sum);
// Overwrites both results instead of accumulating. With n = 20, two vector steps take 16 pairs and
// the portable loop the last 4.
void signStatsNeon(const short (*in)[2], int n, int32_t *nonPositive, int32_t *absSum);

void initArch(Kernels *k, simd::Level l) {
    // One pointer to a table of four loops, so windowing, separation, recombination and synthesis
    // switch together.
    simd::Versions<const AnalysisLoops *>().neon(&kAnalysisNeon).set(&k->analysis, l);
    simd::Versions<SpectraFn>().neon(spectraNeon).set(&k->spectra, l);
    simd::Versions<PhaseFn>().neon(phaseChangesNeon).set(&k->phaseChanges, l);
    simd::Versions<ChannelGainsFn>().neon(channelGainsNeon).set(&k->channelGains, l);
    simd::Versions<StereoGainsFn>().neon(stereoGainsNeon).set(&k->stereoGains, l);
    simd::Versions<BandFilterFn>().neon(bandFilterNeon).set(&k->bandFilter, l);
    simd::Versions<SignStatsFn>().neon(signStatsNeon).set(&k->signStats, l);
}

}  // namespace windnr
}  // namespace tavro
