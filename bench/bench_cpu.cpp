// The processor's own figures for the bound table (bench/bound_table.py):
// small loops of one kind of instruction, timed per instruction.
//   BM_ScalarAddChain      a chain of dependent 64-bit adds: one cycle each,
//                          so its time per add is the cycle time;
//   BM_Vpmuldq256Chain     a chain of dependent 256-bit vpmuldq: its
//                          latency;
//   BM_Vpaddd256Independent twelve independent chains of 256-bit vpaddd:
//                          the peak rate of vector operations.
// Each reports the time per instruction (counter "time_per_op", seconds). The loops
// are written in assembly so that the compiler can neither fold nor
// reorder them; x86-64 only, AVX2 required.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

#if defined(__x86_64__)

constexpr int64_t kIterations = 1 << 14;

template <typename Loop>
void run(benchmark::State &state, Loop loop, int opsPerIteration, bool needsAvx2) {
    if (needsAvx2 && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    for (auto _ : state) loop(kIterations);
    const double ops = static_cast<double>(state.iterations()) * kIterations * opsPerIteration;
    state.counters["time_per_op"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void scalarAddChain(int64_t n) {
    int64_t x = 0;
    asm volatile(
        "1:\n\t"
        ".rept 16\n\t"
        "add $1, %[x]\n\t"
        ".endr\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        : [x] "+r"(x), [n] "+r"(n)
        :
        : "cc");
    benchmark::DoNotOptimize(x);
}

void vpmuldqChain(int64_t n) {
    asm volatile(
        "vpxor %%ymm0, %%ymm0, %%ymm0\n\t"
        "1:\n\t"
        ".rept 16\n\t"
        "vpmuldq %%ymm0, %%ymm0, %%ymm0\n\t"
        ".endr\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        "vzeroupper\n\t"
        : [n] "+r"(n)
        :
        : "cc", "xmm0");
}

void vpadddIndependent(int64_t n) {
    asm volatile(
        "vpxor %%ymm0, %%ymm0, %%ymm0\n\t"
        "vpxor %%ymm1, %%ymm1, %%ymm1\n\t"
        "vpxor %%ymm2, %%ymm2, %%ymm2\n\t"
        "vpxor %%ymm3, %%ymm3, %%ymm3\n\t"
        "vpxor %%ymm4, %%ymm4, %%ymm4\n\t"
        "vpxor %%ymm5, %%ymm5, %%ymm5\n\t"
        "vpxor %%ymm6, %%ymm6, %%ymm6\n\t"
        "vpxor %%ymm7, %%ymm7, %%ymm7\n\t"
        "vpxor %%ymm8, %%ymm8, %%ymm8\n\t"
        "vpxor %%ymm9, %%ymm9, %%ymm9\n\t"
        "vpxor %%ymm10, %%ymm10, %%ymm10\n\t"
        "vpxor %%ymm11, %%ymm11, %%ymm11\n\t"
        "vpcmpeqd %%ymm15, %%ymm15, %%ymm15\n\t"
        "1:\n\t"
        ".rept 4\n\t"
        "vpaddd %%ymm15, %%ymm0, %%ymm0\n\t"
        "vpaddd %%ymm15, %%ymm1, %%ymm1\n\t"
        "vpaddd %%ymm15, %%ymm2, %%ymm2\n\t"
        "vpaddd %%ymm15, %%ymm3, %%ymm3\n\t"
        "vpaddd %%ymm15, %%ymm4, %%ymm4\n\t"
        "vpaddd %%ymm15, %%ymm5, %%ymm5\n\t"
        "vpaddd %%ymm15, %%ymm6, %%ymm6\n\t"
        "vpaddd %%ymm15, %%ymm7, %%ymm7\n\t"
        "vpaddd %%ymm15, %%ymm8, %%ymm8\n\t"
        "vpaddd %%ymm15, %%ymm9, %%ymm9\n\t"
        "vpaddd %%ymm15, %%ymm10, %%ymm10\n\t"
        "vpaddd %%ymm15, %%ymm11, %%ymm11\n\t"
        ".endr\n\t"
        "dec %[n]\n\t"
        "jnz 1b\n\t"
        "vzeroupper\n\t"
        : [n] "+r"(n)
        :
        : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm15");
}

void BM_ScalarAddChain(benchmark::State &state) { run(state, scalarAddChain, 16, false); }
void BM_Vpmuldq256Chain(benchmark::State &state) { run(state, vpmuldqChain, 16, true); }
void BM_Vpaddd256Independent(benchmark::State &state) { run(state, vpadddIndependent, 48, true); }

BENCHMARK(BM_ScalarAddChain);
BENCHMARK(BM_Vpmuldq256Chain);
BENCHMARK(BM_Vpaddd256Independent);

#endif

}  // namespace
