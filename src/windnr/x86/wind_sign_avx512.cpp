// The sign test's statistics with AVX-512 instructions: eight pairs per
// step, widened to sixteen 32-bit lanes (left samples in the even lanes,
// right in the odd ones); the magnitudes add with 32-bit wrapping as the
// scalar sums do, and a comparison mask counts the samples <= 0. The pairs
// after the last whole step go through the portable loop.

#include "common/isa_guard.h"

#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {

void signStatsAvx512(const short (*in)[2], int n, int32_t* nonPositive, int32_t* absSum) {
    const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
    __m512i counts = zero, sums = zero;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512i v = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i])));
        sums = _mm512_add_epi32(sums, _mm512_abs_epi32(v));
        counts = _mm512_mask_add_epi32(counts, _mm512_cmple_epi32_mask(v, zero), counts, one);
    }
    // Even lanes left, odd lanes right: the 64-bit lane sums carry each
    // left total in their low words; the right totals, shifted down first.
    const __m512i low = _mm512_set1_epi64(0xFFFFFFFF);
    const uint32_t sumL = static_cast<uint32_t>(_mm512_reduce_add_epi64(_mm512_and_si512(sums, low)));
    const uint32_t sumR = static_cast<uint32_t>(_mm512_reduce_add_epi64(_mm512_srli_epi64(sums, 32)));
    const int32_t nL = static_cast<int32_t>(_mm512_reduce_add_epi64(_mm512_and_si512(counts, low)));
    const int32_t nR = static_cast<int32_t>(_mm512_reduce_add_epi64(_mm512_srli_epi64(counts, 32)));
    int32_t restCounts[2], restSums[2];
    signStatsPortable(in + i, n - i, restCounts, restSums);
    nonPositive[0] = nL + restCounts[0];
    nonPositive[1] = nR + restCounts[1];
    absSum[0] = static_cast<int32_t>(sumL + static_cast<uint32_t>(restSums[0]));
    absSum[1] = static_cast<int32_t>(sumR + static_cast<uint32_t>(restSums[1]));
}

}  // namespace windnr
}  // namespace tavro
