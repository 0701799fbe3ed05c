// Global state of the pre-booster: its configuration, the three gain-stage
// records, the filter states and the exported scratch areas. All of it is
// static storage, zero when the library is loaded.
#include "tavrorec_record_stage.h"

extern "C" {

TAVROREC_EXPORT RecPreBoosterParameter recpara;
TAVROREC_EXPORT DynamicRangeControlParameter para1;
TAVROREC_EXPORT DynamicRangeControlParameter para2;
TAVROREC_EXPORT DynamicRangeControlParameter para3;
TAVROREC_EXPORT BiquadBlock iir32str;
TAVROREC_EXPORT BiquadBlock iir32micCal;

TAVROREC_EXPORT int16_t _gsSBIIRFiltertBuffer[TAVROREC_PREBOOST_SCRATCH];
TAVROREC_EXPORT int32_t _glSBFixedOpErrorCompen[TAVROREC_PREBOOST_SCRATCH];
TAVROREC_EXPORT int16_t gsPeakValHistory[TAVROREC_PREBOOST_SCRATCH];
TAVROREC_EXPORT int16_t gsRMSPowerHistory[TAVROREC_PREBOOST_SCRATCH];

}  // extern "C"
