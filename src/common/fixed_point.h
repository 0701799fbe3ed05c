// The fixed-point vocabulary of TavroRec.
//
// Every stage spells its arithmetic with these primitives, so that each
// rounding, wrap and saturation has a name and the algorithms read as
// mathematics. Values that wrap at 32 bits are computed in unsigned
// arithmetic: signed overflow is undefined in C++, and the sanitizer build
// checks that nothing else overflows.
//
// Every helper is always inlined and lives in the per-instruction-set
// namespace of common/isa_namespace.h: the files of wider instruction sets
// include this header too, and no copy of a helper compiled for them can
// reach a baseline caller.
#ifndef TAVROREC_FIXED_POINT_H
#define TAVROREC_FIXED_POINT_H

#include <cstdint>

#include "common/isa_namespace.h"

namespace tavro {
inline namespace TAVRO_ISA_NS {

// Right shifts of negative values are arithmetic (rounding toward minus
// infinity) on every compiler we build with; GCC and Clang document it.
static_assert((-3 >> 1) == -2, "arithmetic right shift required");
static_assert((static_cast<int64_t>(-3) >> 1) == -2, "arithmetic right shift required");

// 32-bit add that wraps on overflow.
TAVRO_INLINE constexpr int32_t add32w(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// 32-bit subtract that wraps on overflow.
TAVRO_INLINE constexpr int32_t sub32w(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// 32-bit negate that wraps (-(-2^31) = -2^31).
TAVRO_INLINE constexpr int32_t neg32w(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// 32-bit multiply keeping the low 32 bits (wrapping).
TAVRO_INLINE constexpr int32_t mul32w(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// 64-bit add that wraps on overflow.
TAVRO_INLINE constexpr int64_t add64w(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// 64-bit subtract that wraps on overflow.
TAVRO_INLINE constexpr int64_t sub64w(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Signed 16 x 16 -> 32-bit product (never overflows).
TAVRO_INLINE constexpr int32_t mul16(int16_t a, int16_t b) {
    return static_cast<int32_t>(a) * static_cast<int32_t>(b);
}
// Signed 32 x 32 -> 64-bit product (never overflows).
TAVRO_INLINE constexpr int64_t mul32x64(int32_t a, int32_t b) {
    return static_cast<int64_t>(a) * static_cast<int64_t>(b);
}

// Arithmetic shift right (truncates toward minus infinity).
TAVRO_INLINE constexpr int32_t shr32(int32_t a, int s) { return a >> s; }
TAVRO_INLINE constexpr int64_t shr64(int64_t a, int s) { return a >> s; }
// Arithmetic shift right after adding the rounding constant 2^(s-1)
// (rounds half up); s >= 1. The addition wraps like the 32-bit adder.
TAVRO_INLINE constexpr int32_t shr32r(int32_t a, int s) {
    return add32w(a, static_cast<int32_t>(1u << (s - 1))) >> s;
}
TAVRO_INLINE constexpr int64_t shr64r(int64_t a, int s) {
    return add64w(a, static_cast<int64_t>(1ull << (s - 1))) >> s;
}
// Shift left without overflow being undefined: the bits are moved in
// unsigned arithmetic and the result keeps the low 32 bits.
TAVRO_INLINE constexpr int32_t shl32w(int32_t a, int s) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}

// v limited to lo..hi (lo <= hi).
template <typename T>
TAVRO_INLINE constexpr T clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Saturation to the 16-bit range -32768..32767.
TAVRO_INLINE constexpr int16_t sat16(int32_t a) {
    return static_cast<int16_t>(clamp<int32_t>(a, -32768, 32767));
}
TAVRO_INLINE constexpr int16_t sat16(int64_t a) {
    return static_cast<int16_t>(clamp<int64_t>(a, -32768, 32767));
}
// Saturation of a 64-bit value to the 32-bit range.
TAVRO_INLINE constexpr int32_t sat32(int64_t a) {
    return static_cast<int32_t>(clamp<int64_t>(a, INT32_MIN, INT32_MAX));
}
// Saturating 32-bit add and subtract.
TAVRO_INLINE constexpr int32_t add32s(int32_t a, int32_t b) {
    return sat32(static_cast<int64_t>(a) + b);
}
TAVRO_INLINE constexpr int32_t sub32s(int32_t a, int32_t b) {
    return sat32(static_cast<int64_t>(a) - b);
}

// Narrowing that keeps the low 16 bits (two's complement wrap).
TAVRO_INLINE constexpr int16_t lo16(int32_t a) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) & 0xFFFFu));
}
// Low 32 bits of a 64-bit value.
TAVRO_INLINE constexpr int32_t lo32(int64_t a) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a)));
}
// Upper 32 bits of a 64-bit value (arithmetic).
TAVRO_INLINE constexpr int32_t hi32(int64_t a) { return static_cast<int32_t>(a >> 32); }

