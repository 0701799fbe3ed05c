// Per-bin gains of one hop: static curve, noise suppression of near-silent
// bins, per-bin smoothing, mirroring onto the upper half and the stereo
// link. Decided on the loudest channel in each bin, so both channels get
// the same gains.
#include "common/fixed_point.h"
#include "tavrorec_mbc.h"

namespace {

using namespace tavro;

constexpr int kHop = TAVROREC_MBC_HOP_SIZE;  // bins 1..127 carry gains
constexpr int kBins = TAVROREC_MBC_FFT_SIZE;

// Gain times a factor in double precision, truncated toward zero.
int16_t scaleBy(int16_t gain, double f) {
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(gain) * f));
}

// Level 3's factor for magnitude m: (m + 0.1) formed in double, rounded to
// single precision, then times 0.1 in double.
double level3Factor(int m) {
    const float lifted = static_cast<float>(static_cast<double>(m) + 0.1);
    return static_cast<double>(lifted) * 0.1;
}

// Attenuation of a bin with linked magnitude m at the given level.
int16_t suppress(int16_t g, int32_t m, int32_t level) {
    switch (level) {
        case 1:
            if (m == 0) return static_cast<int16_t>(shr32(g, 2));
            if (m == 1) return static_cast<int16_t>(shr32(g, 1));
            if (m == 2) return scaleBy(g, 0.75);
            if (m == 3) return scaleBy(g, 0.9);
            return g;
        case 2:
            if (m == 0) return static_cast<int16_t>(shr32(g, 3));
            if (m == 1) return static_cast<int16_t>(shr32(g, 2));
            if (m == 2) return static_cast<int16_t>(shr32(g, 1));
            if (m == 3) return scaleBy(g, 0.7);
            if (m == 4) return scaleBy(g, 0.8);
            if (m == 5) return scaleBy(g, 0.9);
            return g;
        case 3:
            if (m >= 0 && m <= 8) return scaleBy(g, level3Factor(m));
            return g;
        case 4:
            if (m >= 0 && m <= 8) return scaleBy(g, 0.5);
            return g;
        default:
            return g;
    }
}

}  // namespace

extern "C" {

TAVROREC_EXPORT void binComp(MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    if (numChannels < 1 || numChannels > TAVROREC_MBC_MAX_CHANNELS) return;
    MbcChannel &c0 = channels[0];

    // Linked magnitude over bins 0..128: the loudest channel decides.
    for (int32_t c = 1; c < numChannels; ++c) {
        for (int k = 0; k <= kHop; ++k) {
            if (channels[c].magnitude[k] > c0.magnitude[k]) c0.magnitude[k] = channels[c].magnitude[k];
        }
    }

    const int32_t level = state->nsLevel;
    for (int k = 1; k < kHop; ++k) {
        // Target: the static curve, attenuated where the bin is near silent.
        const int16_t target = suppress(c0.gainCurve[k], c0.magnitude[k], level);
        // One-pole smoothing, Q15 coefficient rising with frequency. The
        // truncating shift makes falling targets reach exactly and rising
        // ones settle just below.
        const int16_t prev = c0.smoothGain[k];
        const int16_t d = lo16(sub32w(target, prev));
        const int16_t coef = d > 0 ? riseCoef[k] : fallCoef[k];
        const int16_t next = lo16(add32w(prev, mulShr16(d, coef, 15)));
        c0.smoothGain[k] = next;
        c0.binGain[k] = next;
    }

    // Conjugate partners get the same gain, so the inverse stays real.
    for (int k = 1; k < kHop; ++k) c0.binGain[kBins - k] = c0.binGain[k];

    for (int32_t c = 1; c < numChannels; ++c) {
        for (int k = 0; k < kBins; ++k) channels[c].binGain[k] = c0.binGain[k];
    }
}

}  // extern "C"
