// Shared pieces of the accelerated compressor transform: the portable
// stage runner the vector paths are compared with, the 256-point
// bit-reversal swaps and the tables of kernels.
#include "fft/mbc_fft_butterfly.h"
#include "fft/mbc_fft_simd.h"

namespace tavro {
namespace mbcfft {
namespace {

template <bool Conj>
void stagesPortableT(FftComplex32 *x, int32_t order, int32_t first, int32_t last) {
    const int32_t n = 1 << order;
    for (int32_t s = first; s < last; ++s) {
        const int32_t half = n >> (s + 1);
        const int32_t groups = 1 << s;
        for (int32_t g = 0; g < groups; ++g) {
            FftComplex32 *a = x + 2 * g * half;
            for (int32_t i = 0; i < half; ++i) {
                butterfly(&a[i], &a[i + half], groupTwiddle<Conj>(a[i + half], g, twd));
            }
        }
    }
}

}  // namespace

void stagesPortable(FftComplex32 *x, int32_t order, int32_t first, int32_t last, bool conj) {
    if (conj) {
        stagesPortableT<true>(x, order, first, last);
    } else {
        stagesPortableT<false>(x, order, first, last);
    }
}

void initHandle(const MbcFftFrame *state) { fft_init(state->fftHandle, state->fftOrder, state->bitRevTable); }

namespace {

// The 120 swaps (i, j), i < j = reverse(i), of the 256-point bit reversal.
constexpr int kSwapPairs = 120;
struct SwapTable {
    uint8_t v[kSwapPairs][2];
    constexpr SwapTable() : v() {
        int k = 0;
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t j = reverse8(i);
            if (i < j) {
                v[k][0] = static_cast<uint8_t>(i);
                v[k][1] = static_cast<uint8_t>(j);
                ++k;
            }
        }
    }
};
constexpr SwapTable kSwaps;

}  // namespace

void permute256Swaps(FftComplex32 *x) {
    // Disjoint pairs: swapping them in any order is the loop of fft_permute.
#pragma GCC unroll 128
    for (const auto &p : kSwaps.v) {
        const FftComplex32 t = x[p[0]];
        x[p[0]] = x[p[1]];
        x[p[1]] = t;
    }
}

void permuteAfterNetwork(const MbcFftFrame *state, FftComplex32 *x, Permute256Fn permute256) {
    if (state->fftOrder != kMaxOrder) {
        fft_permute(state->fftHandle, x);
        return;
    }
    // The table holds the 256-point bit reversal (just set), an involution:
    // moving every point to its reversed index is the loop of fft_permute.
    permute256(x);
}

Kernels kernelsFor(simd::Level l) {
    Kernels k{};
    k.stages = stagesPortable;
    k.abs = absPortable;
    k.fftSb5 = fftSb5Portable;
    k.ifftSb5 = ifftSb5Portable;
    initArch(&k, l);
    if (k.fftSb5Hop == nullptr) k.fftSb5Hop = k.fftSb5;
    if (k.ifftSb5Hop == nullptr) k.ifftSb5Hop = k.ifftSb5;
    return k;
}

const simd::KernelsByLevel<Kernels> kByLevel(kernelsFor);

}  // namespace mbcfft
}  // namespace tavro
