// Transform set-up and the bit-reversal permutation.
#include <cstring>

#include "fft/mbc_fft_butterfly.h"
#include "fft/mbc_fft_simd.h"
#include "tavrorec_fft.h"

extern "C" {

TAVROREC_EXPORT void fft_init(FftHandle *h, int32_t order, int32_t *table) {
    using namespace tavro::mbcfft;
    if (order < kMinOrder || order > kMaxOrder) return;
    h->order = order;
    h->bitRevTable = table;
    h->twiddles = twd;
    if (order == kMaxOrder) {
        std::memcpy(table, kReverse8.v, sizeof kReverse8.v);
        return;
    }
    const int32_t n = 1 << order;
    // The lowest `order` bits of i reversed: i's 8 bits reversed, shifted down.
    for (int32_t i = 0; i < n; ++i) table[i] = kReverse8.v[i] >> (kMaxOrder - order);
}

// Swaps x[i] and x[table[i]] once per pair. Entries outside 0..i-1 are
// left alone, so a table that is not a permutation cannot reach outside x.
TAVROREC_EXPORT void fft_permute(const FftHandle *h, FftComplex32 *x) {
    if (h->order < 0 || h->order > tavro::mbcfft::kMaxOrder || h->bitRevTable == nullptr) return;
    const int32_t n = 1 << h->order;
    const int32_t *table = h->bitRevTable;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = table[i];
        if (j >= 0 && j < i) {
            const FftComplex32 t = x[i];
            x[i] = x[j];
            x[j] = t;
        }
    }
}

}  // extern "C"
