// Read-only inspection of the chain's wind noise reduction object, for the
// report: the detector's decision and the smooth-transition state after the
// last processed hop. Reading changes nothing in the object or the chain.
#ifndef TAVROREC_TOOL_WIND_PROBE_H
#define TAVROREC_TOOL_WIND_PROBE_H

#include "tavrorec_windnr.h"

namespace tavrorec_tool {

struct WindSnapshot {
    int decision = 3;         // WindPresent_T of the last hop: balance result + 3 without wind
    int signTestWind = 0;     // 1 while the sign-imbalance test reports wind
    int balance = 0;          // 0 balanced, 1 right microphone weak, 2 left microphone weak
    int transitionState = 0;  // 0 dry, 1 warm-up, 2 fade in, 3 processed, 4 refill, 5 fade out
    int level = 0;            // transition level, 0..24000 pairs
    int strength = 0;         // suppression strength index 0..10 while active, else 0
    int active = 0;           // 1 while processing is switched on
};

// The object behind the chain's handle, or null before set-up / after close.
const Velmira_WindNR *chainWindObject();

// The decision and transition state held by an object.
WindSnapshot inspectWind(const Velmira_WindNR &w);

}  // namespace tavrorec_tool

#endif
