// The x86-64 levels this processor runs: SSE2 always (the baseline of every
// x86-64 processor), AVX2 where it has it, AVX-512 where it has the F, BW,
// DQ and VL sets besides.
#include "common/simd_level.h"

namespace tavro {
namespace simd {

Level detectBest() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return Level::Avx512;
    if (__builtin_cpu_supports("avx2")) return Level::Avx2;
    return Level::Sse2;
}

}  // namespace simd
}  // namespace tavro
