#include "audio_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_error.h"

namespace tavrorec_tool {

// ------------------------------------------------------------ temp cleanup
// Pending temporary files, kept in fixed storage so that the signal handler
// can remove them with async-signal-safe calls only.
namespace {
constexpr int kMaxPending = 16;
char gPending[kMaxPending][4096];
volatile sig_atomic_t gPendingUsed[kMaxPending];

void registerPending(const std::string &path) {
    for (int i = 0; i < kMaxPending; ++i) {
        if (!gPendingUsed[i] && path.size() < sizeof gPending[i]) {
            std::memcpy(gPending[i], path.c_str(), path.size() + 1);
            gPendingUsed[i] = 1;
            return;
        }
    }
}

void unregisterPending(const std::string &path) {
    for (int i = 0; i < kMaxPending; ++i)
        if (gPendingUsed[i] && path == gPending[i]) gPendingUsed[i] = 0;
}

extern "C" void onTerminatingSignal(int sig) {
    for (int i = 0; i < kMaxPending; ++i)
        if (gPendingUsed[i]) unlink(gPending[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string errnoText(int e) { return std::strerror(e); }
}  // namespace

void installTempFileCleanup() {
    signal(SIGINT, onTerminatingSignal);
    signal(SIGTERM, onTerminatingSignal);
    signal(SIGHUP, onTerminatingSignal);
}

// ------------------------------------------------------------ reader
AudioReader::AudioReader(const std::string &path) : path_(path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw ToolError("input file '" + path + "' does not exist");
        throw ToolError("input file '" + path + "' cannot be read: " + errnoText(errno));
    }
    if (S_ISDIR(st.st_mode)) throw ToolError("input '" + path + "' is a directory, not an audio file");
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw ToolError("input file '" + path + "' cannot be read: " + errnoText(errno));
    SF_INFO sfinfo{};
    file_ = sf_open_fd(fd, SFM_READ, &sfinfo, SF_TRUE);
    if (!file_) {
        throw ToolError("input file '" + path + "' is not in an audio format libsndfile can read (" +
                        sf_strerror(nullptr) + ")");
    }
    info_.rate = sfinfo.samplerate;
    info_.channels = sfinfo.channels;
    info_.frames = sfinfo.frames;
    SF_FORMAT_INFO fi{};
    fi.format = sfinfo.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) info_.format = fi.name;
    SF_FORMAT_INFO si{};
    si.format = sfinfo.format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &si, sizeof si) == 0 && si.name)
        info_.format += std::string(info_.format.empty() ? "" : ", ") + si.name;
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
}

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
}

int64_t AudioReader::read(int16_t *dst, int64_t frames) {
    float tmp[4096];
    const int64_t chunkFrames = 4096 / info_.channels;
    int64_t done = 0;
    while (done < frames) {
        const int64_t want = std::min(chunkFrames, frames - done);
        const sf_count_t got = sf_readf_float(file_, tmp, want);
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR)
            throw ToolError("input file '" + path_ + "': read error (" + sf_strerror(file_) + ")");
        const int64_t n = static_cast<int64_t>(got) * info_.channels;
        int16_t *d = dst + done * info_.channels;
        for (int64_t i = 0; i < n; ++i) d[i] = sampleFromNormalised(tmp[i]);
        done += got;
        if (got < want) break;
    }
    return done;
}

// ------------------------------------------------------------ atomic output
AtomicOutput::AtomicOutput(const std::string &finalPath) : final_(finalPath) {
    const size_t slash = finalPath.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : finalPath.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    if (base.empty()) throw ToolError("output '" + finalPath + "' names a directory, not a file");
    struct stat st {};
    if (stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw ToolError("output '" + finalPath + "' is a directory, not a file");
    std::string tmpl = (slash == std::string::npos ? std::string() : dir + "/") + "." + base + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    if (fd_ < 0) throw ToolError("cannot write output '" + finalPath + "': " + errnoText(errno));
    temp_ = buf.data();
    registerPending(temp_);
    // mkstemp creates the file with mode 0600; give it the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

AtomicOutput::~AtomicOutput() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) {
        unlink(temp_.c_str());
        unregisterPending(temp_);
    }
}

int AtomicOutput::releaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void AtomicOutput::commit() {
    if (fd_ >= 0) {
        if (close(fd_) != 0) {
            fd_ = -1;
            throw ToolError("cannot write output '" + final_ + "': " + errnoText(errno));
        }
        fd_ = -1;
    }
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw ToolError("cannot write output '" + final_ + "': " + errnoText(errno));
    committed_ = true;
    unregisterPending(temp_);
}

// ------------------------------------------------------------ WAV writer
WavWriter::WavWriter(const std::string &path, int rate, int channels) : out_(path), channels_(channels) {
    SF_INFO sfinfo{};
    sfinfo.samplerate = rate;
    sfinfo.channels = channels;
    sfinfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // libsndfile takes the descriptor over and closes it in sf_close.
    file_ = sf_open_fd(out_.releaseFd(), SFM_WRITE, &sfinfo, SF_TRUE);
    if (!file_) throw ToolError("cannot write output '" + path + "': " + sf_strerror(nullptr));
}

WavWriter::~WavWriter() {
    if (file_) sf_close(file_);
}

void WavWriter::write(const int16_t *src, int64_t frames) {
    if (frames <= 0) return;
    if (sf_writef_short(file_, src, frames) != frames)
        throw ToolError("cannot write output '" + out_.finalPath() + "': " + sf_strerror(file_));
}

void WavWriter::commit() {
    sf_write_sync(file_);
    const int err = sf_error(file_);
    if (sf_close(file_) != 0 || err != SF_ERR_NO_ERROR) {
        file_ = nullptr;
        throw ToolError("cannot write output '" + out_.finalPath() + "': " + sf_error_number(err));
    }
    file_ = nullptr;
    out_.commit();
}

void writeTextFileAtomically(const std::string &path, const std::string &text) {
    AtomicOutput out(path);
    const int fd = out.releaseFd();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            close(fd);
            throw ToolError("cannot write '" + path + "': " + errnoText(e));
        }
        done += static_cast<size_t>(w);
    }
    if (close(fd) != 0) throw ToolError("cannot write '" + path + "': " + errnoText(errno));
    out.commit();
}

}  // namespace tavrorec_tool
