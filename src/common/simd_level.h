// Which instruction-set path the accelerated kernels take.
//
// The portable path is the definition of every kernel; each SIMD path gives
// exactly its bytes. The level is chosen once, when the library is loaded:
// on x86-64 from the processor's features (SSE2 is the baseline of every
// x86-64 processor, AVX2 where the processor has it, AVX-512 where it has
// the F, BW, DQ and VL sets), on ARM NEON (the target always has it). The
// environment variable TAVROREC_SIMD (portable, sse2, avx2, avx512, neon)
// asks for a path instead; a path the processor
// cannot run is lowered to the best one it can. The processing calls only
// read the chosen level: no detection, lock or allocation on the audio path.
//
// Each subsystem keeps its kernels in one struct of pointers, filled for
// every level once at load time (common/simd_dispatch.h): the portable
// kernels first, then the architecture's init (the map file in the
// subsystem's x86/ or arm/ folder) replaces those that have a version at
// the level or below it.
#ifndef TAVROREC_SIMD_LEVEL_H
#define TAVROREC_SIMD_LEVEL_H

namespace tavro {
namespace simd {

enum class Level : int {
    Portable = 0,  // plain C++, every target
    Sse2 = 1,      // x86-64 baseline
    Avx2 = 2,      // x86-64 with AVX2 (chosen at run time)
    Neon = 3,      // ARMv7-A and AArch64 NEON (compiled in)
    Avx512 = 4,    // x86-64 with AVX-512 F/BW/DQ/VL (chosen at run time)
};
constexpr int kLevelCount = 5;

// Place of an x86-64 level from the baseline up (SSE2 1, AVX2 2, AVX-512
// 3); 0 for portable and NEON.
constexpr int x86Rank(Level l) {
    return l == Level::Sse2 ? 1 : l == Level::Avx2 ? 2 : l == Level::Avx512 ? 3 : 0;
}

// Whether a processor running level l runs the kernels written for level k:
// k is portable, or l itself, or an x86-64 level at or below l. An
// architecture's init sets a kernel of level k where reaches(l, k).
constexpr bool reaches(Level l, Level k) {
    return k == Level::Portable || k == l || (x86Rank(k) > 0 && x86Rank(k) <= x86Rank(l));
}

// The level in force. Cheap: one load of a value set at load time.
Level level();

// The processor's best level as the architecture's detection finds it
// (common/x86/, common/arm/, common/generic/); read once, at load time.
Level detectBest();

// Best level this processor can run (Avx512, Avx2 or Sse2 on x86-64, Neon on ARM,
// Portable elsewhere).
Level bestLevel();

// Whether this build and processor can run the given level.
bool supported(Level l);

// Sets the level in force, lowered to a supported one; returns the level
// now in force. For tests and benchmarks, called while no processing call
// runs (it is not synchronised with them).
Level setLevel(Level l);

// Name as TAVROREC_SIMD spells it ("portable", "sse2", "avx2", "avx512",
// "neon").
const char* levelName(Level l);

// Parses a name as above; returns false (and leaves *out) for an unknown one.
bool parseLevel(const char* name, Level* out);

}  // namespace simd
}  // namespace tavro

#endif