// ---- Q-format operations ----------------------------------------------
// A value in Qn carries n fractional bits; "x: Qa, y: Qb, shifted by s"
// gives Q(a + b - s).

// One (1.0) in the Q formats the stages use.
constexpr int32_t kQ11One = 1 << 11;  // 2048: record stage and wind gains
constexpr int32_t kQ13One = 1 << 13;  // 8192: compressor gains
constexpr int32_t kQ14One = 1 << 14;  // 16384: low-volume gain, FIR taps
constexpr int32_t kQ15One = 1 << 15;  // 32768: Q15 factors held in 32 bits
constexpr int32_t kQ16One = 1 << 16;  // 65536
// The largest 16-bit Q15 value, 32767, which stands for one where a Q15
// factor is held in 16 bits.
constexpr int16_t kQ15Max = 32767;

// round(v x 2^q), halves away from zero, for constants evaluated by the
// compiler; the rounded value must fit in 32 bits.
TAVRO_INLINE constexpr int32_t qConst(double v, int q) {
    const double x = v * static_cast<double>(int64_t{1} << q);
    return static_cast<int32_t>(x >= 0.0 ? static_cast<int64_t>(x + 0.5)
                                         : -static_cast<int64_t>(-x + 0.5));
}

// (a x b) >> s: 16 x 16-bit product shifted right, truncating toward minus
// infinity; never overflows.
TAVRO_INLINE constexpr int32_t mulShr16(int16_t a, int16_t b, int s) { return shr32(mul16(a, b), s); }
// (a x b + 2^(s-1)) >> s: 16 x 16-bit product rounded half up; s >= 1,
// never overflows.
TAVRO_INLINE constexpr int32_t mulShr16r(int16_t a, int16_t b, int s) { return shr32r(mul16(a, b), s); }
// (a x b) >> s: 32 x 32-bit product formed in 64 bits, shifted right
// truncating toward minus infinity; the low 32 bits are kept (wraps).
TAVRO_INLINE constexpr int32_t mulShr32(int32_t a, int32_t b, int s) {
    return lo32(shr64(mul32x64(a, b), s));
}
// (a x b + 2^(s-1)) >> s: 32 x 32-bit product formed in 64 bits, rounded
// half up; s >= 1; the low 32 bits are kept (wraps).
TAVRO_INLINE constexpr int32_t mulShr32r(int32_t a, int32_t b, int s) {
    return lo32(shr64r(mul32x64(a, b), s));
}

// |a| in 32 bits; -2^31 stays -2^31 (the negation wraps).
TAVRO_INLINE constexpr int32_t abs32w(int32_t a) { return a < 0 ? neg32w(a) : a; }
// Number of significant bits of a as an unsigned 32-bit word: 0 for 0,
// 32 for a negative value.
TAVRO_INLINE constexpr int bitLength(uint32_t a) {
    int n = 0;
    for (; a != 0; a >>= 1) ++n;
    return n;
}

// Operations that an architecture header may replace (see below). The
// generic forms define the results.
namespace generic {
// (2 x w + 2^31) >> 32: the rounding doubling multiply-high of two Q31
// values, rounded to nearest with halves up; saturates to 2^31 - 1 for
// x = w = -2^31, the one product that would exceed the range.
TAVRO_INLINE constexpr int32_t mulQ31r(int32_t x, int32_t w) {
    return (x == INT32_MIN && w == INT32_MIN)
               ? INT32_MAX
               : static_cast<int32_t>((mul32x64(x, w) * 2 + (int64_t{1} << 31)) >> 32);
}
// sub32s for a loop that wants the processor's saturating subtract where
// it has one (the same value, one instruction).
TAVRO_INLINE constexpr int32_t qsub32(int32_t a, int32_t b) { return sub32s(a, b); }
}  // namespace generic

}  // namespace TAVRO_ISA_NS
}  // namespace tavro

// ---- Architecture overrides ---------------------------------------------
// An architecture header may supply a faster form of an operation in the
// generic namespace above, without any algorithm changing: it defines the
// operation in namespace tavro and the macro TAVRO_OVERRIDE_<NAME>, and the
// generic form then stays behind as tavro::generic::<name> (the tests
// compare the two on extreme and random inputs). The override must give
// the generic form's result on every input, and is not constexpr.
// Defining TAVROREC_GENERIC_ARITHMETIC builds the generic forms everywhere.
#if defined(__ARM_NEON) && !defined(TAVROREC_GENERIC_ARITHMETIC)
#include "common/arm/fixed_point_neon.h"
#endif

namespace tavro {
inline namespace TAVRO_ISA_NS {
#ifndef TAVRO_OVERRIDE_MULQ31R
using generic::mulQ31r;
#endif
#ifndef TAVRO_OVERRIDE_QSUB32
using generic::qsub32;
#endif
}  // namespace TAVRO_ISA_NS
}  // namespace tavro

