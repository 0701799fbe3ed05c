// Smooth transition: a level that ramps toward the target set by wind
// detection switches processing on and off and sets the suppression
// strength; a six-state machine warms the spectral path up before fading to
// the processed signal, and refreshes the dry delay line before fading back.
//
// States: 0 dry, 1 warm-up (dry output), 2 fade in, 3 processed,
// 4 refill (processed output), 5 fade out.
#include <cstdint>
#include <cstring>

#include "common/fixed_point.h"
#include "tavrorec_windnr.h"

namespace {

// Suppression target per WindPresent_T value, in units of 2400 pairs: only
// wind with balanced microphones raises it.
constexpr int32_t kTargetTable[6] = {10, 0, 0, 0, 0, 0};
constexpr int32_t kLevelUnit = 2400;      // pairs per strength step
constexpr int32_t kSwitchPairs = 256;     // warm-up and refill length
constexpr int32_t kFadePairs = 2048;      // fade length; the ramp is Q11

enum State : int32_t {
    kDry = 0,
    kWarmUp = 1,
    kFadeIn = 2,
    kProcessed = 3,
    kRefill = 4,
    kFadeOut = 5
};

}  // namespace

void Velmira_WindNR::SmoothTransition_Init() {
    stState = kDry;
    stCounter = 0;
    stProcessed = scratch.pairs;
    std::memset(stDryDelay, 0, sizeof stDryDelay);
    stActive = 0;
    stLevel = 0;
    stLevelTarget = 0;
}

void Velmira_WindNR::SmoothTransition_Exe(short (*out)[2], short (*in)[2], int numSamples,
                                          WindPresent_T windPresent) {
    SmoothTransition_SetPar(windPresent);
    SmoothTransition_Level_Control(numSamples);

    // Refresh: the output takes the delayed pair, the delay line the input
    // pair (read first, so out may equal in). Where the blocks are the same
    // or apart (the delay line is the object's own) the loops say so, and
    // run on whole vectors; where they overlap otherwise, pair by pair.
    auto refresh = [this, out, in, numSamples]() {
        const int words = 2 * numSamples;
        const uintptr_t o = reinterpret_cast<uintptr_t>(out), i0 = reinterpret_cast<uintptr_t>(in);
        const uintptr_t bytes = sizeof(short) * static_cast<uintptr_t>(words);
        short* __restrict delay = &stDryDelay[0][0];
        if (out == in) {
            short* __restrict io = &out[0][0];
            for (int k = 0; k < words; ++k) {
                const short v = io[k];
                io[k] = delay[k];
                delay[k] = v;
            }
        } else if (o + bytes <= i0 || i0 + bytes <= o) {
            short* __restrict to = &out[0][0];
            const short* __restrict from = &in[0][0];
            for (int k = 0; k < words; ++k) {
                to[k] = delay[k];
                delay[k] = from[k];
            }
        } else {
            for (int i = 0; i < numSamples; ++i) {
                const short l = in[i][0];
                const short r = in[i][1];
                out[i][0] = stDryDelay[i][0];
                out[i][1] = stDryDelay[i][1];
                stDryDelay[i][0] = l;
                stDryDelay[i][1] = r;
            }
        }
    };

    switch (stState) {
        case kDry:
            refresh();
            break;
        case kWarmUp:
            Convert2Spectrum_Exe(stProcessed, in);
            refresh();
            break;
        case kFadeIn:
            Convert2Spectrum_Exe(stProcessed, in);
            refresh();
            SmoothTransition_CrossFade(out, stProcessed, out, numSamples, stCounter);
            break;
        case kProcessed:
            Convert2Spectrum_Exe(out, in);
            break;
        case kRefill:
            std::memcpy(stDryDelay, in, sizeof(short[2]) * static_cast<size_t>(numSamples));
            Convert2Spectrum_Exe(out, in);
            break;
        case kFadeOut:
            Convert2Spectrum_Exe(stProcessed, in);
            refresh();
            SmoothTransition_CrossFade(out, out, stProcessed, numSamples, stCounter);
            break;
        default:
            break;
    }

    SmoothTransition_SwitchState(numSamples);
}

void Velmira_WindNR::SmoothTransition_SetPar(WindPresent_T windPresent) {
    stLevelTarget = kLevelUnit * kTargetTable[static_cast<int>(windPresent)];
}

void Velmira_WindNR::SmoothTransition_Level_Control(int numSamples) {
    if (stLevel >= stLevelTarget) {
        stLevel -= numSamples;
        if (stLevel < stLevelTarget) stLevel = stLevelTarget;
    } else {
        stLevel += numSamples;
        if (stLevel > stLevelTarget) stLevel = stLevelTarget;
    }
    if (stLevel <= 0) {
        stLevel = 0;
        SmoothTransition_SetPar_Apply(NO_WIND_BALANCED);
    } else {
        SmoothTransition_SetPar_Apply(WIND_BALANCED);
        Internal_SetPar(stLevel / kLevelUnit + 1);
    }
}

void Velmira_WindNR::SmoothTransition_SetPar_Apply(WindPresent_T v) {
    const uint8_t wanted = (v == WIND_BALANCED) ? 1 : 0;
    if (wanted == stActive) return;
    stActive = wanted;
    stState = wanted ? kWarmUp : kRefill;
    stCounter = kSwitchPairs;
}

void Velmira_WindNR::SmoothTransition_SwitchState(int numSamples) {
    const int32_t old = stCounter;
    stCounter = old - numSamples;
    if (stCounter < 0) stCounter = 0;
    if (stCounter != 0 || old <= 0) return;
    stState += 1;
    if (stState > kFadeOut) {
        stState = kDry;
        return;
    }
    if (stState == kFadeIn || stState == kFadeOut) stCounter = kFadePairs;
}

// dst = a + ((ramp (b - a)) >> 11) per sample, ramp Q11 falling by one per
// pair down to 0: ramp 2048 gives b, ramp 0 gives a.
void Velmira_WindNR::SmoothTransition_CrossFade(short (*dst)[2], short (*a)[2], short (*b)[2],
                                                int numSamples, int ramp) {
    for (int i = 0; i < numSamples; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t av = a[i][ch];
            const int32_t bv = b[i][ch];
            dst[i][ch] = tavro::lo16(av + tavro::mulShr32(ramp, bv - av, 11));
        }
        if (ramp > 0) ramp -= 1;
    }
}
