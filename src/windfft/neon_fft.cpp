// The vectorised transform's configuration and drivers: the process-wide
// order and bit-reversal table, the pass plan of a whole transform, and the
// exported names, which run the passes of the instruction-set level in force.
//
// Pass plan at N = 2^order: the first pass does stages 0..2; then
// q = (order - 5) / 3 radix-8 passes and, by r = (order - 5) % 3, one
// radix-4 pass (r = 2) or one radix-2 stage (r = 1); the last pass does the
// final two stages; a bit-reversal permutation restores natural order.
//   order 5: first, last             order 8: first, radix-8, last
//   order 6: first, radix-2, last    order 9: first, radix-8, radix-2, last
//   order 7: first, radix-4, last
#include <cstdint>
#include <cstring>

#include "windfft/neon_fft_internal.h"
#include "tavrorec_fft_neon.h"

extern "C" {
TAVROREC_EXPORT int32_t neonFftOrder = 0;
alignas(16) TAVROREC_EXPORT int32_t neonBitRev[512] = {};
}

namespace tavro {
namespace neonfft {

Kernels kernelsFor(simd::Level l) {
    Kernels k{};
    k.passes = &kPortable;
    k.forward = nullptr;
    k.inverse = nullptr;
    k.checked = nullptr;
    initArch(&k, l);
    return k;
}

const simd::KernelsByLevel<Kernels> kByLevel(kernelsFor);

namespace {

const int32_t* entry(int g) { return neonTwiddle[g]; }

// The swaps of the bit reversal at the order of the last initialisation:
// the pairs (i, j = neonBitRev[i]) with j > i, in the order of i, built
// once with the table, and the table as it was then. While the exported
// table still holds those entries, walking these pairs swaps exactly what
// the loop over the table does; a host that rewrote the table gets the loop.
struct SwapList {
    int32_t order = 0;
    int32_t count = 0;
    uint32_t pair[kMaxPoints / 2] = {};  // i in the low half, j in the high half
    int32_t table[kMaxPoints] = {};      // neonBitRev[0 .. 2^order - 1] when built
};
SwapList swapList;

inline void swapPoints(int32_t* re, int32_t* im, uint32_t i, uint32_t j) {
    const int32_t r = re[i], m = im[i];
    re[i] = re[j];
    im[i] = im[j];
    re[j] = r;
    im[j] = m;
}

inline void swapAt(int32_t* re, int32_t* im, uint32_t p) { swapPoints(re, im, p & 0xffffu, p >> 16); }

}  // namespace

void rebuildSwaps(int order) {
    const int n = 1 << order;
    int32_t k = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t j = neonBitRev[i];
        if (j > i && j < n) swapList.pair[k++] = static_cast<uint32_t>(i) | static_cast<uint32_t>(j) << 16;
    }
    swapList.count = k;
    swapList.order = order;
    std::memcpy(swapList.table, neonBitRev, sizeof(int32_t) * static_cast<size_t>(n));
}

bool tableReverses(int order) {
    return order == swapList.order &&
           std::memcmp(swapList.table, neonBitRev, sizeof(int32_t) * (static_cast<size_t>(1) << order)) == 0;
}

const int32_t* builtReversal(int order) {
    return validOrder(order) && order == swapList.order ? swapList.table : nullptr;
}

void bitReverseTable(int order, int32_t* re, int32_t* im) {
    const int n = 1 << order;
    for (int i = 0; i < n; ++i) {
        const int32_t j = neonBitRev[i];
        if (j > i && j < n) swapPoints(re, im, static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    }
}

void bitReverseSwaps(int order, int32_t* re, int32_t* im) {
    if (!tableReverses(order)) {
        bitReverseTable(order, re, im);
        return;
    }
    // Disjoint pairs, two per step.
    const uint32_t* p = swapList.pair;
    for (int32_t k = 0; k + 1 < swapList.count; k += 2) {
        swapAt(re, im, p[k]);
        swapAt(re, im, p[k + 1]);
    }
    if (swapList.count & 1) swapAt(re, im, p[swapList.count - 1]);
}

namespace {

// The pass plan of a whole transform, for a valid order (inlined into
// both drivers: no call between the test and the passes).
TAVRO_INLINE void runPasses(const Passes& p, int order, int32_t* re, int32_t* im) {
    const int n = 1 << order;
    p.stage1(re, im, order);
    const int q = (order - kMinOrder) / 3;
    const int r = (order - kMinOrder) % 3;
    int blocks = 1;
    for (int pass = 0; pass < q; ++pass) {
        blocks *= 8;
        const int len = n / blocks;
        for (int b = 0; b < blocks; ++b)
            p.stage2_3(re + b * len, im + b * len, entry(b), entry(2 * b), entry(4 * b), len / 8);
    }
    blocks *= 8;
    if (r == 2) {
        for (int b = 0; b < blocks; ++b)
            p.stage2_2(re + 16 * b, im + 16 * b, entry(b), entry(2 * b), 4);
    } else if (r == 1) {
        p.stage2_1(re, im, entry(0), blocks);
    }
    p.stage3(re, im, entry(0), order);
    p.bitReverse(order, re, im);
}

}  // namespace

void forward(const Passes& p, int order, int32_t* re, int32_t* im) {
    if (!validOrder(order)) return;
    if (p.whole != nullptr && p.whole(order, re, im, false)) return;
    runPasses(p, order, re, im);
}

void inverse(const Passes& p, int order, int32_t* re, int32_t* im) {
    if (!validOrder(order)) return;
    if (p.whole != nullptr && p.whole(order, re, im, true)) return;
    p.complconj(im, order);
    runPasses(p, order, re, im);
    p.complconj(im, order);
}

CallTransforms::CallTransforms()
    : checked_(kByLevel().checked), order_(neonFftOrder),
      reverses_(checked_ != nullptr && checked_->check(order_)) {}

void CallTransforms::forward(int32_t* re, int32_t* im) const {
    if (checked_ != nullptr)
        checked_->forward(order_, re, im, reverses_);
    else
        Orvanta_FFT_NEON(re, im);
}

void CallTransforms::inverse(int32_t* re, int32_t* im) const {
    if (checked_ != nullptr)
        checked_->inverse(order_, re, im, reverses_);
    else
        Orvanta_IFFT_NEON(re, im);
}

}  // namespace neonfft
}  // namespace tavro

