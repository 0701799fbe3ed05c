// Per-frame processing of the microphone calibration stage: each channel
// runs FIR -> section 1 -> section 2 -> section 3 in place, with the
// coefficients of the current sampling-rate code. The channels never mix.
#include "tavrorec_miccal.h"

#include "miccal/biquad_internal.h"
#include "miccal/miccal_kernels.h"

namespace {

constexpr int kLeft = 0;
constexpr int kRight = 1;
constexpr int kMaxRateCode = 6;

bool firRuns(const MicCalibState *s, int ch) {
    return s->firOn[ch] == 1 && s->fir[ch].coefTable != nullptr &&
           s->fir[ch].taps >= 1 && s->fir[ch].taps <= TAVROREC_FIR_MAX_TAPS;
}

const int16_t *firRow(const MicCalibState *s, int ch, int code) {
    return s->fir[ch].coefTable + static_cast<long>(code) * s->fir[ch].taps;
}

}  // namespace

extern "C" {

TAVROREC_EXPORT int32_t MicCalibrationExe(MicCalibState *s) {
    if (s->enable == 0) return 0;
    const int n = s->frameLength / 2;
    const int c = s->samplingRate;
    // Codes without coefficients, empty frames and a missing buffer filter nothing.
    if (c < 0 || c > kMaxRateCode || n < 1 || s->io == nullptr) return 0;
    int16_t *io = s->io;

    if (s->channelMode == 2) {
        if (firRuns(s, kLeft)) {
            FIRFilterExe(io, n, s->fir[kLeft].taps, firRow(s, kLeft, c), s->fir[kLeft].history);
        }
        if (firRuns(s, kRight)) {
            FIRFilterExe(io + 1, n, s->fir[kRight].taps, firRow(s, kRight, c), s->fir[kRight].history);
        }
        // Each channel's sections that are on, in order; the two chains run together.
        tavro::miccal::BiquadChain chain[2] = {};
        for (int u = 0; u < 3; ++u) {
            for (int ch = kLeft; ch <= kRight; ++ch) {
                if (s->iirOn[u][ch] != 1) continue;
                tavro::miccal::BiquadChain &own = chain[ch];
                own.coef[own.count] = s->iir[u][ch].coef[c];
                own.state[own.count] = s->iir[u][ch].state[0];
                ++own.count;
            }
        }
        tavro::miccal::kernels().biquadCascade(io, n, chain[kLeft], chain[kRight]);
    } else if (s->channelMode == 1) {
        // A mono buffer runs the right microphone's filters.
        if (firRuns(s, kRight)) {
            FIRFilterExe_m(io, n, s->fir[kRight].taps, firRow(s, kRight, c), s->fir[kRight].history);
        }
        for (int u = 0; u < 3; ++u) {
            if (s->iirOn[u][kRight] == 1) {
                Mevo_BQ_narrow_sh2sh_m(io, n, s->iir[u][kRight].coef[c], s->iir[u][kRight].state[0]);
            }
        }
    }
    return 0;
}

}  // extern "C"
