// Support for the end-to-end tests of the tavrorec tool: scratch folders,
// audio files written and read with libsndfile, running the tool and
// catching its exit status and output, deterministic test signals, and the
// chain and stages driven directly for comparison.
#ifndef TAVROREC_TEST_TOOL_HARNESS_H
#define TAVROREC_TEST_TOOL_HARNESS_H

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wind_probe.h"

namespace tooltest {

std::vector<std::string> listDir(const std::string &path);

// A fresh folder under the temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries, sorted (no "." or "..").
    std::vector<std::string> entries() const { return listDir(path_); }

private:
    std::string path_;
};

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;                 // libsndfile format of the file read
    std::vector<int16_t> samples;   // interleaved
    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// Writes 16-bit samples in the given libsndfile format (default WAV PCM 16).
void writeAudio(const std::string &path, int rate, int channels, const std::vector<int16_t> &samples,
                int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16);
// Writes a 32-bit float WAV (full scale 1.0; values beyond it are kept).
void writeFloatWav(const std::string &path, int rate, int channels, const std::vector<float> &samples);
// Reads any file as 16-bit samples; fails the test when it cannot.
Audio readAudio(const std::string &path);
// Samples read back from a file of the given format: equal to the written
// ones for PCM and FLAC, within 1 % of their energy for lossy Vorbis.
void expectSamplesOf(int format, const std::vector<int16_t> &got, const std::vector<int16_t> &want);

struct RunResult {
    int status = -1;      // exit status
    std::string out, err; // standard output and error
};

// Runs the tool with the arguments (no shell) and extra environment
// assignments ("NAME=value").
RunResult runTool(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
// The same for any program: command[0] is its path, the rest its arguments.
RunResult runCommand(const std::vector<std::string> &command, const std::vector<std::string> &env = {});

std::string toolPath();
std::string sourceDir();
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// Sorted names of a folder's entries.
std::vector<std::string> listDir(const std::string &path);

// Deterministic test signal: syllable-like tone bursts with a drifting pitch
// over a noise floor, louder and quieter passages; the right channel is the
// left one delayed by two samples with independent noise.
std::vector<int16_t> testSignal(int rate, int channels, double seconds, uint32_t seed);

// The chain driven as a host does: TavroRecInit with all calibration filters
// off and the three tuning words, TavroRecConfigAll, the two switches, one
// call per block of `block` pairs (the last padded with silence, then
// silence until `latency` more pairs have come out); returns the output from
// pair `latency` on, as many pairs as the input. With `inspected`, the wind
// noise reduction state is read after every block the way the report reads
// it, and collected there.
enum class Chain { Standard, Interview, LowVolume };
std::vector<int16_t> driveChain(const std::vector<int16_t> &in, int rate, int channels, Chain chain,
                                int nsLevel, bool wind, int block, int lowVolumeStep, int latency,
                                std::vector<tavrorec_tool::WindSnapshot> *inspected = nullptr);

}  // namespace tooltest

#endif
