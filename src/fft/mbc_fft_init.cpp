// Transform set-up and the bit-reversal permutation.
#include "mbc_fft_butterfly.h"
#include "tavrorec_fft.h"

namespace {

// Index i with its 8 bits in reverse order.
constexpr int32_t reverse8(int32_t i) {
    int32_t r = 0;
    for (int32_t b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    return r;
}

struct Reverse8Table {
    int32_t v[256];
    constexpr Reverse8Table() : v() {
        for (int32_t i = 0; i < 256; ++i) v[i] = reverse8(i);
    }
};
constexpr Reverse8Table kReverse8;

}  // namespace

extern "C" {

TAVROREC_EXPORT void fft_init(FftHandle *h, int32_t order, int32_t *table) {
    using namespace tavro::mbcfft;
    if (order < kMinOrder || order > kMaxOrder) return;
    h->order = order;
    h->bitRevTable = table;
    h->twiddles = twd;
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
