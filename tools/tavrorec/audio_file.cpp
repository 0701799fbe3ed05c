/*
 * Turns audio files or standard input into 16-bit samples and writes samples or text back out so
 * that an output name appears only once its contents are complete. A reader checks channels and
 * rate on opening, then counts NaN and clipped samples as it reads, and its damage report combines
 * those counts with the frame count promised by the header. Writers to a named path fill a
 * temporary file beside the target, and commit() renames it or hands it to the active output
 * group; destruction without commit removes it. Standard output has no temporary file: samples go
 * through libsndfile when it is a regular file at offset 0, otherwise as a WAV stream built here.
 * Failures are reported by throwing ToolError.
 */
#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "cleanup.h"
#include "header_frames.h"
#include "tool_error.h"

namespace tavrorec_tool {

namespace {
std::string errnoText(int e) { return std::strerror(e); }
}  // namespace

// ------------------------------------------------------------ files
std::string resolveLinks(const std::string &path) {
    // Follows the links by hand so that a later rename replaces the file a link points to and
    // leaves the link itself in place. A path that doesn't exist yet fails lstat and is returned
    // as it stands, which is the normal case for a new output.
    std::string p = path;
    // At most 40 links, as the kernel follows.
    for (int i = 0; i < 40; ++i) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // Some file systems report a link size of 0, so 4096 bytes are allowed then. readlink adds
        // no terminator, which is why the target is built from the returned length.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return p;
        const std::string target(buf.data(), static_cast<size_t>(n));
        const size_t slash = p.find_last_of('/');
        // A relative target counts from the directory holding the link: out/a.wav pointing to
        // b.wav becomes out/b.wav. An absolute target, or a link named without a directory,
        // replaces the whole path.
        p = (target[0] == '/' || slash == std::string::npos) ? target : p.substr(0, slash + 1) + target;
    }
    throw ToolError("output '" + path + "': too many levels of symbolic links");
}

// ------------------------------------------------------------ reader
namespace {
// Bytes per sample of a PCM or float encoding, or 0 when it is compressed.
int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// On a pipe, the first bytes of what is waiting in it, left in place (tee
// duplicates them into a pipe of our own); empty when fd is not a pipe.
std::string peekPipe(int fd, size_t n) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return std::string();
    int p[2];
    if (pipe(p) != 0) return std::string();
    std::string got;
    // With no flags tee waits until the pipe has data or no writer is left. It may return fewer
    // than n bytes, so callers must allow for a short result; 0 or an error leaves the string
    // empty.
    const ssize_t t = tee(fd, p[1], n, 0);
    if (t > 0) {
        got.resize(static_cast<size_t>(t));
        if (read(p[0], &got[0], got.size()) != t) got.clear();
    }
    close(p[0]);
    close(p[1]);
    return got;
}
}  // namespace

