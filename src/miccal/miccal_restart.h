// Restart of the calibration stage, for the chain: not exported.
#ifndef TAVROREC_MICCAL_RESTART_H
#define TAVROREC_MICCAL_RESTART_H

#include "tavrorec_miccal.h"

namespace tavro {
namespace miccal {

// Clears the filters' memory (the audio of the last frame they filtered),
// as switching the stage does; the switch, the coefficients and the
// configuration stay.
void restartFilters(MicCalibState *s);

}  // namespace miccal
}  // namespace tavro

#endif
