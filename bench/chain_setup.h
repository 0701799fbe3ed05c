// Set-up shared by the chain benchmarks and drivers: a calibration tuning
// (three biquad sections per microphone, optionally an FIR of any length up to
// 512 taps per microphone), the noise-suppression level in the tuning word,
// and one host block through a chain's exported entry point.
#ifndef TAVROREC_BENCH_CHAIN_SETUP_H
#define TAVROREC_BENCH_CHAIN_SETUP_H

#include <cstdint>

#include "tavrorec_chain.h"

namespace tavrorec_bench {

enum ChainKind { kStandard, kInterview, kLowVolume };

struct ChainTables {
    int16_t fir[2][8 * 512];
    int32_t iir[3][2][40];
};
inline ChainTables gChainTables;

// Initialises the chain: calibration biquads on, an FIR of firTaps taps per
// microphone (off when firTaps is 0), wind noise reduction on, the given
// noise-suppression level.
inline void setUpChain(int16_t firTaps, int32_t nsLevel) {
    ChainTables &t = gChainTables;
    for (int m = 0; m < 2; ++m) {
        for (int i = 0; i < 8 * 512; ++i) {
            const int k = i % (firTaps > 0 ? firTaps : 1);
            t.fir[m][i] = static_cast<int16_t>(k == 0 ? 14000 : ((k % 2) ? -1 : 1) * (2000 / (k + 1)));
        }
        for (int u = 0; u < 3; ++u) {
            for (int c = 0; c < 8; ++c) {
                int32_t *w = t.iir[u][m] + 5 * c;
                w[0] = 966367642;
                w[1] = -536870912;
                w[2] = 107374182;
                w[3] = 644245094;
                w[4] = -214748365;
            }
        }
    }
    t.iir[2][1][37] = 0;
    t.iir[2][1][38] = 0;
    t.iir[2][1][39] = nsLevel;
    const int16_t firOn = firTaps > 0 ? 1 : 0;
    const int16_t taps = firTaps > 0 ? firTaps : 1;
    TavroRecInit(firOn, taps, t.fir[0], firOn, taps, t.fir[1], 1, t.iir[0][0], 1, t.iir[0][1], 1,
                 t.iir[1][0], 1, t.iir[1][1], 1, t.iir[2][0], 1, t.iir[2][1]);
    TavroRecMicCalibrationConfig(1);
    TavroRecWindNoiseReductionConfig(1);
}

// Runs one host block of `pairs` frames (mode 2: interleaved stereo pairs,
// mode 1: mono samples) in place through the chain at the given rate code.
inline void runChainBlock(ChainKind kind, int16_t rateCode, int16_t *buf, int pairs, int16_t mode) {
    TavroRecConfigAll(rateCode, static_cast<int16_t>(2 * pairs), buf, buf, mode);
    switch (kind) {
        case kStandard: TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0); break;
        case kInterview: TavroRecExeForInterview(1, 0, 0, 0, 0, 0, 0, 0); break;
        case kLowVolume: TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0); break;
    }
}

}  // namespace tavrorec_bench

#endif
