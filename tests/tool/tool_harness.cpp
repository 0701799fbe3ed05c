/*
 * Runs programs as separate processes and drives the chain in-process, so tests can compare the
 * two on the same audio. Signals are generated from a seed, written to files through libsndfile
 * and read back as 16-bit samples. The runner redirects a child's output into files in a scratch
 * folder of its own, waits for the child, then loads them. The in-process path initialises and
 * configures the chain before feeding it blocks, and closes it at the end. Helpers that hit
 * trouble record GoogleTest failures, which do not by themselves stop the calling test.
 */
#include "tool_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tavrorec_chain.h"
#include "tests/common/digest.h"
#include "wind_probe.h"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace tooltest {

namespace {
void removeTree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string p = path + "/" + n;
            struct stat st {};
            // lstat does not follow symbolic links, so a link to a folder is unlinked and the
            // folder it points to keeps its contents.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A test may leave a folder without read or search permission; its entries could
                // then be neither listed nor removed.
                chmod(p.c_str(), 0700);
                removeTree(p);
            } else {
                unlink(p.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}
}  // namespace

ScratchDir::ScratchDir() {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tavrorec-tooltest-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer,
    // and the final name is read back from it.
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    if (!mkdtemp(b.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = b.data();
}

ScratchDir::~ScratchDir() { removeTree(path_); }

// A folder that cannot be opened gives the same empty list as an empty one. Sorting is needed
// because readdir returns entries in no fixed order.
std::vector<std::string> listDir(const std::string &path) {
    std::vector<std::string> v;
    DIR *d = opendir(path.c_str());
    if (!d) return v;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") v.push_back(n);
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

void writeAudio(const std::string &path, int rate, int channels, const std::vector<int16_t> &samples, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        // Float files hold full scale as 1.0.
        std::vector<float> x(samples.size());
        // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(samples[i] / 32768.0);
        EXPECT_EQ(sf_writef_float(f, x.data(), frames), frames);
    } else {
        EXPECT_EQ(sf_writef_short(f, samples.data(), frames), frames);
    }
    sf_close(f);
}

void writeFloatWav(const std::string &path, int rate, int channels, const std::vector<float> &samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    EXPECT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
}

Audio readAudio(const std::string &path) {
    Audio a;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    // EXPECT lets the function go on, as ASSERT cannot be used where a value is returned; the
    // caller gets an Audio with no samples and rate 0.
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_short(f, a.samples.data(), info.frames), info.frames);
    sf_close(f);
    return a;
}

// For Vorbis the summed squared error must stay below 1 % of the reference energy, about 20 dB
// under the signal. The comparison is strict, so the reference must not be pure silence.
void expectSamplesOf(int format, const std::vector<int16_t> &got, const std::vector<int16_t> &want) {
    ASSERT_EQ(got.size(), want.size());
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_VORBIS) {
        EXPECT_EQ(got, want);
        return;
    }
    double err = 0, ref = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        err += std::pow(got[i] - want[i], 2);
        ref += std::pow(want[i], 2);
    }
    EXPECT_LT(err, 0.01 * ref);
}

std::string toolPath() { return TAVROREC_TOOL; }
std::string sourceDir() { return TAVROREC_SOURCE_DIR; }

// A file that cannot be opened reads as an empty string, so callers that must tell the two apart
// need fileExists.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

RunResult runTool(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<std::string> all{toolPath()};
    all.insert(all.end(), args.begin(), args.end());
    return runCommand(all, env);
}

