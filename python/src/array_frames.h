// NumPy arrays as the streaming driver's frame source and sink: 16-bit
// frames in memory, mono or interleaved stereo, read and written in order.
#ifndef TAVROREC_PYTHON_ARRAY_FRAMES_H
#define TAVROREC_PYTHON_ARRAY_FRAMES_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "frame_io.h"
#include "tool_error.h"

namespace tavrorec_python {

class ArraySource final : public tavrorec_tool::FrameSource {
public:
    ArraySource(const int16_t *frames, int64_t count, int rate, int channels) : data_(frames) {
        info_.rate = rate;
        info_.channels = channels;
        info_.frames = count;
        info_.format = "NumPy array, 16-bit";
    }
    const tavrorec_tool::AudioInfo &info() const override { return info_; }
    int64_t read(int16_t *dst, int64_t frames) override {
        const int64_t n = std::min(frames, info_.frames - pos_);
        std::memcpy(dst, data_ + pos_ * info_.channels, static_cast<size_t>(n * info_.channels) * sizeof(int16_t));
        pos_ += n;
        return n;
    }

private:
    const int16_t *data_;
    int64_t pos_ = 0;
    tavrorec_tool::AudioInfo info_;
};

class ArraySink final : public tavrorec_tool::FrameSink {
public:
    ArraySink(int16_t *frames, int64_t capacity, int channels)
        : data_(frames), capacity_(capacity), channels_(channels) {}
    void write(const int16_t *src, int64_t frames) override {
        // The driver writes exactly as many frames as it read.
        if (frames > capacity_ - pos_) throw tavrorec_tool::ToolError("the output is longer than the input");
        std::memcpy(data_ + pos_ * channels_, src, static_cast<size_t>(frames * channels_) * sizeof(int16_t));
        pos_ += frames;
    }
    int64_t written() const { return pos_; }

private:
    int16_t *data_;
    int64_t capacity_;
    int channels_;
    int64_t pos_ = 0;
};

}  // namespace tavrorec_python

#endif