using tavro::neonfft::nativePasses;

extern "C" {

TAVROREC_EXPORT void Orvanta_FFT_NEON_Init(int order) {
    if (!tavro::neonfft::validOrder(order)) return;  // keeps the current size
    const int n = 1 << order;
    for (int i = 0; i < n; ++i) {
        int32_t r = 0;
        for (int b = 0; b < order; ++b) r |= ((i >> b) & 1) << (order - 1 - b);
        neonBitRev[i] = r;
    }
    neonFftOrder = order;
    tavro::neonfft::rebuildSwaps(order);
}

TAVROREC_EXPORT void Orvanta_FFT_NEON(int32_t* re, int32_t* im) {
    const tavro::neonfft::Kernels& k = tavro::neonfft::kByLevel();
    if (k.forward != nullptr)
        k.forward(neonFftOrder, re, im);
    else
        tavro::neonfft::forward(*k.passes, neonFftOrder, re, im);
}

TAVROREC_EXPORT void Orvanta_IFFT_NEON(int32_t* re, int32_t* im) {
    const tavro::neonfft::Kernels& k = tavro::neonfft::kByLevel();
    if (k.inverse != nullptr)
        k.inverse(neonFftOrder, re, im);
    else
        tavro::neonfft::inverse(*k.passes, neonFftOrder, re, im);
}

TAVROREC_EXPORT void Orvanta_FFT_NEON_stage1(int32_t* re, int32_t* im, int order) {
    nativePasses().stage1(re, im, order);
}

TAVROREC_EXPORT void Orvanta_FFT_NEON_stage2_3_IntLoop(int32_t* re, int32_t* im,
                                                       const int32_t* tw1, const int32_t* tw2,
                                                       const int32_t* tw4, int span) {
    nativePasses().stage2_3(re, im, tw1, tw2, tw4, span);
}

TAVROREC_EXPORT void Orvanta_FFT_NEON_stage2_2_IntLoop(int32_t* re, int32_t* im,
                                                       const int32_t* tw1, const int32_t* tw2,
                                                       int span) {
    nativePasses().stage2_2(re, im, tw1, tw2, span);
}

TAVROREC_EXPORT void Orvanta_FFT_NEON_stage2_1_OptLoops(int32_t* re, int32_t* im,
                                                        const int32_t* twiddle, int groups) {
    nativePasses().stage2_1(re, im, twiddle, groups);
}

TAVROREC_EXPORT void Orvanta_FFT_NEON_stage3(int32_t* re, int32_t* im, const int32_t* twiddle,
                                             int order) {
    nativePasses().stage3(re, im, twiddle, order);
}

TAVROREC_EXPORT void Orvanta_FFT_NEON_complconj(int32_t* im, int order) {
    nativePasses().complconj(im, order);
}

}  // extern "C"
