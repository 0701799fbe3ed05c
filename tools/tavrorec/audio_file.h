// Audio files of the tool: any input libsndfile reads (also from standard
// input), converted to 16-bit as it is read; 16-bit output in the format of
// the destination's extension, written to a temporary file beside the
// destination and renamed over it only once everything has been written, or
// streamed to standard output as WAV.
#ifndef TAVROREC_TOOL_AUDIO_FILE_H
#define TAVROREC_TOOL_AUDIO_FILE_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_io.h"
#include "sample_rates.h"

namespace tavrorec_tool {

// The name that stands for standard input (as IN) or standard output (as OUT).
constexpr const char *kStdStream = "-";

// Reads a mono or stereo file at one of the supported rates as 16-bit frames;
// the path "-" reads standard input. The constructor throws ToolError with a
// one-line reason when the file is missing, unreadable, not audio, or has an
// unsupported rate or channel count.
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

    // Frames the WAV or AIFF header promises (-1 when it promises none, as a
    // stream of unknown length): more than are read means a recording cut
    // short; only what is there is read.
    int64_t promisedFrames() const { return promised_; }
    // Samples of a floating-point file beyond full scale (clipped as read).
    int64_t clippedSamples() const { return clipped_; }
    // NaN samples of a floating-point file (read as 0).
    int64_t nanSamples() const { return nan_; }
    // The warning lines for damaged input, after the whole file was read:
    // a header promising more frames than were read, NaN samples, clipped
    // float samples; each with its count.
    std::vector<std::string> damageWarnings(int64_t framesRead) const;

private:
    std::string path_;
    SNDFILE *file_ = nullptr;
    AudioInfo info_;
    int64_t promised_ = -1;
    int64_t clipped_ = 0;
    int64_t nan_ = 0;
};

// The path a symbolic link finally points to (relative links resolved
// against their folder, dangling links to the file they would create), or
// the path itself when it is not a link.
std::string resolveLinks(const std::string &path);

// Writes a file through a temporary file in the destination's folder (named
// .NAME.tmp-XXXXXX): the destination appears (or is replaced) only by
// commit() (or, within an OutputGroup, when the group commits); a writer
// destroyed without commit() removes its temporary file. Temporary files are
// also removed when the tool is interrupted (SIGINT, SIGTERM, SIGHUP). A destination that is a symbolic link is written
// through to its target, as cp does.
class AtomicOutput {
public:
    explicit AtomicOutput(const std::string &finalPath);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    const std::string &tempPath() const { return temp_; }
    const std::string &finalPath() const { return final_; }
    // Where the committed content is now: the destination, or the temporary
    // file while an OutputGroup holds it.
    const std::string &committedPath() const { return held_ ? temp_ : final_; }
    int releaseFd();           // hands the open descriptor over to the caller
    void commit();             // renames the temporary file over the destination

private:
    std::string final_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
    bool held_ = false;
};

// The libsndfile format written for an output path, from its extension:
// .wav, .flac, .aiff / .aif (16-bit PCM), .ogg (Vorbis); "-" is WAV. Any
// other extension throws ToolError naming the supported ones.
int outputFormatFor(const std::string &path);
// ".wav, .flac, .aiff, .aif, .ogg"
std::string supportedOutputExtensions();
// libsndfile's name of a format: "WAV (Microsoft), Signed 16 bit PCM".
std::string formatName(int format);

// 16-bit writer on top of AtomicOutput in the format of the path's extension
// (outputFormatFor); the path "-" streams WAV to standard output.
class AudioWriter : public FrameSink {
public:
    AudioWriter(const std::string &path, int rate, int channels);
    ~AudioWriter();
    AudioWriter(const AudioWriter &) = delete;
    AudioWriter &operator=(const AudioWriter &) = delete;

    void write(const int16_t *src, int64_t frames) override;
    void commit();
    int format() const { return format_; }
    // The number of frames that will be written, when known before the first
    // write: a WAV stream to a pipe then states its length in its header
    // (else it states the unknown-length marker 0xFFFFFFFF).
    void expectFrames(int64_t frames) { expected_ = frames; }

protected:
    AudioWriter(const std::string &path, int rate, int channels, int format);

private:
    void open(int rate, int channels);
    std::string path_;
    int format_;
    std::unique_ptr<AtomicOutput> out_;  // null for standard output
    SNDFILE *file_ = nullptr;            // null while streaming to a pipe
    int channels_;
    int rate_;
    int64_t expected_ = -1;
    bool headerWritten_ = false;
};

// 16-bit PCM WAV whatever the extension.
class WavWriter : public AudioWriter {
public:
    WavWriter(const std::string &path, int rate, int channels);
};

// Writes a whole text file atomically; returns where the text can be read
// now (the temporary file while a run's OutputGroup holds it).
std::string writeTextFileAtomically(const std::string &path, const std::string &text);

}  // namespace tavrorec_tool

#endif
