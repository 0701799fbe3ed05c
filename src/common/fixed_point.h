// The fixed-point vocabulary of TavroRec.
//
// Every stage spells its arithmetic with these primitives, so that each
// rounding, wrap and saturation has a name and the algorithms read as
// mathematics. Values that wrap at 32 bits are computed in unsigned
// arithmetic: signed overflow is undefined in C++, and the sanitizer build
// checks that nothing else overflows.
#ifndef TAVROREC_FIXED_POINT_H
#define TAVROREC_FIXED_POINT_H

#include <cstdint>

namespace tavro {

// Right shifts of negative values are arithmetic (rounding toward minus
// infinity) on every compiler we build with; GCC and Clang document it.
static_assert((-3 >> 1) == -2, "arithmetic right shift required");
static_assert((static_cast<int64_t>(-3) >> 1) == -2, "arithmetic right shift required");

// 32-bit add that wraps on overflow.
constexpr int32_t add32w(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// 32-bit subtract that wraps on overflow.
constexpr int32_t sub32w(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// 32-bit negate that wraps (-(-2^31) = -2^31).
constexpr int32_t neg32w(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// 32-bit multiply keeping the low 32 bits (wrapping).
constexpr int32_t mul32w(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// 64-bit add that wraps on overflow.
constexpr int64_t add64w(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// 64-bit subtract that wraps on overflow.
constexpr int64_t sub64w(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Signed 16 x 16 -> 32-bit product (never overflows).
constexpr int32_t mul16(int16_t a, int16_t b) {
    return static_cast<int32_t>(a) * static_cast<int32_t>(b);
}
// Signed 32 x 32 -> 64-bit product (never overflows).
constexpr int64_t mul32x64(int32_t a, int32_t b) {
    return static_cast<int64_t>(a) * static_cast<int64_t>(b);
}

// Arithmetic shift right (truncates toward minus infinity).
constexpr int32_t shr32(int32_t a, int s) { return a >> s; }
constexpr int64_t shr64(int64_t a, int s) { return a >> s; }
// Arithmetic shift right after adding the rounding constant 2^(s-1)
// (rounds half up); s >= 1. The addition wraps like the 32-bit adder.
constexpr int32_t shr32r(int32_t a, int s) {
    return add32w(a, static_cast<int32_t>(1u << (s - 1))) >> s;
}
constexpr int64_t shr64r(int64_t a, int s) {
    return add64w(a, static_cast<int64_t>(1ull << (s - 1))) >> s;
}
// Shift left without overflow being undefined: the bits are moved in
// unsigned arithmetic and the result keeps the low 32 (or 64) bits.
constexpr int32_t shl32w(int32_t a, int s) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}
constexpr int64_t shl64w(int64_t a, int s) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) << s);
}

// Saturation to the 16-bit range -32768..32767.
constexpr int16_t sat16(int32_t a) {
    return static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a));
}
constexpr int16_t sat16(int64_t a) {
    return static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a));
}
// Saturation of a 64-bit value to the 32-bit range.
constexpr int32_t sat32(int64_t a) {
    return static_cast<int32_t>(a > INT32_MAX ? INT32_MAX : (a < INT32_MIN ? INT32_MIN : a));
}
// Saturating 32-bit add and subtract.
constexpr int32_t add32s(int32_t a, int32_t b) {
    return sat32(static_cast<int64_t>(a) + b);
}
constexpr int32_t sub32s(int32_t a, int32_t b) {
    return sat32(static_cast<int64_t>(a) - b);
}

// Narrowing that keeps the low 16 bits (two's complement wrap).
constexpr int16_t lo16(int32_t a) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) & 0xFFFFu));
}
constexpr int16_t lo16(int64_t a) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(a) & 0xFFFFu));
}
// Low 32 bits of a 64-bit value.
constexpr int32_t lo32(int64_t a) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a)));
}
// Upper 32 bits of a 64-bit value (arithmetic).
constexpr int32_t hi32(int64_t a) { return static_cast<int32_t>(a >> 32); }

}  // namespace tavro

#endif