// The order matters: the start offset and the FLAC check come before sf_open_fd, because opening
// reads from the descriptor and a pipe cannot be rewound. Nothing is decoded into samples for the
// caller until read().
AudioReader::AudioReader(const std::string &path) : path_(path) {
    const bool fromStdin = path == kStdStream;
    int fd = STDIN_FILENO;
    if (!fromStdin) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) throw ToolError("input file '" + path + "' does not exist");
            throw ToolError("input file '" + path + "' cannot be read: " + errnoText(errno));
        }
        if (S_ISDIR(st.st_mode)) throw ToolError("input '" + path + "' is a directory, not an audio file");
        fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) throw ToolError("input file '" + path + "' cannot be read: " + errnoText(errno));
    }
    const std::string name = fromStdin ? std::string("standard input") : "input file '" + path + "'";
    struct stat in {};
    const bool regular = fstat(fd, &in) == 0 && S_ISREG(in.st_mode);
    // Standard input redirected from a file may already stand past its beginning, so the current
    // offset is kept as the place where the audio starts.
    const off_t start = regular ? lseek(fd, 0, SEEK_CUR) : 0;
    // libsndfile decodes FLAC only where it can seek: from a pipe it reports
    // a lost sync.
    if (!regular && peekPipe(fd, 4) == "fLaC") {
        if (!fromStdin) close(fd);
        throw ToolError(name + " is FLAC on a pipe, which libsndfile cannot read (it decodes FLAC from files "
                        "only): give the file itself, or send WAV through the pipe (flac -dc x.flac | tavrorec "
                        "process - ...)");
    }
    SF_INFO sfinfo{};
    // libsndfile closes a descriptor opened here when the handle is closed, but leaves standard
    // input open.
    file_ = sf_open_fd(fd, SFM_READ, &sfinfo, fromStdin ? SF_FALSE : SF_TRUE);
    if (!file_) throw ToolError(name + " is not in an audio format libsndfile can read (" + sf_strerror(nullptr) + ")");
    info_.rate = sfinfo.samplerate;
    info_.channels = sfinfo.channels;
    info_.frames = sfinfo.frames;
    SF_FORMAT_INFO fi{};
    fi.format = sfinfo.format & SF_FORMAT_TYPEMASK;
    // Format names are looked up without a file handle, which is why the first argument is null.
    // Container and encoding are asked for separately and joined with a comma; a failed lookup
    // just leaves its part out.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) info_.format = fi.name;
    SF_FORMAT_INFO si{};
    si.format = sfinfo.format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &si, sizeof si) == 0 && si.name)
        info_.format += std::string(info_.format.empty() ? "" : ", ") + si.name;
    // The destructor doesn't run when a constructor throws, so this check and the next one close
    // the handle themselves.
    if (info_.channels != 1 && info_.channels != 2) {
        sf_close(file_);
        file_ = nullptr;
        throw ToolError("input file '" + path + "' has " + std::to_string(info_.channels) +
                        " channels; supported: 1 (mono) or 2 (stereo)");
    }
    if (rateCode(info_.rate) < 0) {
        sf_close(file_);
        file_ = nullptr;
        throw ToolError("input file '" + path + "' has a sampling rate of " + std::to_string(info_.rate) +
                        " Hz; supported rates: " + supportedRatesText());
    }
    // Samples are read as normalised floats and rounded to 16 bits here, so
    // that 16-bit files come through exactly, deeper integer files are
    // rounded, and float files are scaled with 1.0 at full scale and clipped.
    sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // The frames the header promises, to tell a recording cut short from
    // the frames read.
    const int container = sfinfo.format & SF_FORMAT_TYPEMASK;
    // For example, 24-bit stereo gives 3 * 2 = 6 bytes per frame. A compressed encoding gives 0,
    // meaning that frames cannot be derived from a byte count.
    const int bytesPerFrame = bytesPerSample(sfinfo.format) * info_.channels;
    promised_ = regular ? framesPromisedByFile(fd, start, container, bytesPerFrame)
                        : framesPromisedByStream(sfinfo.frames, container, bytesPerFrame);
}

// The NaN and clipping counts grow during read(), so this is meaningful after the last read, with
// framesRead the total over all calls. With 48000 frames promised and 47000 read, the first
// warning is given; reading as many as promised or more gives none.
std::vector<std::string> AudioReader::damageWarnings(int64_t framesRead) const {
    std::vector<std::string> w;
    const std::string name = path_ == kStdStream ? std::string("standard input") : "input '" + path_ + "'";
    if (promised_ > framesRead)
        w.push_back(name + " ends early: its header promises " + std::to_string(promised_) + " frames, " +
                    std::to_string(framesRead) + " were read (processed what is there)");
    if (nan_ > 0) w.push_back(name + ": " + std::to_string(nan_) + " NaN samples were read as 0");
    if (clipped_ > 0)
        w.push_back(name + ": " + std::to_string(clipped_) + " samples beyond full scale were clipped");
    return w;
}

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
}

