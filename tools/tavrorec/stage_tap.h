// A view of each stage's output inside the real chain, for the report and
// --verbose: the level after calibration, wind noise reduction, the record
// stage and the multiband compressor, as the chain itself produced them.
//
// The chain runs every stage in place on its stereo work frame through the
// stages' exported entry points. The tavrorec binary is linked with the
// linker's symbol wrapping (-Wl,--wrap=NAME, see tools/CMakeLists.txt) for
// those entry points: each call reaches a wrapper (stage_tap.cpp) that calls
// the library's own function and then shows the frame it processed to the
// sink. The library's code and bytes are not changed, and with no sink set
// the wrapper only forwards. Only the binary has the wrappers: the host
// library (and the Python module) never refer to them.
#ifndef TAVROREC_TOOL_STAGE_TAP_H
#define TAVROREC_TOOL_STAGE_TAP_H

#include <cstdint>

namespace tavrorec_tool {

enum class TappedStage { Calibration = 0, Wind = 1, Record = 2, Mbc = 3 };
constexpr int kTappedStages = 4;

class StageSink {
public:
    virtual ~StageSink() = default;
    // After one call of the stage: `stereo` holds the pairs it processed
    // (left, right interleaved), in place.
    virtual void afterStage(TappedStage stage, const int16_t *stereo, int pairs) = 0;
};

// Sets the sink (null: none) for the calls that follow. Defined with the
// wrappers, in the tavrorec binary only.
void setStageSink(StageSink *sink);

}  // namespace tavrorec_tool

#endif
