// The wind noise reduction's kernels on x86-64, by level. At SSE2 only the
// band filter has a kernel of its own; the other loops are the portable ones.
#include "windnr/windnr_kernels.h"

namespace tavro {
namespace windnr {

// Without extern, a const object at namespace scope would be local to this file. initArch hands
// out the addresses of these tables, not copies.
extern const AnalysisLoops kAnalysisAvx2;
// Hops that the sixteen-lane steps do not fit run kAnalysisAvx2.
extern const AnalysisLoops kAnalysisAvx512;
// The parameter types here and below must stay equal to those of the definitions: C++ would take a
// differing list for another overload, and the link would fail.
int32_t spectraAvx2(const ComplexInt *left, const ComplexInt *right, int32_t *powL, int32_t *powR,
                    ComplexInt *crs, int bins, int32_t peak);
void phaseChangesAvx2(const ComplexInt *crs, int32_t *prevPhase, const int32_t *powL, const int32_t *powR,
                      int32_t threshold, int bins, int32_t *sum, int32_t *significant);
void channelGainsAvx2(Velmira_WindNR &o, int32_t *gains, int32_t *pow, ComplexInt *crs, int32_t P,
                      int32_t strength, ComplexInt *x, int bins);
int32_t spectraAvx512(const ComplexInt *left, const ComplexInt *right, int32_t *powL, int32_t *powR,
                      ComplexInt *crs, int bins, int32_t peak);
void phaseChangesAvx512(const ComplexInt *crs, int32_t *prevPhase, const int32_t *powL, const int32_t *powR,
                        int32_t threshold, int bins, int32_t *sum, int32_t *significant);
void channelGainsAvx512(Velmira_WindNR &o, int32_t *gains, int32_t *pow, ComplexInt *crs, int32_t P,
                        int32_t strength, ComplexInt *x, int bins);
void bandFilterSse2(const int16_t *coef, int32_t *state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t *sum);
void bandFilterAvx2(const int16_t *coef, int32_t *state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t *sum);
void bandFilterAvx512(const int16_t *coef, int32_t *state, int32_t (*scratch)[2], const short (*in)[2], int n,
                      int32_t *sum);
// Overwrites both outputs, index 0 left and 1 right, for n pairs. Any n from 0 up works: with n =
// 11, two steps of four pairs leave three to signStatsPortable, while the AVX-512 form takes one
// step of eight and leaves the same three.
void signStatsAvx2(const short (*in)[2], int n, int32_t *nonPositive, int32_t *absSum);
void signStatsAvx512(const short (*in)[2], int n, int32_t *nonPositive, int32_t *absSum);

// Offers each field of k its kernels by level. A new kernel takes effect only once it is named in
// its field's chain.
void initArch(Kernels *k, simd::Level l) {
    simd::Versions<const AnalysisLoops *>().avx2(&kAnalysisAvx2).avx512(&kAnalysisAvx512).set(&k->analysis, l);
    simd::Versions<SpectraFn>().avx2(spectraAvx2).avx512(spectraAvx512).set(&k->spectra, l);
    simd::Versions<PhaseFn>().avx2(phaseChangesAvx2).avx512(phaseChangesAvx512).set(&k->phaseChanges, l);
    simd::Versions<ChannelGainsFn>().avx2(channelGainsAvx2).avx512(channelGainsAvx512).set(&k->channelGains, l);
    // The only chain with an SSE2 entry, a level that every x86-64 processor has.
    simd::Versions<BandFilterFn>().sse2(bandFilterSse2).avx2(bandFilterAvx2).avx512(bandFilterAvx512).set(&k->bandFilter, l);
    // Both versions wrap the magnitude sums at 32 bits, so the choice of level does not change the
    // totals.
    simd::Versions<SignStatsFn>().avx2(signStatsAvx2).avx512(signStatsAvx512).set(&k->signStats, l);
}

}  // namespace windnr
}  // namespace tavro
