/*
 * Finds the length that a WAV or AIFF header states by walking the chunks after the 12-byte form
 * header, and converts it to frames. Positioned reads leave the descriptor's offset alone, and the
 * form tag decides the byte order. For a stream, a count that was already parsed is merely
 * filtered. Both routes give -1 when no usable length is stated.
 */
#include "header_frames.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstring>

namespace tavrorec_tool {

namespace {
// Loops because pread may deliver fewer bytes than asked; end of file and an error both return
// false, so a header cut off mid-field is not used.
bool readAt(int fd, off_t at, unsigned char *dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, dst + done, n - done, at + static_cast<off_t>(done));
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

uint32_t le(const unsigned char *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint32_t be(const unsigned char *p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

bool isWav(int container) { return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX; }

// At most this many chunks are walked before the one sought.
constexpr int kMaxChunks = 4096;
}  // namespace

int64_t framesPromisedByFile(int fd, off_t start, int container, int bytesPerFrame) {
    if (bytesPerFrame <= 0 || (!isWav(container) && container != SF_FORMAT_AIFF)) return -1;
    unsigned char head[12];
    if (!readAt(fd, start, head, sizeof head)) return -1;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0, rifx = std::memcmp(head, "RIFX", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!((riff || rifx) && std::memcmp(head + 8, "WAVE", 4) == 0) && !aiff) return -1;
    auto word = [&](const unsigned char *p, int bytes) { return riff ? le(p, bytes) : be(p, bytes); };

    int64_t dataBytes = -1;
    uint32_t blockAlign = 0;
    off_t at = start + 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        unsigned char c[8];
        if (!readAt(fd, at, c, sizeof c)) break;
        const uint32_t size = word(c + 4, 4);
        if (aiff && std::memcmp(c, "COMM", 4) == 0) {
            unsigned char comm[6];
            if (!readAt(fd, at + 8, comm, sizeof comm)) return -1;
            const int64_t frames = be(comm + 2, 4);
            return frames * bytesPerFrame >= kUnknownLengthBytes ? -1 : frames;
        }
        if (!aiff && std::memcmp(c, "fmt ", 4) == 0) {
            unsigned char fmt[14];
            if (!readAt(fd, at + 8, fmt, sizeof fmt)) return -1;
            blockAlign = word(fmt + 12, 2);
        }
        if (!aiff && std::memcmp(c, "data", 4) == 0) dataBytes = size;
        if (dataBytes >= 0 && blockAlign > 0) break;
        // Chunk bodies are padded to an even length that the size field leaves out: a size of 5
        // advances 8 + 5 + 1 = 14 bytes.
        at += static_cast<off_t>(8) + size + (size & 1);
    }
    if (aiff || dataBytes < 0 || dataBytes >= kUnknownLengthBytes) return -1;
    // 176400 data bytes with a block size of 4 give 44100 frames. Without a usable fmt chunk the
    // caller's bytesPerFrame stands in, which also avoids dividing by zero.
    return dataBytes / (blockAlign > 0 ? blockAlign : static_cast<uint32_t>(bytesPerFrame));
}

int64_t framesPromisedByStream(int64_t frames, int container, int bytesPerFrame) {
    if (bytesPerFrame <= 0 || (!isWav(container) && container != SF_FORMAT_AIFF)) return -1;
    // Dividing the limit, rather than multiplying the count, cannot overflow on a huge frame
    // count.
    if (frames < 0 || frames >= kUnknownLengthBytes / bytesPerFrame) return -1;
    return frames;
}

}  // namespace tavrorec_tool
