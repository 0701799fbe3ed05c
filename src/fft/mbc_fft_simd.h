// Internals of the accelerated compressor transform: the network's stages
// run over a range (so that tests compare every stage of each path with the
// portable one), the twiddle constants expanded once for the vector units,
// the magnitude kernel and the real-frame wrappers, one implementation per
// instruction-set level. Every path forms each value exactly as the
// portable one does.
#ifndef TAVROREC_MBC_FFT_SIMD_H
#define TAVROREC_MBC_FFT_SIMD_H

#include <cstdint>

#include "common/simd_dispatch.h"
#include "tavrorec_fft.h"

namespace tavro {
namespace mbcfft {

// The part of the compressor's state that its transform works on (the
// compressor hands its own fields): the order, the handle and its
// bit-reversal table, the work buffer of 2^order points.
struct MbcFftFrame {
    int32_t fftOrder;
    FftHandle *fftHandle;
    int32_t *bitRevTable;
    FftComplex32 *fftBuf;
};

// Runs stages first .. last - 1 of the network of 2^order points (order
// 2..8) with the twiddle table twd; conj selects the conjugate twiddles.
using StagesFn = void (*)(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj);
void stagesPortable(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj);

// Magnitudes of the first whole vectors of n > 0 values (all of them,
// portable); returns how many it formed (the caller forms the rest).
using AbsFn = int32_t (*)(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n);
int32_t absPortable(const int32_t *re, const int32_t *im, int16_t *mag, int32_t n);

// Expanded twiddles, per group g and lane (real lane 2g, imaginary lane
// 2g + 1), for the three coefficient patterns of a butterfly:
//   kCoefC:    c in both lanes (the term of b itself),
//   kCoefFwd:  -s, s (the term of b with its parts swapped, forward),
//   kCoefConj: s, -s (the same, conjugate twiddles).
enum CoefPattern { kCoefC = 0, kCoefFwd = 1, kCoefConj = 2 };
// For the x86 form of the twiddle (see mbc_fft_sse2.cpp): per pattern and
// lane the 16-bit pair (c, coefficient of the swapped parts' term) in one
// 32-bit word, c in the low half.
struct X86Coefs {
    int32_t pair[3][256];
};
extern const X86Coefs kX86Coefs;
// For the AVX-512 path's last three stages, which run on eight vectors
// whose lane p holds a point of the 32-point block reverse3(p) (see
// mbc_fft_avx512.cpp): the x86 pairs per lane of the forward (0) and the
// conjugate (1) pattern, per position j (0..3) of the vectors in their
// block and per vector: 0 the groups 4b + j of stage order - 3, 1 and 2
// the groups 8b + 2j + h (h = 0, 1) of stage order - 2, 3..6 the groups
// 16b + 4j + h (h = 0..3) of stage order - 1, b the lane's block.
constexpr int kAvx512CoefVectors = 7;
struct Avx512Coefs {
    int32_t pair[2][4][kAvx512CoefVectors][16];
};
extern const Avx512Coefs kAvx512Coefs;
// For the AVX2 path's last two stages at 256 points, which run on four
// vectors transposed so that lane i holds a point of vector
// q_i = reverse4(m) + 16 reverse2(i) (see mbc_fft_avx2.cpp): the x86 pairs
// per lane of the forward (0) and the conjugate (1) pattern, per column m
// (0..15) and per vector: 0 the groups q_i of stage 6, 1 and 2 the groups
// 2 q_i and 2 q_i + 1 of stage 7.
constexpr int kAvx2CoefVectors = 3;
struct Avx2Coefs {
    int32_t pair[2][16][kAvx2CoefVectors][8];
};
extern const Avx2Coefs kAvx2Coefs;
// For NEON's doubling multiply-high: the coefficient shifted left by 15.
struct NeonCoefs {
    int32_t q[3][256];
};
extern const NeonCoefs kNeonCoefs;
// The same times 2^16 (see kNeonGroupCoefsWide).
extern const NeonCoefs kNeonCoefsWide;
// For the A64 NEON path's last two stages at 256 points, which run on the
// four vectors of column m transposed so that lane i holds a point of block
// q_i = reverse4(m) + 16 reverse2(i) (see arm/mbc_fft_neon.cpp): per column,
// per twiddle (0 the groups q_i of stage 6, 1 and 2 the groups 2 q_i and
// 2 q_i + 1 of stage 7), per coefficient (c, then the forward pattern's
// coefficients of the swapped parts' term in the real and in the imaginary
// part) and per lane, the coefficient times 2^15.
struct NeonLastCoefs {
    int32_t v[16][3][3][4];
};
extern const NeonLastCoefs kNeonLastCoefs;
// The same times 2^16 (see kNeonGroupCoefsWide).
extern const NeonLastCoefs kNeonLastCoefsWide;
// For the A32 NEON path's last four stages at 256 points, per group g of
// 16 points, the coefficient vectors in the order the stages take them
// (see arm/mbc_fft_neon.cpp), all times 2^15: W(g), W(2g), W(2g + 1) each
// as (c, c, m1, m2) (m1, m2 the forward pattern's coefficients of the
// swapped parts' term in the real and the imaginary part); then for the
// blocks h = 2g and 2g + 1, the twiddles of groups 2h, 2h, 2h + 1, 2h + 1
// and of groups 4h .. 4h + 3, each as the vectors c, m1, m2.
constexpr int kNeonGroupVectors = 15;
struct NeonGroupCoefs {
    int32_t v[16][kNeonGroupVectors][4];
};
extern const NeonGroupCoefs kNeonGroupCoefs;
// The same coefficients times 2^16, for the hop's transforms whose inputs
// are bounded so that no twiddled part needs the doubling step.
extern const NeonGroupCoefs kNeonGroupCoefsWide;

// The 256-point bit reversal moves 2 x 2 blocks: points a, a + 1, a + 128,
// a + 129 (a even, below 128) go to r, r + 128, r + 1, r + 129 with
// r = reverse(a), the same kind of block. kPermuteBlocks lists the eight
// blocks with r = a, then the 28 pairs a < r.
struct PermuteBlock {
    uint8_t a, r;
};
constexpr int kPermuteSelf = 8;
constexpr int kPermuteBlockCount = 36;

constexpr int32_t reverse8(int32_t i) {
    int32_t r = 0;
    for (int32_t b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    return r;
}

// The 8-bit reversal of every index: fft_init's table at 256 points.
struct Reverse8Table {
    int32_t v[256];
    constexpr Reverse8Table() : v() {
        for (int32_t i = 0; i < 256; ++i) v[i] = reverse8(i);
    }
};
inline constexpr Reverse8Table kReverse8{};

struct PermuteBlocks {
    PermuteBlock v[kPermuteBlockCount];
    constexpr PermuteBlocks() : v() {
        int k = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (int32_t a = 0; a < 128; a += 2) {
                const int32_t r = reverse8(a);
                if (pass == 0 ? r == a : a < r) {
                    v[k].a = static_cast<uint8_t>(a);
                    v[k].r = static_cast<uint8_t>(r);
                    ++k;
                }
            }
        }
    }
};
inline constexpr PermuteBlocks kPermuteBlocks{};
static_assert(kPermuteBlocks.v[kPermuteSelf - 1].a == kPermuteBlocks.v[kPermuteSelf - 1].r &&
                  kPermuteBlocks.v[kPermuteSelf].a < kPermuteBlocks.v[kPermuteSelf].r &&
                  kPermuteBlocks.v[kPermuteBlockCount - 1].a < kPermuteBlocks.v[kPermuteBlockCount - 1].r,
              "eight blocks in place, then 28 pairs");
using Permute256Fn = void (*)(FftComplex32 *x);
// The same permutation as its 120 swaps, unrolled (fewer instructions on
// ARM, where a point moves as one 64-bit register).
void permute256Swaps(FftComplex32 *x);

// Sets the handle and the bit-reversal table through fft_init (order 4..8)
// and permutes x through it after the accelerated network (through
// permute256 at 256 points).
void initHandle(const MbcFftFrame *state);
void permuteAfterNetwork(const MbcFftFrame *state, FftComplex32 *x, Permute256Fn permute256);

// The real-frame wrappers of one level (their orders already checked).
using FftSb5Fn = void (*)(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
using IfftSb5Fn = void (*)(const MbcFftFrame *state, int32_t *re, int32_t *im);
// The plain network's wrappers: fft_SB5 and ifft_SB5 of the portable path.
void fftSb5Portable(const MbcFftFrame *state, int32_t *re, int32_t *im, int16_t *mag);
void ifftSb5Portable(const MbcFftFrame *state, int32_t *re, int32_t *im);

// The compressor transform's kernels at one level.
struct Kernels {
    StagesFn stages;
    AbsFn abs;
    FftSb5Fn fftSb5;
    IfftSb5Fn ifftSb5;
    // The same for the compressor's hop alone, whose inputs stay within the
    // ranges its data flow proves (arm/mbc_fft_neon.cpp); null: the above.
    FftSb5Fn fftSb5Hop;
    IfftSb5Fn ifftSb5Hop;
};

// The kernels of level l (any level, for tests).
Kernels kernelsFor(simd::Level l);
// Replaces in *k each kernel that has a version level l reaches: the map
// of the architecture this build targets (x86/mbc_fft_map_x86.cpp,
// arm/mbc_fft_map_arm.cpp, generic/mbc_fft_map_generic.cpp).
void initArch(Kernels *k, simd::Level l);

extern const simd::KernelsByLevel<Kernels> kByLevel;
// The kernels of the level in force.
inline const Kernels &kernels() { return kByLevel(); }

}  // namespace mbcfft
}  // namespace tavro

#endif
