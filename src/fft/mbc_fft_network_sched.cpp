// Hand-scheduled butterfly networks of the compressor's transform, order
// 4..8: stages 0 and 1 run as their own loops (their groups need no table
// twiddle), the middle stages process two butterflies per step, and the
// last stage (two points per group) one butterfly per group. The arithmetic
// of every butterfly is that of the portable network, so the results are
// identical.
#include "fft/mbc_fft_butterfly.h"
#include "fft/mbc_fft_simd.h"
#include "tavrorec_fft.h"

namespace {

using namespace tavro::mbcfft;

template <bool Conj>
void scheduledNetwork(const FftHandle *h, FftComplex32 *x) {
    const int32_t order = h->order;
    if (order < kMinSchedOrder || order > kMaxOrder || h->twiddles == nullptr) return;
    const int16_t *tw = h->twiddles;
    const int32_t n = 1 << order;

    // Stage 0: one group, t = b.
    {
        const int32_t half = n >> 1;
        for (int32_t i = 0; i < half; i += 2) {
            butterfly(&x[i], &x[i + half], x[i + half]);
            butterfly(&x[i + 1], &x[i + 1 + half], x[i + 1 + half]);
        }
    }
    // Stage 1: group 0 with t = b, group 1 with t = -j b (+j b conjugated).
    {
        const int32_t half = n >> 2;
        FftComplex32 *g0 = x;
        FftComplex32 *g1 = x + 2 * half;
        for (int32_t i = 0; i < half; i += 2) {
            butterfly(&g0[i], &g0[i + half], g0[i + half]);
            butterfly(&g0[i + 1], &g0[i + 1 + half], g0[i + 1 + half]);
            butterfly(&g1[i], &g1[i + half], groupTwiddle<Conj>(g1[i + half], 1, tw));
            butterfly(&g1[i + 1], &g1[i + 1 + half], groupTwiddle<Conj>(g1[i + 1 + half], 1, tw));
        }
    }
    // Middle stages: groups of four or more points, two butterflies per step
    // sharing the group's twiddle (groups 0 and 1 keep their exact forms).
    for (int32_t s = 2; s < order - 1; ++s) {
        const int32_t half = n >> (s + 1);
        const int32_t groups = 1 << s;
        for (int32_t g = 0; g < 2; ++g) {
            FftComplex32 *a = x + 2 * g * half;
            for (int32_t i = 0; i < half; i += 2) {
                butterfly(&a[i], &a[i + half], groupTwiddle<Conj>(a[i + half], g, tw));
                butterfly(&a[i + 1], &a[i + 1 + half], groupTwiddle<Conj>(a[i + 1 + half], g, tw));
            }
        }
        for (int32_t g = 2; g < groups; ++g) {
            FftComplex32 *a = x + 2 * g * half;
            const int32_t c = tw[2 * g];
            const int32_t sn = tw[2 * g + 1];
            for (int32_t i = 0; i < half; i += 2) {
                const FftComplex32 t0 = Conj ? twiddleConj(a[i + half], c, sn) : twiddleFwd(a[i + half], c, sn);
                const FftComplex32 t1 =
                    Conj ? twiddleConj(a[i + 1 + half], c, sn) : twiddleFwd(a[i + 1 + half], c, sn);
                butterfly(&a[i], &a[i + half], t0);
                butterfly(&a[i + 1], &a[i + 1 + half], t1);
            }
        }
    }
    // Last stage: N / 2 groups of two points.
    {
        const int32_t groups = n >> 1;
        butterfly(&x[0], &x[1], x[1]);
        butterfly(&x[2], &x[3], groupTwiddle<Conj>(x[3], 1, tw));
        for (int32_t g = 2; g < groups; ++g) {
            FftComplex32 *a = x + 2 * g;
            const int32_t c = tw[2 * g];
            const int32_t sn = tw[2 * g + 1];
            butterfly(&a[0], &a[1], Conj ? twiddleConj(a[1], c, sn) : twiddleFwd(a[1], c, sn));
        }
    }
}

// The accelerated stages serve the standard twiddle table at the orders of
// this entry.
bool acceleratedSchedHandle(const FftHandle *h) {
    return h->twiddles == twd && h->order >= kMinSchedOrder && h->order <= kMaxOrder &&
           tavro::simd::level() != tavro::simd::Level::Portable;
}

}  // namespace

extern "C" {

TAVROREC_EXPORT void Mevo_NRSS_gfft_dfreq_frwd_asm(const FftHandle *h, FftComplex32 *x) {
    if (acceleratedSchedHandle(h)) {
        tavro::mbcfft::kernels().stages(x, h->order, 0, h->order, false);
        return;
    }
    scheduledNetwork<false>(h, x);
}

TAVROREC_EXPORT void Mevo_NRSS_gfft_dtime_inv_asm(const FftHandle *h, FftComplex32 *x) {
    if (acceleratedSchedHandle(h)) {
        tavro::mbcfft::kernels().stages(x, h->order, 0, h->order, true);
        return;
    }
    scheduledNetwork<true>(h, x);
}

}  // extern "C"
