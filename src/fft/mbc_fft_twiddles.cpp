// Twiddle table of the compressor's transform, computed at compile time.
//
// Entry g is W(g) = exp(-j pi rho(g)), where rho(g) is g's 7 bits reversed
// as a binary fraction (g = sum b_i 2^i  ->  rho = sum b_i 2^(-i-1)). Both
// parts are round(32768 * value), clamped to -32767..32767, stored as
// (cosine, sine). With rho(g) = r / 128 the angle is pi r / 128, so every
// value is a cosine of a multiple of pi / 128.
#include "common/fixed_point.h"
#include "fft/mbc_fft_simd.h"
#include "tavrorec_fft.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// cos(x) for 0 <= x <= pi / 2 by its Taylor series (double precision).
constexpr double cosSeries(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int n = 1; n < 30; ++n) {
        term = -term * x * x / static_cast<double>((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// cos(pi r / 128) for r in 0..128, folded onto 0..pi/2.
constexpr double cosStep(int r) {
    return r <= 64 ? cosSeries(kPi * r / 128.0) : -cosSeries(kPi * (128 - r) / 128.0);
}
// sin(pi r / 128) for r in 0..128.
constexpr double sinStep(int r) { return r <= 64 ? cosStep(64 - r) : cosStep(r - 64); }

constexpr int bitReverse7(int g) {
    int r = 0;
    for (int i = 0; i < 7; ++i) r |= ((g >> i) & 1) << (6 - i);
    return r;
}

constexpr int16_t toQ15(double v) {
    return static_cast<int16_t>(tavro::clamp(tavro::qConst(v, 15), -32767, 32767));
}

// Value i of the interleaved table: cosine at even i, sine at odd i.
constexpr int16_t entry(int i) {
    const int r = bitReverse7(i >> 1);
    return (i & 1) ? toQ15(-sinStep(r)) : toQ15(cosStep(r));
}

}  // namespace

#define TW2(i) entry(i), entry((i) + 1)
#define TW8(i) TW2(i), TW2((i) + 2), TW2((i) + 4), TW2((i) + 6)
#define TW32(i) TW8(i), TW8((i) + 8), TW8((i) + 16), TW8((i) + 24)
#define TW128(i) TW32(i), TW32((i) + 32), TW32((i) + 64), TW32((i) + 96)

extern "C" {
constexpr int16_t twd[256] = {TW128(0), TW128(128)};
}

static_assert(twd[0] == 32767 && twd[1] == 0, "W(0) = 1");
static_assert(twd[2] == 0 && twd[3] == -32767, "W(1) = -j");
static_assert(twd[4] == 23170 && twd[5] == -23170, "W(2)");
static_assert(twd[6] == -23170 && twd[7] == -23170, "W(3)");
static_assert(twd[8] == 30274 && twd[9] == -12540, "W(4)");
static_assert(twd[10] == -12540 && twd[11] == -30274, "W(5)");
static_assert(twd[12] == 12540 && twd[13] == -30274, "W(6)");
static_assert(twd[14] == -30274 && twd[15] == -12540, "W(7)");

// The twiddles expanded for the vector paths, computed at compile time from
// twd (so they are constant before any code runs).
namespace tavro {
namespace mbcfft {
namespace {

// Coefficient of pattern p at lane l (0 real, 1 imaginary) of group g.
constexpr int32_t coefAt(int p, int32_t g, int l) {
    const int32_t c = twd[2 * g];
    const int32_t s = twd[2 * g + 1];
    if (p == kCoefC) return c;
    if (p == kCoefFwd) return l == 0 ? -s : s;
    return l == 0 ? s : -s;
}

// The x86 pair of pattern p at lane l of group g: c low, the coefficient
// of the swapped parts' term high.
constexpr int32_t x86Pair(int p, int32_t g, int l) {
    const uint32_t c = static_cast<uint16_t>(coefAt(kCoefC, g, l));
    const uint32_t m = static_cast<uint16_t>(coefAt(p, g, l));
    return static_cast<int32_t>(c | (m << 16));
}

constexpr X86Coefs expandX86() {
    X86Coefs k{};
    for (int p = 0; p < 3; ++p) {
        for (int32_t i = 0; i < 256; ++i) k.pair[p][i] = x86Pair(p, i >> 1, i & 1);
    }
    return k;
}

constexpr Avx512Coefs expandAvx512() {
    Avx512Coefs k{};
    for (int pat = 0; pat < 2; ++pat) {
        const int p = pat == 0 ? kCoefFwd : kCoefConj;
        for (int32_t j = 0; j < 4; ++j) {
            for (int v = 0; v < kAvx512CoefVectors; ++v) {
                for (int32_t lane = 0; lane < 8; ++lane) {
                    const int32_t b = reverse8(lane) >> 5;  // the block of the lane
                    const int32_t g = v == 0 ? 4 * b + j : v < 3 ? 8 * b + 2 * j + (v - 1) : 16 * b + 4 * j + (v - 3);
                    for (int l = 0; l < 2; ++l) k.pair[pat][j][v][2 * lane + l] = x86Pair(p, g, l);
                }
            }
        }
    }
    return k;
}

constexpr Avx2Coefs expandAvx2() {
    Avx2Coefs k{};
    for (int pat = 0; pat < 2; ++pat) {
        const int p = pat == 0 ? kCoefFwd : kCoefConj;
        for (int32_t m = 0; m < 16; ++m) {
            for (int v = 0; v < kAvx2CoefVectors; ++v) {
                for (int32_t lane = 0; lane < 4; ++lane) {
                    // m's 4 bits and the lane's 2 bits reversed.
                    const int32_t q = (reverse8(m) >> 4) + 16 * (reverse8(lane) >> 6);
                    const int32_t g = v == 0 ? q : 2 * q + (v - 1);
                    for (int l = 0; l < 2; ++l) k.pair[pat][m][v][2 * lane + l] = x86Pair(p, g, l);
                }
            }
        }
    }
    return k;
}

constexpr NeonCoefs expandNeon(int shift = 15) {
    NeonCoefs k{};
    for (int p = 0; p < 3; ++p) {
        for (int32_t i = 0; i < 256; ++i) {
            k.q[p][i] = static_cast<int32_t>(static_cast<uint32_t>(coefAt(p, i >> 1, i & 1)) << shift);
        }
    }
    return k;
}

constexpr NeonLastCoefs expandNeonLast(int shift = 15) {
    NeonLastCoefs k{};
    for (int32_t m = 0; m < 16; ++m) {
        for (int v = 0; v < 3; ++v) {
            for (int32_t lane = 0; lane < 4; ++lane) {
                const int32_t q = (reverse8(m) >> 4) + 16 * (reverse8(lane) >> 6);
                const int32_t g = v == 0 ? q : 2 * q + (v - 1);
                const int32_t coef[3] = {coefAt(kCoefC, g, 0), coefAt(kCoefFwd, g, 0), coefAt(kCoefFwd, g, 1)};
                for (int c = 0; c < 3; ++c) k.v[m][v][c][lane] = static_cast<int32_t>(static_cast<uint32_t>(coef[c]) << shift);
            }
        }
    }
    return k;
}

constexpr int32_t neonCoef(int p, int32_t g, int l, int shift = 15) {
    return static_cast<int32_t>(static_cast<uint32_t>(coefAt(p, g, l)) << shift);
}

// Every twiddle has |W| <= 1 + 2^-15 (c^2 + s^2 <= (2^15 + 1)^2): the
// bound the hop's transforms rely on (arm/mbc_fft_neon.cpp).
constexpr bool twiddlesWithinUnit() {
    for (int32_t g = 0; g < 128; ++g) {
        const int64_t c = twd[2 * g], s = twd[2 * g + 1];
        if (c * c + s * s > (int64_t{32769} * 32769)) return false;
    }
    return true;
}
static_assert(twiddlesWithinUnit(), "|W| <= 1 + 2^-15");

constexpr NeonGroupCoefs expandNeonGroups(int shift = 15) {
    NeonGroupCoefs k{};
    for (int32_t g = 0; g < 16; ++g) {
        int v = 0;
        const auto put = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
            k.v[g][v][0] = a;
            k.v[g][v][1] = b;
            k.v[g][v][2] = c;
            k.v[g][v][3] = d;
            ++v;
        };
        const int32_t stage4[3] = {g, 2 * g, 2 * g + 1};
        for (int32_t w : stage4) {
            put(neonCoef(kCoefC, w, 0, shift), neonCoef(kCoefC, w, 0, shift), neonCoef(kCoefFwd, w, 0, shift), neonCoef(kCoefFwd, w, 1, shift));
        }
        for (int32_t h = 2 * g; h < 2 * g + 2; ++h) {
            const int32_t spread[4] = {2 * h, 2 * h, 2 * h + 1, 2 * h + 1};
            const int32_t quads[4] = {4 * h, 4 * h + 1, 4 * h + 2, 4 * h + 3};
            const int32_t *const sets[2] = {spread, quads};
            for (const int32_t *gs : sets) {
                put(neonCoef(kCoefC, gs[0], 0, shift), neonCoef(kCoefC, gs[1], 0, shift), neonCoef(kCoefC, gs[2], 0, shift),
                    neonCoef(kCoefC, gs[3], 0, shift));
                put(neonCoef(kCoefFwd, gs[0], 0, shift), neonCoef(kCoefFwd, gs[1], 0, shift), neonCoef(kCoefFwd, gs[2], 0, shift),
                    neonCoef(kCoefFwd, gs[3], 0, shift));
                put(neonCoef(kCoefFwd, gs[0], 1, shift), neonCoef(kCoefFwd, gs[1], 1, shift), neonCoef(kCoefFwd, gs[2], 1, shift),
                    neonCoef(kCoefFwd, gs[3], 1, shift));
            }
        }
    }
    return k;
}

}  // namespace

// Every architecture's forms are built (a few kilobytes of constants), so
// that this file carries no instruction-set condition.
constexpr X86Coefs kX86Coefs = expandX86();
constexpr Avx512Coefs kAvx512Coefs = expandAvx512();
constexpr Avx2Coefs kAvx2Coefs = expandAvx2();
constexpr NeonCoefs kNeonCoefs = expandNeon();
constexpr NeonLastCoefs kNeonLastCoefs = expandNeonLast();
constexpr NeonGroupCoefs kNeonGroupCoefs = expandNeonGroups();
// The hop's tables times 2^16 only where their kernels are built: on x86
// their nine kilobytes moved the SSE2 engine's data and made it slower.
#if defined(__arm__) || defined(__aarch64__)
constexpr NeonCoefs kNeonCoefsWide = expandNeon(16);
constexpr NeonLastCoefs kNeonLastCoefsWide = expandNeonLast(16);
constexpr NeonGroupCoefs kNeonGroupCoefsWide = expandNeonGroups(16);
#endif

}  // namespace mbcfft
}  // namespace tavro
