// Per-frame processing of the record stage: the caller's layout into the
// interleaved stereo work frame, the pre-booster over it, digital silence
// kept silent, and the work frame back into the caller's layout.
#include <cstring>

#include "tavrorec_record_stage.h"

#include "record/record_fused.h"

namespace {

constexpr int kRmsPowerChain = 100;

using PreBooster = int32_t (*)(int16_t *, int, int, int, RecPreBoosterParameter *,
                               DynamicRangeControlParameter *, DynamicRangeControlParameter *,
                               DynamicRangeControlParameter *);

// The standard pre-booster after its filter, in the pre-booster's form.
int32_t preBoosterFiltered(int16_t *samples, int count, int, int mode, RecPreBoosterParameter *rp,
                           DynamicRangeControlParameter *p1, DynamicRangeControlParameter *p2,
                           DynamicRangeControlParameter *p3) {
    tavro::record::preBoosterGainStages(samples, count, mode, rp, p1, p2, p3);
    return 0;
}

void gather(int mode, const int16_t *in, int16_t *work, int pairs) {
    switch (mode) {
        case TAVROREC_RECORD_MODE_STEREO:
            for (int k = 0; k < pairs; ++k) {
                work[2 * k] = in[2 * k];
                work[2 * k + 1] = in[2 * k + 1];
            }
            break;
        case TAVROREC_RECORD_MODE_PLANAR:
            for (int k = 0; k < pairs; ++k) {
                work[2 * k] = in[k];
                work[2 * k + 1] = in[k + pairs];
            }
            break;
        default:  // mono, duplicated to both channels
            for (int k = 0; k < pairs; ++k) {
                work[2 * k] = in[k];
                work[2 * k + 1] = in[k];
            }
            break;
    }
}

void scatter(int mode, const int16_t *work, int16_t *out, int pairs) {
    switch (mode) {
        case TAVROREC_RECORD_MODE_STEREO:
            for (int k = 0; k < pairs; ++k) {
                out[2 * k] = work[2 * k];
                out[2 * k + 1] = work[2 * k + 1];
            }
            break;
        case TAVROREC_RECORD_MODE_PLANAR:
            for (int k = 0; k < pairs; ++k) {
                out[k] = work[2 * k];
                out[k + pairs] = work[2 * k + 1];
            }
            break;
        default:  // mono: the processed left channel
            for (int k = 0; k < pairs; ++k) out[k] = work[2 * k];
            break;
    }
}

// knownSilence: null, or whether the frame was all zero before the
// filter the caller has already run, its output in the work frame
// (preBooster then the one that follows the filter).
int32_t runFrame(TavroRecordState *s, int preBoostOn, PreBooster preBooster,
                 const int32_t *knownSilence = nullptr) {
    const int L = s->frameLength;
    if (L < 1 || L > TAVROREC_RECORD_MAX_FRAME) return -1;
    const int mode = s->mode;
    // A single value holds no stereo pair, and unknown layouts are not ours
    // to read or write.
    if (L < 2 || mode < TAVROREC_RECORD_MODE_COPY || mode > TAVROREC_RECORD_MODE_PLANAR) return 0;
    const int pairs = L / 2;
    const int n = 2 * pairs;  // an odd length leaves its last value alone

    if (mode == TAVROREC_RECORD_MODE_COPY) {
        std::memmove(s->outBuffer, s->inBuffer, sizeof(int16_t) * static_cast<size_t>(n));
        return 0;
    }

    if (knownSilence == nullptr) gather(mode, s->inBuffer, s->work, pairs);
    const int32_t silent = knownSilence != nullptr ? *knownSilence : Is_All_Zero(s->work, n);
    if (preBoostOn != 0) {
        preBooster(s->work, n, 0, kRmsPowerChain, &recpara, &para1, &para2, &para3);
    }
    // With the pre-booster on, this frame's output is the previous frame's
    // audio (its one-frame look-ahead), so the previous frame's silence
    // decides; without it, this frame's own.
    const int32_t clear = preBoostOn != 0 ? s->prevSilent : silent;
    if (clear != 0) std::memset(s->work, 0, sizeof(int16_t) * static_cast<size_t>(n));
    s->prevSilent = static_cast<int16_t>(silent);

    scatter(mode, s->work, s->outBuffer, pairs);
    return 0;
}

}  // namespace

namespace tavro {
namespace record {

bool highPassAlone(TavroRecordState *s, int pairs, HighPassSection *hp) {
    const int L = s->frameLength;
    // The whole frame runs, as stereo, and its filter is one section.
    if (L < 2 || L > TAVROREC_RECORD_MAX_FRAME || s->mode != TAVROREC_RECORD_MODE_STEREO) return false;
    if (L / 2 != pairs) return false;
    hp->frame = s->work;
    return preBoosterHighPassAlone(recpara.samplingRate, hp);
}

void exeAfterHighPass(TavroRecordState *s, int32_t silent) { runFrame(s, 1, preBoosterFiltered, &silent); }

}  // namespace record
}  // namespace tavro

extern "C" {

TAVROREC_EXPORT int32_t TavroRecordExe(TavroRecordState *s, int preBoostOn) {
    return runFrame(s, preBoostOn, exeRecPreBooster);
}

TAVROREC_EXPORT int32_t TavroRecordExeForInterview(TavroRecordState *s, int preBoostOn) {
    return runFrame(s, preBoostOn, exeRecPreBoosterFixGain);
}

}  // extern "C"
