// Restart of the calibration filters' memory.
#include "miccal/miccal_restart.h"

namespace tavro {
namespace miccal {

void restartFilters(MicCalibState *s) { MicCalibrationOnOffConfig(s, s->enable); }

}  // namespace miccal
}  // namespace tavro
