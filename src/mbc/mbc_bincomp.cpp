// Per-bin gains of one hop: static curve, noise suppression of near-silent
// bins, per-bin smoothing, mirroring onto the upper half and the stereo
// link. Decided on the loudest channel in each bin, so both channels get
// the same gains.
#include "common/fixed_point.h"
#include "mbc/mbc_simd.h"
#include "tavrorec_mbc.h"

namespace {

using namespace tavro;

constexpr int kHop = TAVROREC_MBC_HOP_SIZE;  // bins 1..127 carry gains

}  // namespace

namespace tavro {
namespace mbc {

void binCompPortable(MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    MbcChannel &c0 = channels[0];

    // Linked magnitude over bins 0..128: the loudest channel decides.
    for (int32_t c = 1; c < numChannels; ++c) {
        for (int k = 0; k <= kHop; ++k) {
            if (channels[c].magnitude[k] > c0.magnitude[k]) c0.magnitude[k] = channels[c].magnitude[k];
        }
    }

    // Target: the static curve, attenuated where the bin is near silent.
    int16_t target[kHop];
    mbc::suppressionTargets(state, c0, target);
    for (int k = 1; k < kHop; ++k) {
        // One-pole smoothing, Q15 coefficient rising with frequency. The
        // truncating shift makes falling targets reach exactly and rising
        // ones settle just below.
        const int16_t prev = c0.smoothGain[k];
        const int16_t d = lo16(sub32w(target[k], prev));
        const int16_t coef = d > 0 ? riseCoef[k] : fallCoef[k];
        const int16_t next = lo16(add32w(prev, mulShr16(d, coef, 15)));
        c0.smoothGain[k] = next;
        c0.binGain[k] = next;
    }

    // Conjugate partners get the same gain, so the inverse stays real.
    mbc::mirrorAndLink(channels, numChannels);
}

}  // namespace mbc
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT void binComp(MbcParam *state, MbcChannel *channels, int32_t numChannels) {
    if (numChannels < 1 || numChannels > TAVROREC_MBC_MAX_CHANNELS) return;
    tavro::mbc::kernels().binComp(state, channels, numChannels);
}

}  // extern "C"
