// Internals of the vectorised transform: the implementations of its passes
// (portable C++ everywhere, NEON intrinsics on ARM, AVX2 and AVX-512 on
// x86-64) and the driver that runs a whole transform over one set of
// passes. The exported
// names use the passes of the instruction-set level in force; tests reach
// every set here to show that they agree bit for bit.
#ifndef TAVROREC_NEON_FFT_INTERNAL_H
#define TAVROREC_NEON_FFT_INTERNAL_H

#include <cstdint>

#include "common/simd_dispatch.h"

#include "common/fixed_point.h"
#include "windfft/wind_fft_call.h"

namespace tavro {
namespace neonfft {

constexpr int kMinOrder = 5;
constexpr int kMaxOrder = 9;
constexpr int kMaxPoints = 1 << kMaxOrder;
// Largest span of a radix-8 or radix-4 block and largest group count of the
// radix-2 pass: a block never exceeds the 512-point maximum.
constexpr int kMaxSpan = kMaxPoints / 8;
constexpr int kMaxGroups = kMaxPoints / 8;
// sqrt(2)/2 in Q31, the twiddle magnitude of the first pass's odd groups.
constexpr int32_t kHalfSqrt2Q31 = qConst(0.70710678118654752440, 31);
static_assert(kHalfSqrt2Q31 == 1518500250, "round(2^31 sqrt(2)/2)");

// Helpers of every instruction set's passes: always inlined, and in the
// per-set namespace (common/isa_namespace.h).
inline namespace TAVRO_ISA_NS {
TAVRO_INLINE constexpr bool validOrder(int order) { return order >= kMinOrder && order <= kMaxOrder; }
// Span of a radix-8 / radix-4 block: whole vectors of four lanes.
TAVRO_INLINE constexpr bool validSpan(int span) { return span >= 4 && span <= kMaxSpan && span % 4 == 0; }
}  // namespace TAVRO_ISA_NS

// One implementation of every pass, with the exported signatures.
struct Passes {
    void (*stage1)(int32_t* re, int32_t* im, int order);
    void (*stage2_3)(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                     const int32_t* tw4, int span);
    void (*stage2_2)(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span);
    void (*stage2_1)(int32_t* re, int32_t* im, const int32_t* twiddle, int groups);
    void (*stage3)(int32_t* re, int32_t* im, const int32_t* twiddle, int order);
    void (*complconj)(int32_t* im, int order);
    // Puts the network's output in natural order through neonBitRev.
    void (*bitReverse)(int order, int32_t* re, int32_t* im);
    // A whole transform in fewer passes (forward, or inverse with the two
    // conjugations), where a set has one: it returns false, having touched
    // nothing, where it does not cover the order or the table's state, and
    // the passes above then run one by one.
    bool (*whole)(int order, int32_t* re, int32_t* im, bool inverse) = nullptr;
};

// The bit reversal exactly as the table prescribes: for every i, with
// j = neonBitRev[i], swaps points i and j when i < j < 2^order.
void bitReverseTable(int order, int32_t* re, int32_t* im);
// The same through the list of swaps built with the table (no faster form
// where the table was filled for another order).
void bitReverseSwaps(int order, int32_t* re, int32_t* im);
// Whether neonBitRev still holds what its initialisation at this order
// wrote (the order-bit reversal), so that the faster forms may be used.
bool tableReverses(int order);
// The table as the last initialisation built it, when that was at this
// order (nullptr otherwise): tableReverses(order) holds exactly when
// neonBitRev[0 .. 2^order - 1] equals it, which a vector loop can check.
const int32_t* builtReversal(int order);

// Portable passes (scalar C++), compiled on every target.
void stage1Portable(int32_t* re, int32_t* im, int order);
void stage2_3Portable(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                      const int32_t* tw4, int span);
void stage2_2Portable(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span);
void stage2_1Portable(int32_t* re, int32_t* im, const int32_t* twiddle, int groups);
void stage3Portable(int32_t* re, int32_t* im, const int32_t* twiddle, int order);
void complconjPortable(int32_t* im, int order);
extern const Passes kPortable;

// A whole transform at 2^order points (the table filled for this order).
using Transform = void (*)(int order, int32_t* re, int32_t* im);

// The wind transform's kernels at one level (common/simd_dispatch.h): the
// passes behind the exported names, set together, and where a level has
// them, whole forward and inverse transforms that fuse passes (the same
// results as forward() and inverse() over the passes); nullptr where the
// exported transforms run those drivers over the level's passes.
struct Kernels {
    const Passes* passes;
    Transform forward;
    Transform inverse;
    const CheckedTransforms* checked;  // nullptr where the level has none
};

// A level's whole transforms with the bit-reversal table's check made by
// the caller: check(order) answers tableReverses(order) (in a faster form),
// and forward / inverse, given that answer for the table as it is, give
// the results of the level's Transform. A caller that runs several
// transforms while the table cannot change checks once for all of them.
struct CheckedTransforms {
    bool (*check)(int order);
    void (*forward)(int order, int32_t* re, int32_t* im, bool reverses);
    void (*inverse)(int order, int32_t* re, int32_t* im, bool reverses);
};

// The kernels of level l (any level, for tests).
Kernels kernelsFor(simd::Level l);
// Replaces in *k the passes of level l where it reaches a vector set: the
// map of the architecture this build targets (x86/wind_fft_map_x86.cpp,
// arm/wind_fft_map_arm.cpp, generic/wind_fft_map_generic.cpp).
void initArch(Kernels* k, simd::Level l);

extern const simd::KernelsByLevel<Kernels> kByLevel;
// The passes of the level in force.
inline const Passes& nativePasses() { return *kByLevel().passes; }

// Rebuilds the bit reversal's list of swaps from neonBitRev (after the
// table was filled for this order).
void rebuildSwaps(int order);

// Whole transforms at 2^order points over the given passes, using the
// current bit-reversal table (which must have been filled for this order).
void forward(const Passes& p, int order, int32_t* re, int32_t* im);
void inverse(const Passes& p, int order, int32_t* re, int32_t* im);

}  // namespace neonfft
}  // namespace tavro

#endif