RunResult runCommand(const std::vector<std::string> &command, const std::vector<std::string> &env) {
    RunResult r;
    ScratchDir io;
    const std::string outPath = io.file("stdout"), errPath = io.file("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Files rather than pipes take the output, so a child that writes a lot never blocks waiting
    // for a reader.
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = command;
    std::vector<char *> argv;
    // The pointers refer into the strings of `all`, which must not grow or change until the spawn;
    // envs is likewise completed before envp is filled.
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, and it returns the error number itself instead of setting
    // errno. On failure the result keeps status -1.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(rc);
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as a shell would: signal 11 gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

std::vector<int16_t> testSignal(int rate, int channels, double seconds, uint32_t seed) {
    tavrotest::Rng rng(seed);
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<double> x(n + 2, 0.0);
    const double pi = 3.14159265358979323846;
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // 4 syllables per second; the level alternates every second between
        // about -35 and -10 dBFS.
        const double syl = std::sin(pi * std::fmod(t * 4.0, 1.0));
        // Even seconds are quiet and odd ones loud, so a signal of one second or less holds only
        // the quiet level.
        const double level = (static_cast<int>(t) % 2 == 0) ? 600.0 : 9000.0;
        // The phase is accumulated because the pitch moves between 90 and 210 Hz; adding a step
        // per sample keeps the wave continuous.
        phase += 2.0 * pi * (150.0 + 60.0 * std::sin(2.0 * pi * 0.7 * t)) / rate;
        const double voiced = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(5 * phase) +
                              0.2 * std::sin(11 * phase);
        x[i] = level * syl * syl * voiced;
    }
    std::vector<int16_t> out(n * channels);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Noise is drawn for each channel in turn, so the same seed gives different first
            // channels for mono and stereo.
            const double s = (c == 0 ? x[i] : (i >= 2 ? x[i - 2] * 0.9 : 0.0)) + rng.range(-30, 30);
            // The harmonics sum to at most 2.0, so peaks stay within 18000 plus noise and the
            // clamp is only a guard should the levels be raised.
            out[i * channels + c] = static_cast<int16_t>(std::lround(std::clamp(s, -32768.0, 32767.0)));
        }
    }
    return out;
}

std::vector<int16_t> driveChain(const std::vector<int16_t> &in, int rate, int channels, Chain chain, int nsLevel,
                                bool wind, int block, int lowVolumeStep, int latency,
                                std::vector<tavrorec_tool::WindSnapshot> *inspected) {
    static const int16_t firTable[7] = {16384, 16384, 16384, 16384, 16384, 16384, 16384};
    int32_t iir[40] = {};
    int32_t iir3R[40] = {};
    iir3R[37] = 0;
    // The last three words carry the tuning: word 38 takes the low-volume step and word 39 the
    // noise-suppression level, while word 37 stays 0.
    iir3R[38] = lowVolumeStep;
    iir3R[39] = nsLevel;
    TavroRecInit(0, 1, firTable, 0, 1, firTable, 0, iir, 0, iir, 0, iir, 0, iir, 0, iir, 0, iir3R);
    int code = 0;
    static const int kRates[7] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};
    while (kRates[code] != rate) ++code;
    std::vector<int16_t> hostIn(static_cast<size_t>(block * channels)), hostOut(hostIn.size());
    // The chain gets the buffers' addresses here and the calls below pass none, so both vectors
    // must keep their size and storage until the close.
    TavroRecConfigAll(static_cast<int16_t>(code), static_cast<int16_t>(2 * block), hostIn.data(), hostOut.data(),
                      static_cast<int16_t>(channels));
    TavroRecMicCalibrationConfig(1);
    TavroRecWindNoiseReductionConfig(wind ? 1 : 0);
    const int64_t frames = static_cast<int64_t>(in.size()) / channels;
    std::vector<int16_t> produced;
    int64_t fed = 0;
    // Whole blocks run until input length plus latency is covered: 14400 frames with latency 1920
    // need 16320, so blocks of 512 run 32 times and yield 16384.
    while (static_cast<int64_t>(produced.size()) / channels < frames + latency) {
        for (int64_t k = 0; k < block * channels; ++k) {
            const int64_t idx = fed * channels + k;
            hostIn[static_cast<size_t>(k)] = idx < static_cast<int64_t>(in.size()) ? in[static_cast<size_t>(idx)] : 0;
        }
        switch (chain) {
        case Chain::Standard: TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0); break;
        case Chain::Interview: TavroRecExeForInterview(1, 0, 0, 0, 0, 0, 0, 0); break;
        case Chain::LowVolume: TavroRecExeLowVolume(1, 0, 0, 0, 0, 0, 0, 0); break;
        }
        if (inspected) {
            // The report's read-only look at the wind noise reduction state.
            const Velmira_WindNR *w = tavrorec_tool::chainWindObject();
            EXPECT_NE(w, nullptr);
            if (w) inspected->push_back(tavrorec_tool::inspectWind(*w));
        }
        // Each call's output is copied out before the next call reuses the buffer.
        produced.insert(produced.end(), hostOut.begin(), hostOut.end());
        fed += block;
    }
    TavroRecClose();
    // Dropping the first `latency` frames lines the output up with the input; the loop's end
    // condition guarantees that this range exists.
    return std::vector<int16_t>(produced.begin() + latency * channels,
                                produced.begin() + (latency + frames) * channels);
}

}  // namespace tooltest
