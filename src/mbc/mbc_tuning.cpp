// Tuning entries: triangular bands multiplied into the gain curves and
// notches cut into the limit curves.
//
// A frequency maps to the nearest bin, halves rounded up,
//   c = ((fftSize * 2 * freqHz) / samplingRate + 1) >> 1,
// and a bandwidth to the half-width w = ((bandwidthHz >> 1) * fftSize) /
// samplingRate, reduced to c - 1 when c < w so the band never reaches bin 0.
// The products are formed in 64 bits, so any frequency and bandwidth map
// without overflow; bins outside the 128-entry curves are skipped, and a
// rate of 0 or below changes nothing.
#include <cstdint>

#include "common/fixed_point.h"
#include "tavrorec_mbc.h"

namespace {

using namespace tavro;

constexpr int64_t kCurveBins = 128;

struct Band {
    int64_t c;  // centre bin
    int64_t w;  // half-width
};

Band mapBand(const MbcParam *state, int32_t freqHz, int32_t bandwidthHz) {
    const int64_t size = state->fftSize;
    const int64_t rate = state->samplingRate;
    Band b;
    b.c = (size * 2 * freqHz / rate + 1) >> 1;
    b.w = (static_cast<int64_t>(bandwidthHz >> 1) * size) / rate;
    if (b.c < b.w) b.w = b.c - 1;
    return b;
}

int32_t channelRecords(const MbcParam *state) {
    const int32_t n = state->numChannels;
    return clamp(n, 0, int32_t{TAVROREC_MBC_MAX_CHANNELS});
}

bool inCurve(int64_t bin) { return bin >= 0 && bin < kCurveBins; }

// Calls visit(bin, i) for every i in 1..w-1 whose bin c - i or c + i lies in
// the curve, without walking the offsets that reach no bin.
template <typename Visit>
void forEachFlank(const Band &b, Visit visit) {
    const int64_t last = b.w - 1;
    // Lower flank: bin c - i in 0..127  <=>  c - 127 <= i <= c.
    int64_t lo = b.c - (kCurveBins - 1) > 1 ? b.c - (kCurveBins - 1) : 1;
    int64_t hi = b.c < last ? b.c : last;
    for (int64_t i = lo; i <= hi; ++i) visit(b.c - i, i);
    // Upper flank: bin c + i in 0..127  <=>  -c <= i <= 127 - c.
    lo = -b.c > 1 ? -b.c : 1;
    hi = (kCurveBins - 1) - b.c < last ? (kCurveBins - 1) - b.c : last;
    for (int64_t i = lo; i <= hi; ++i) visit(b.c + i, i);
}

}  // namespace

extern "C" {

// gainCurve[c] *= G, and the bins at distance i = 1..w-1 by the ramp
// f = 8192 - (w - i) * step, step = (8192 - G) / w (Q13 products shifted
// right by 13). Values saturate at the 16-bit range, so stacked boosts
// cannot wrap.
TAVROREC_EXPORT void setGain(MbcParam *state, int32_t freqHz, int32_t bandwidthHz,
                             int32_t gainDb) {
    if (state->samplingRate <= 0) return;
    const int32_t db = clamp(gainDb, -12, 12);
    const int32_t g = gainDbTable[db + 12];
    const Band b = mapBand(state, freqHz, bandwidthHz);
    // |step| * (w - i) <= |8192 - G|, so every factor lies between G and 8192.
    const int64_t step = b.w > 1 ? (kQ13One - g) / b.w : 0;
    const int32_t records = channelRecords(state);
    for (int32_t ch = 0; ch < records; ++ch) {
        int16_t *curve = state->channel[ch].gainCurve;
        if (inCurve(b.c)) curve[b.c] = sat16(mulShr16(curve[b.c], static_cast<int16_t>(g), 13));
        if (b.w > 1) {
            forEachFlank(b, [&](int64_t bin, int64_t i) {
                const int16_t f = static_cast<int16_t>(kQ13One - (b.w - i) * step);
                curve[bin] = sat16(mulShr16(curve[bin], f, 13));
            });
        }
    }
}

// limitCurve[c] = min(limitCurve[c], L) and the bins at distance i = 1..w-1
// lowered to v = 16384 - (w - i) * step, step = (16384 - L) / w.
TAVROREC_EXPORT void setLimit(MbcParam *state, int32_t freqHz, int32_t bandwidthHz,
                              int32_t limitDb) {
    if (state->samplingRate <= 0) return;
    const int32_t db = clamp(limitDb, -24, 0);
    const int32_t l = limitDbTable[db + 24];
    const Band b = mapBand(state, freqHz, bandwidthHz);
    const int64_t step = b.w != 0 ? (kQ14One - l) / b.w : 0;
    const int32_t records = channelRecords(state);
    for (int32_t ch = 0; ch < records; ++ch) {
        int16_t *curve = state->channel[ch].limitCurve;
        if (inCurve(b.c) && curve[b.c] > l) curve[b.c] = static_cast<int16_t>(l);
        forEachFlank(b, [&](int64_t bin, int64_t i) {
            const int64_t v = kQ14One - (b.w - i) * step;
            if (curve[bin] > v) curve[bin] = static_cast<int16_t>(v);
        });
    }
}

}  // extern "C"
