// Restart of a wind noise reduction object, for the chain: not exported.
#ifndef TAVROREC_WINDNR_RESTART_H
#define TAVROREC_WINDNR_RESTART_H

namespace tavro {
namespace windnr {

// Sets the object behind a handle from Velmira_WindNR_Init up again in
// place, at the rate and in the mode of its last set-up, with no
// allocation: every buffered sample and all detection and transition state
// start from rest. A handle whose cell holds no object is left alone.
void restartInPlace(void *handle);

}  // namespace windnr
}  // namespace tavro

#endif
