// Per-frame processing of the microphone calibration stage: each channel
// runs FIR -> section 1 -> section 2 -> section 3 in place, with the
// coefficients of the current sampling-rate code. The channels never mix.
#include <cstring>

#include "tavrorec_miccal.h"

#include "miccal/biquad_internal.h"
#include "miccal/miccal_fused.h"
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

// Whether a[0..n) and b[0..n) are equal: the differences ORed without a
// branch, so that the loop vectorises (a library comparison costs several
// times more where it compares byte by byte, as on ARMv7).
template <typename T>
bool sameValues(const T *a, const T *b, int n) {
    T apart = 0;
    for (int i = 0; i < n; ++i) apart |= static_cast<T>(a[i] ^ b[i]);
    return apart == 0;
}

// Whether the two channels of the stereo frame would run the same
// recurrences on the same samples: the same FIR (its switch, length,
// coefficient row and whole history) and the same sections (switch,
// coefficient set and state) in the same order, and every pair of the
// frame two equal values. Each channel's output and state are then
// those of the other, so one channel is computed for both.
bool channelsMirror(const MicCalibState *s, int c, const int16_t *io, int n) {
    // Two microphones part at once, almost always in the first pair: that
    // test comes first, so that a stereo frame pays next to nothing.
    if (io[0] != io[1]) return false;
    const bool fir = firRuns(s, kLeft);
    if (fir != firRuns(s, kRight)) return false;
    if (fir) {
        const MicCalFir &l = s->fir[kLeft], &r = s->fir[kRight];
        if (l.taps != r.taps || !sameValues(l.history, r.history, TAVROREC_FIR_MAX_TAPS) ||
            !sameValues(firRow(s, kLeft, c), firRow(s, kRight, c), l.taps)) {
            return false;
        }
    }
    for (int u = 0; u < 3; ++u) {
        const bool on = s->iirOn[u][kLeft] == 1;
        if (on != (s->iirOn[u][kRight] == 1)) return false;
        const BiquadBlock &l = s->iir[u][kLeft], &r = s->iir[u][kRight];
        if (on && (!sameValues(l.coef[c], r.coef[c], TAVROREC_BQ_COEFS) ||
                   !sameValues(l.state[0], r.state[0], TAVROREC_BQ_STATE))) {
            return false;
        }
    }
    // Past the first pair the comparison runs without a branch, so that it
    // vectorises.
    int32_t apart = 0;
    for (int k = 1; k < n; ++k) apart |= io[2 * k] ^ io[2 * k + 1];
    return apart == 0;
}

// The mirrored frame: the right channel's filters once, each output
// written to both channels, and the right channel's states copied to the
// left's slots, where the left's own run would have left the same words.
// With Trail, the same kernel runs a trailing section after the chain
// (coef, its state slots stateL and stateR holding the same words),
// writing the frame to out; returns whether the chain's output was all
// zero then. (Apart, the stage's own path keeps its code as it was.)
template <bool Trail>
bool exeMirrored(MicCalibState *s, int c, int16_t *io, int n, const int32_t *coef = nullptr,
                 int32_t *stateL = nullptr, int32_t *stateR = nullptr, int16_t *out = nullptr) {
    tavro::miccal::BiquadChain chain = {};
    for (int u = 0; u < 3; ++u) {
        if (s->iirOn[u][kRight] != 1) continue;
        chain.coef[chain.count] = s->iir[u][kRight].coef[c];
        chain.state[chain.count] = s->iir[u][kRight].state[0];
        ++chain.count;
    }
    if (firRuns(s, kRight)) {
        MicCalFir &r = s->fir[kRight];
        FIRFilterExe(io + 1, n, r.taps, firRow(s, kRight, c), r.history);
        std::memcpy(s->fir[kLeft].history, r.history, sizeof r.history);
        // The cascade reads the right channel and writes both; without one
        // the left takes the filtered right here.
        if (chain.count == 0 && !Trail) {
            for (int k = 0; k < n; ++k) io[2 * k] = io[2 * k + 1];
        }
    }
    bool silent = false;
    if (Trail) {
        silent = tavro::miccal::kernels().mirrorCascadeTrail(io, out, n, chain, coef, stateR);
        std::memmove(stateL, stateR, sizeof(int32_t) * TAVROREC_BQ_STATE);
    } else {
        tavro::miccal::kernels().mirrorCascade(io, n, chain);
    }
    for (int u = 0; u < 3; ++u) {
        if (s->iirOn[u][kRight] != 1) continue;
        std::memcpy(s->iir[u][kLeft].state[0], s->iir[u][kRight].state[0], sizeof s->iir[u][kLeft].state[0]);
    }
    return silent;
}

// Runs a frame whose channels mirror each other once for both, where the
// level has a mirror cascade; returns whether it did. Kept out of line, so
// that the stereo path carries none of its registers.
__attribute__((noinline)) bool exeIfMirrored(MicCalibState *s, int c, int16_t *io, int n) {
    if (!tavro::miccal::shareMirroredChannels || tavro::miccal::kernels().mirrorCascade == nullptr ||
        !channelsMirror(s, c, io, n)) {
        return false;
    }
    exeMirrored<false>(s, c, io, n);
    return true;
}

}  // namespace

namespace tavro {
namespace miccal {

bool calibrateMirroredThenSection(MicCalibState *s, int pairs, const int32_t *coef, int32_t *stateL,
                                  int32_t *stateR, int16_t *out, int32_t *silent) {
    if (s->enable == 0 || !shareMirroredChannels || kernels().mirrorCascadeTrail == nullptr) return false;
    const int n = s->frameLength / 2;
    const int c = s->samplingRate;
    if (c < 0 || c > kMaxRateCode || n < 1 || n != pairs || s->io == nullptr || s->channelMode != 2) return false;
    if (!sameValues(stateL, stateR, TAVROREC_BQ_STATE) || !channelsMirror(s, c, s->io, n)) return false;
    *silent = exeMirrored<true>(s, c, s->io, n, coef, stateL, stateR, out) ? 1 : 0;
    return true;
}

}  // namespace miccal
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT int32_t MicCalibrationExe(MicCalibState *s) {
    if (s->enable == 0) return 0;
    const int n = s->frameLength / 2;
    const int c = s->samplingRate;
    // Codes without coefficients, empty frames and a missing buffer filter nothing.
    if (c < 0 || c > kMaxRateCode || n < 1 || s->io == nullptr) return 0;
    int16_t *io = s->io;

    // A frame whose first pair holds two equal values may mirror (the
    // only test a stereo frame pays, almost always).
    if (s->channelMode == 2 && io[0] == io[1] && exeIfMirrored(s, c, io, n)) return 0;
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
