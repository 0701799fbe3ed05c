// The demo's built-in two-microphone test scene: deterministic, 48 kHz
// stereo, about 20 seconds of quiet and loud speech-like passages over a
// steady noise floor, a few seconds of strong wind that is independent
// between the microphones, and a short gap of digital silence.
#ifndef TAVROREC_TOOL_SCENE_H
#define TAVROREC_TOOL_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tavrorec_tool {

struct SceneSegment {
    double start, end;  // seconds
    std::string label;
};

struct Scene {
    int rate = 48000;
    std::vector<int16_t> pairs;          // interleaved left, right
    std::vector<SceneSegment> segments;  // what happens when
};

Scene makeDemoScene();

}  // namespace tavrorec_tool

#endif
