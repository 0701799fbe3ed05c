// Where the streaming driver reads frames from and writes them to: audio
// files (AudioReader, WavWriter) or memory (the Python package's arrays).
// Frames are 16-bit, mono or interleaved stereo.
#ifndef TAVROREC_TOOL_FRAME_IO_H
#define TAVROREC_TOOL_FRAME_IO_H

#include <cmath>
#include <cstdint>
#include <string>

namespace tavrorec_tool {

struct AudioInfo {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;      // stereo pairs or mono samples
    std::string format;      // libsndfile's name of the container and encoding
};

// A normalised sample (1.0 = full scale) as a 16-bit value, as floating-point
// audio enters the chain: scaled by 32768 in double precision, rounded to the
// nearest integer (ties to even), clipped to -32768..32767; NaN gives 0.
inline int16_t sampleFromNormalised(float x) {
    const double v = std::nearbyint(static_cast<double>(x) * 32768.0);
    if (v != v) return 0;
    return static_cast<int16_t>(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v));
}

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual const AudioInfo &info() const = 0;
    // Reads up to `frames` frames (channels values each) into dst; returns
    // the number read, 0 at the end.
    virtual int64_t read(int16_t *dst, int64_t frames) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void write(const int16_t *src, int64_t frames) = 0;
};

}  // namespace tavrorec_tool

#endif
