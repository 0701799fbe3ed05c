// Audio files of the tool: any input libsndfile reads, converted to 16-bit as
// it is read; 16-bit PCM WAV output written to a temporary file beside the
// destination and renamed over it only once everything has been written.
#ifndef TAVROREC_TOOL_AUDIO_FILE_H
#define TAVROREC_TOOL_AUDIO_FILE_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_io.h"
#include "sample_rates.h"

namespace tavrorec_tool {

// Reads a mono or stereo file at one of the supported rates as 16-bit frames.
// The constructor throws ToolError with a one-line reason when the file is
// missing, unreadable, not audio, or has an unsupported rate or channel count.
class AudioReader : public FrameSource {
public:
    explicit AudioReader(const std::string &path);
    ~AudioReader();
    AudioReader(const AudioReader &) = delete;
    AudioReader &operator=(const AudioReader &) = delete;

    const AudioInfo &info() const override { return info_; }
    // Reads up to `frames` frames (channels values each) into dst; returns the
    // number read, 0 at the end. Throws ToolError on a read error.
    int64_t read(int16_t *dst, int64_t frames) override;

private:
    std::string path_;
    SNDFILE *file_ = nullptr;
    AudioInfo info_;
};

// Writes a file through a temporary file in the destination's folder: the
// destination appears (or is replaced) only by commit(); a writer destroyed
// without commit() removes its temporary file. Temporary files are also
// removed when the tool is interrupted (SIGINT, SIGTERM, SIGHUP).
class AtomicOutput {
public:
    explicit AtomicOutput(const std::string &finalPath);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    const std::string &tempPath() const { return temp_; }
    const std::string &finalPath() const { return final_; }
    int releaseFd();           // hands the open descriptor over to the caller
    void commit();             // renames the temporary file over the destination

private:
    std::string final_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// 16-bit PCM WAV writer on top of AtomicOutput.
class WavWriter : public FrameSink {
public:
    WavWriter(const std::string &path, int rate, int channels);
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    void write(const int16_t *src, int64_t frames) override;
    void commit();

private:
    AtomicOutput out_;
    SNDFILE *file_ = nullptr;
    int channels_;
};

// Writes a whole text file atomically.
void writeTextFileAtomically(const std::string &path, const std::string &text);

// Installs the handlers that remove pending temporary files on interruption.
void installTempFileCleanup();

}  // namespace tavrorec_tool

#endif
