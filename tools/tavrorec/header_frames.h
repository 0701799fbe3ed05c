// The number of frames a WAV or AIFF header promises, so that a recording
// cut short is told from the frames actually read, not from a library's log.
// A file's header is read from the file itself (libsndfile counts the frames
// a file holds, not the ones it promises); a stream's promise is the count
// libsndfile takes from its header, as it cannot know the stream's length.
#ifndef TAVROREC_TOOL_HEADER_FRAMES_H
#define TAVROREC_TOOL_HEADER_FRAMES_H

#include <sys/types.h>

#include <cstdint>

namespace tavrorec_tool {

// Audio chunks of this many bytes and more are the markers of a stream of
// unknown length that writers put in headers they cannot go back to
// (0x7F000008 and 0xFFFFFFFF among them), not a promise.
constexpr int64_t kUnknownLengthBytes = 0x7F000000;

// The frames promised by the header of the WAV (RIFF or RIFX) or AIFF /
// AIFC file open as fd, its header at offset `start`: the data chunk's size
// over the block size, or the frame count of the COMM chunk. -1 when the
// file is of another container, the header cannot be read, the size is an
// unknown-length marker, or bytesPerFrame is 0 (a compressed encoding,
// whose size does not count frames). The file's offset is not moved.
int64_t framesPromisedByFile(int fd, off_t start, int container, int bytesPerFrame);

// The promise of a stream whose header libsndfile read as `frames`: the
// same, for WAV and AIFF with a known frame size and no marker, else -1.
int64_t framesPromisedByStream(int64_t frames, int container, int bytesPerFrame);

}  // namespace tavrorec_tool

#endif