// dst must have room for frames * channels samples. The result is smaller than frames only when
// the input ends first; a decoding error throws instead.
int64_t AudioReader::read(int16_t *dst, int64_t frames) {
    float tmp[4096];
    // The buffer counts samples, not frames: 4096 frames fit for mono and 2048 for stereo.
    const int64_t chunkFrames = 4096 / info_.channels;
    int64_t done = 0;
    while (done < frames) {
        const int64_t want = std::min(chunkFrames, frames - done);
        const sf_count_t got = sf_readf_float(file_, tmp, want);
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR)
            throw ToolError("input file '" + path_ + "': read error (" + sf_strerror(file_) + ")");
        const int64_t n = static_cast<int64_t>(got) * info_.channels;
        int16_t *d = dst + done * info_.channels;
        for (int64_t i = 0; i < n; ++i) {
            // NaN is the one value unequal to itself. It also fails the comparison below, so no
            // sample enters both counts, and a sample of exactly 1.0 or -1.0 isn't counted as
            // clipped.
            nan_ += tmp[i] != tmp[i];
            clipped_ += std::fabs(tmp[i]) > 1.0f;
            d[i] = sampleFromNormalised(tmp[i]);
        }
        done += got;
        // A short count without an error means the end of the data, so no further read is tried.
        if (got < want) break;
    }
    return done;
}

// ------------------------------------------------------------ atomic output
AtomicOutput::AtomicOutput(const std::string &path) : final_(resolveLinks(path)) {
    const std::string &finalPath = final_;
    const size_t slash = finalPath.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : finalPath.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    if (base.empty()) throw ToolError("output '" + finalPath + "' names a directory, not a file");
    struct stat st {};
    if (stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw ToolError("output '" + finalPath + "' is a directory, not a file");
    // For out/take.wav the template is out/.take.wav.tmp-XXXXXX, whose X's mkstemp replaces in
    // place to form an unused name. That is why a writable, terminated buffer is needed rather
    // than the string.
    std::string tmpl = (slash == std::string::npos ? std::string() : dir + "/") + "." + base + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    if (fd_ < 0) throw ToolError("cannot write output '" + finalPath + "': " + errnoText(errno));
    temp_ = buf.data();
    registerTemporary(temp_);
    // mkstemp creates the file with mode 0600; give it the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

AtomicOutput::~AtomicOutput() {
    if (fd_ >= 0) close(fd_);
    // Without a successful commit the temporary file is deleted, which also covers exceptions
    // thrown while writing. It is unregistered only after the unlink, so it stays on record as
    // long as it exists.
    if (!committed_ && !temp_.empty()) {
        unlink(temp_.c_str());
        unregisterTemporary(temp_);
    }
}

// Passes ownership of the descriptor to the caller, who must close it before commit(). Afterwards
// neither commit() nor the destructor closes it, which avoids a second close of a number that may
// have been reused.
int AtomicOutput::releaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void AtomicOutput::commit() {
    // Closing comes before the rename because some write errors show up only at close, and then
    // the old file under the final name must stay untouched.
    if (fd_ >= 0) {
        if (close(fd_) != 0) {
            fd_ = -1;
            throw ToolError("cannot write output '" + final_ + "': " + errnoText(errno));
        }
        fd_ = -1;
    }
    // In a run's output group the file waits for the whole run to succeed.
    if (OutputGroup *group = OutputGroup::active()) {
        group->hold(temp_, final_);
        // Marking the file committed keeps the destructor from deleting it while the group holds
        // it. It isn't unregistered here, since it still lies under its temporary name.
        committed_ = true;
        held_ = true;
        return;
    }
    // rename replaces an existing file in one step, so other programs see either the old contents
    // or the new. If it fails, committed_ is still false and the destructor removes the temporary
    // file.
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw ToolError("cannot write output '" + final_ + "': " + errnoText(errno));
    committed_ = true;
    unregisterTemporary(temp_);
}

// ------------------------------------------------------------ writers
namespace {
struct OutputFormat {
    const char *extension;
    int format;
};
// Extensions are stored in lower case without the dot, and outputFormatFor() lowers the path's
// extension before comparing. Adding a row also extends the list shown in its error message.
const OutputFormat kOutputFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast of a possibly signed
    // char.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// write may accept only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno still holds the cause for the caller's
// message.
bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// Stores the low byte first whatever the machine's byte order: 0x1234 in 2 bytes becomes 34 12.
void putLe(unsigned char *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
}  // namespace

std::string supportedOutputExtensions() {
    std::string s;
    for (const OutputFormat &f : kOutputFormats) s += std::string(s.empty() ? "." : ", .") + f.extension;
    return s;
}

int outputFormatFor(const std::string &path) {
    if (path == kStdStream) return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw ToolError("output '" + path + "' is a directory, not a file");
    // Only the last path component is searched, so a dot in a directory name is not taken for an
    // extension. A leading dot doesn't count either: .wav has no extension, while take.WAV gives
    // wav.
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : lower(base.substr(dot + 1));
    for (const OutputFormat &f : kOutputFormats)
        if (ext == f.extension) return f.format;
    throw ToolError("output '" + path + "': " +
                    (ext.empty() ? std::string("has no extension") : "cannot write '." + ext + "' files") +
                    "; the output format follows the extension: " + supportedOutputExtensions());
}

std::string formatName(int format) {
    std::string s;
    SF_FORMAT_INFO fi{};
    fi.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) s = fi.name;
    SF_FORMAT_INFO si{};
    si.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &si, sizeof si) == 0 && si.name)
        s += std::string(s.empty() ? "" : ", ") + si.name;
    return s;
}