// ---- The rounding, overflow and saturation of each operation, checked ----
namespace tavro {
inline namespace TAVRO_ISA_NS {
namespace fixed_point_checks {
static_assert(add32w(INT32_MAX, 1) == INT32_MIN && sub32w(INT32_MIN, 1) == INT32_MAX, "");
static_assert(neg32w(INT32_MIN) == INT32_MIN && neg32w(5) == -5, "");
static_assert(mul32w(65536, 65536) == 0 && mul32w(-3, 7) == -21, "");
static_assert(add64w(INT64_MAX, 1) == INT64_MIN && sub64w(INT64_MIN, 1) == INT64_MAX, "");
static_assert(mul16(-32768, -32768) == 1073741824, "");
static_assert(mul32x64(INT32_MIN, INT32_MIN) == (int64_t{1} << 62), "");
static_assert(shr32(-5, 1) == -3 && shr64(-5, 1) == -3, "truncates toward minus infinity");
static_assert(shr32r(5, 1) == 3 && shr32r(-5, 1) == -2 && shr32r(-6, 2) == -1, "halves up");
static_assert(shr32r(INT32_MAX, 1) == INT32_MIN >> 1, "the rounding addition wraps");
static_assert(shr64r(-5, 1) == -2 && shr64r(int64_t{3} << 40, 41) == 2, "halves up");
static_assert(shl32w(0x40000000, 1) == INT32_MIN && shl32w(-1, 31) == INT32_MIN, "");
static_assert(sat16(int32_t{40000}) == 32767 && sat16(int32_t{-40000}) == -32768, "");
static_assert(sat16(int64_t{1} << 40) == 32767 && sat16(-(int64_t{1} << 40)) == -32768, "");
static_assert(sat32(int64_t{1} << 40) == INT32_MAX && sat32(-(int64_t{1} << 40)) == INT32_MIN,
              "");
static_assert(add32s(INT32_MAX, 1) == INT32_MAX && add32s(1 << 30, 1 << 30) == INT32_MAX, "");
static_assert(sub32s(INT32_MIN, 1) == INT32_MIN && sub32s(INT32_MAX, -1) == INT32_MAX, "");
static_assert(lo16(int32_t{0x18000}) == -32768 && lo16(int32_t{0x1FFFF}) == -1, "");
static_assert(lo32(int64_t{1} << 32) == 0 && hi32(-(int64_t{1} << 32)) == -1, "");

static_assert(kQ11One == 2048 && kQ13One == 8192 && kQ14One == 16384 && kQ15One == 32768 &&
                  kQ16One == 65536 && kQ15Max == 32767,
              "");
static_assert(qConst(0.5, 15) == 16384 && qConst(0.9, 23) == 7549747, "");
static_assert(qConst(2.5, 0) == 3 && qConst(-2.5, 0) == -3, "halves away from zero");
static_assert(qConst(-0.2, 15) == -6554 && qConst(0.96043, 15) == 31471, "");
static_assert(mulShr16(-32768, 32767, 15) == -32767 && mulShr16(-3, 3, 1) == -5, "");
static_assert(mulShr16r(-3, 3, 1) == -4 && mulShr16r(3, 3, 1) == 5, "halves up");
static_assert(mulShr16r(-32768, -32768, 15) == 32768, "never overflows");
static_assert(mulShr32(INT32_MAX, INT32_MAX, 0) == 1 && mulShr32(-3, 3, 1) == -5, "wraps");
static_assert(mulShr32(INT32_MIN, 2, 1) == INT32_MIN, "");
static_assert(mulShr32r(-3, 3, 1) == -4 && mulShr32r(1 << 20, 3 << 11, 32) == 2, "halves up");
static_assert(mulShr32r(INT32_MIN, INT32_MIN, 30) == 0, "2^32 keeps its low 32 bits");
static_assert(clamp(5, 0, 3) == 3 && clamp(-1, 0, 3) == 0 && clamp(2, 0, 3) == 2, "");
static_assert(abs32w(-7) == 7 && abs32w(INT32_MIN) == INT32_MIN, "wraps");
static_assert(bitLength(0) == 0 && bitLength(1) == 1 && bitLength(4095) == 12 &&
                  bitLength(0x80000000u) == 32,
              "");
static_assert(generic::mulQ31r(INT32_MIN, INT32_MIN) == INT32_MAX, "saturates");
static_assert(generic::mulQ31r(INT32_MIN, INT32_MAX) == -INT32_MAX, "");
static_assert(generic::mulQ31r(1 << 30, 1 << 30) == 1 << 29, "");
static_assert(generic::mulQ31r(1, 1 << 30) == 1 && generic::mulQ31r(-1, 1 << 30) == 0,
              "halves up");
}  // namespace fixed_point_checks
}  // namespace TAVRO_ISA_NS
}  // namespace tavro

#endif
