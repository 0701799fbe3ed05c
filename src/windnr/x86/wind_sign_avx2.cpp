// The sign test's statistics with AVX2 instructions: four pairs per step,
// widened to eight 32-bit lanes (left samples in the even lanes, right in
// the odd ones); the magnitudes add with 32-bit wrapping as the scalar sums
// do, and a comparison (v < 1, all ones where true) counts the samples
// <= 0 by subtraction. The pairs after the last whole step go through the
// portable loop.

#include "common/isa_guard.h"

#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {
namespace {

// The sum of the four 64-bit lanes.
inline uint64_t sum64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
}

}  // namespace

void signStatsAvx2(const short (*in)[2], int n, int32_t* nonPositive, int32_t* absSum) {
    const __m256i one = _mm256_set1_epi32(1);
    __m256i counts = _mm256_setzero_si256(), sums = _mm256_setzero_si256();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i])));
        sums = _mm256_add_epi32(sums, _mm256_abs_epi32(v));
        counts = _mm256_sub_epi32(counts, _mm256_cmpgt_epi32(one, v));
    }
    // Even lanes left, odd lanes right: the 64-bit lane sums carry each
    // left total in their low words; the right totals, shifted down first.
    const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
    const uint32_t sumL = static_cast<uint32_t>(sum64(_mm256_and_si256(sums, low)));
    const uint32_t sumR = static_cast<uint32_t>(sum64(_mm256_srli_epi64(sums, 32)));
    const int32_t nL = static_cast<int32_t>(sum64(_mm256_and_si256(counts, low)));
    const int32_t nR = static_cast<int32_t>(sum64(_mm256_srli_epi64(counts, 32)));
    int32_t restCounts[2], restSums[2];
    signStatsPortable(in + i, n - i, restCounts, restSums);
    nonPositive[0] = nL + restCounts[0];
    nonPositive[1] = nR + restCounts[1];
    absSum[0] = static_cast<int32_t>(sumL + static_cast<uint32_t>(restSums[0]));
    absSum[1] = static_cast<int32_t>(sumR + static_cast<uint32_t>(restSums[1]));
}

}  // namespace windnr
}  // namespace tavro