AudioWriter::AudioWriter(const std::string &path, int rate, int channels)
    : AudioWriter(path, rate, channels, outputFormatFor(path)) {}

AudioWriter::AudioWriter(const std::string &path, int rate, int channels, int format)
    : path_(path), format_(format), channels_(channels), rate_(rate) {
    if (path == kStdStream) {
        if (isatty(STDOUT_FILENO))
            throw ToolError("standard output is a terminal, not a place for audio: redirect it (> out.wav) or "
                            "pipe it into another program");
        // libsndfile writes WAV only where it can seek back to its header:
        // a regular file as standard output goes through it, a pipe gets a
        // WAV stream written here (header first, then the samples).
        struct stat st {};
        // A nonzero offset means that something already stands before the audio, so such a file
        // gets the plain stream too. file_ then stays null, which is how write() and commit()
        // recognise streaming.
        if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0)
            open(rate, channels);
        return;
    }
    out_ = std::make_unique<AtomicOutput>(path);
    open(rate, channels);
}

void AudioWriter::open(int rate, int channels) {
    SF_INFO sfinfo{};
    sfinfo.samplerate = rate;
    sfinfo.channels = channels;
    sfinfo.format = format_;
    // libsndfile takes a file's descriptor over and closes it in sf_close;
    // standard output stays open.
    file_ = out_ ? sf_open_fd(out_->releaseFd(), SFM_WRITE, &sfinfo, SF_TRUE)
                 : sf_open_fd(STDOUT_FILENO, SFM_WRITE, &sfinfo, SF_FALSE);
    if (!file_) throw ToolError("cannot write output '" + path_ + "': " + sf_strerror(nullptr));
}

AudioWriter::~AudioWriter() {
    // A handle is left here only when commit() was not reached. The body runs before out_ is
    // destroyed, so the file is closed first and its temporary name removed afterwards.
    if (file_) sf_close(file_);
}

void AudioWriter::write(const int16_t *src, int64_t frames) {
    // Zero frames on a stream without a header pass through on purpose: commit() uses such a call
    // to get the header written.
    if (frames <= 0 && (file_ || headerWritten_)) return;
    if (file_) {
        if (sf_writef_short(file_, src, frames) != frames)
            throw ToolError("cannot write output '" + path_ + "': " + sf_strerror(file_));
        return;
    }
    const char *what = "cannot write to standard output: ";
    if (!headerWritten_) {
        // The canonical 44-byte header of 16-bit PCM.
        const uint32_t dataBytes = expected_ >= 0 && expected_ * 2 * channels_ <= INT64_C(0xFFFFFFFF) - 36
                                       ? static_cast<uint32_t>(expected_ * 2 * channels_)
                                       : 0xFFFFFFFFu;
        // A pipe cannot be rewound to fill in sizes later, so they come from expected_. For 48000
        // stereo frames the data size is 192000 and the RIFF size 192036. When the length is
        // negative, or the RIFF size would not fit in 32 bits, both fields hold 0xFFFFFFFF.
        unsigned char h[44];
        std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
        putLe(h + 4, dataBytes == 0xFFFFFFFFu ? dataBytes : dataBytes + 36, 4);
        putLe(h + 16, 16, 4);
        putLe(h + 20, 1, 2);
        putLe(h + 22, static_cast<uint32_t>(channels_), 2);
        putLe(h + 24, static_cast<uint32_t>(rate_), 4);
        // Bytes per second: 48000 Hz stereo gives 48000 * 2 * 2 = 192000.
        putLe(h + 28, static_cast<uint32_t>(rate_ * 2 * channels_), 4);
        putLe(h + 32, static_cast<uint32_t>(2 * channels_), 2);
        putLe(h + 34, 16, 2);
        std::memcpy(h + 36, "data", 4);
        putLe(h + 40, dataBytes, 4);
        if (!writeAll(STDOUT_FILENO, h, sizeof h)) throw ToolError(what + errnoText(errno));
        headerWritten_ = true;
    }
    if (frames <= 0) return;
    std::vector<unsigned char> le(static_cast<size_t>(frames * channels_) * 2);
    // The cast to 16 unsigned bits keeps the two's complement pattern of negative samples: -2 is
    // 0xFFFE and goes out as FE FF.
    for (size_t i = 0; i < le.size() / 2; ++i) putLe(&le[2 * i], static_cast<uint16_t>(src[i]), 2);
    if (!writeAll(STDOUT_FILENO, le.data(), le.size())) throw ToolError(what + errnoText(errno));
}

// Must be called after the last write(). Until then a named output exists only under its temporary
// name.
void AudioWriter::commit() {
    if (!file_) {
        write(nullptr, 0);  // an empty stream still gets its header
        return;
    }
    sf_write_sync(file_);
    // The error is fetched before sf_close, which frees the handle. file_ is cleared on both paths
    // below so that the destructor doesn't close it again.
    const int err = sf_error(file_);
    if (sf_close(file_) != 0 || err != SF_ERR_NO_ERROR) {
        file_ = nullptr;
        throw ToolError("cannot write output '" + path_ + "': " + sf_error_number(err));
    }
    file_ = nullptr;
    // The descriptor was released to libsndfile and is closed by now, so this only renames the
    // file or hands it to the group. Standard output has no out_ and ends here.
    if (out_) out_->commit();
}

WavWriter::WavWriter(const std::string &path, int rate, int channels)
    : AudioWriter(path, rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16) {}

// Returns the path reported by the committed output, which can differ from the argument when that
// is a link. An empty text still creates an empty file.
std::string writeTextFileAtomically(const std::string &path, const std::string &text) {
    AtomicOutput out(path);
    const int fd = out.releaseFd();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the cause of the failed write is saved first. The throw
            // then lets the destructor of out delete the partial file.
            const int e = errno;
            close(fd);
            throw ToolError("cannot write '" + path + "': " + errnoText(e));
        }
        done += static_cast<size_t>(w);
    }
    if (close(fd) != 0) throw ToolError("cannot write '" + path + "': " + errnoText(errno));
    out.commit();
    return out.committedPath();
}

}  // namespace tavrorec_tool
