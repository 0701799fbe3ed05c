// Drives the recording chain the way a host does: set-up with calibration
// tables and tuning words, configuration repeated before every block, and
// blocks of fixed, patterned or random lengths through one of the three
// per-block entry points.
#ifndef TAVROREC_TEST_CHAIN_HARNESS_H
#define TAVROREC_TEST_CHAIN_HARNESS_H

#include <climits>
#include <cstdint>
#include <vector>

#include "common/digest.h"
#include "common/signals.h"
#include "tavrorec_chain.h"

namespace chaintest {

enum class Chain { Standard, Interview, LowVolume };

using Entry = int32_t (*)(int, int, int, int, int16_t, int16_t, int, int);
Entry entryOf(Chain c);
const char *nameOf(Chain c);

// Set-up arguments. The coefficient tables live in static storage owned by
// the harness, so they outlive the chain as the FIR tables must.
struct SetupArgs {
    int16_t firOnL = 0;
    int16_t firOnR = 0;
    int16_t firTaps = 24;     // both microphones, 1..512
    int16_t iirOn = 0;        // every biquad section of both microphones
    int32_t polarityWord = 0; // word 37
    int32_t gainStepWord = 0; // word 38
    int32_t nsLevelWord = 0;  // word 39
    // Switches applied right after set-up; kKeep leaves the set-up value
    // (calibration on with the right channel's polarity inactive, wind noise
    // reduction on).
    static constexpr int32_t kKeep = INT32_MIN;
    int32_t calibSwitch = kKeep;
    int32_t windNrSwitch = kKeep;
};
void initChain(const SetupArgs &s);
// Setting everything on: both FIRs, all sections, compressor level 2.
SetupArgs fullSetup();

// The coefficient tables TavroRecInit receives (for tests that call it
// directly or inspect the calibration stage).
struct Tables {
    int16_t firL[8 * 512];
    int16_t firR[8 * 512];
    int32_t iir[3][2][40];
};
Tables &tables();

// Block lengths in samples per channel.
class Blocks {
public:
    static Blocks fixed(int32_t samples) { return Blocks(samples, samples, 0, {}); }
    static Blocks random(uint32_t seed, int32_t lo, int32_t hi) { return Blocks(lo, hi, seed, {}); }
    static Blocks pattern(std::vector<int32_t> p) { return Blocks(0, 0, 0, std::move(p)); }
    int32_t next();

private:
    Blocks(int32_t lo, int32_t hi, uint32_t seed, std::vector<int32_t> p)
        : lo_(lo), hi_(hi), rng_(seed), pattern_(std::move(p)) {}
    int32_t lo_, hi_;
    tavrotest::Rng rng_;
    std::vector<int32_t> pattern_;
    size_t index_ = 0;
};

struct RunArgs {
    int16_t code = 0;
    int16_t mode = 2;
    bool inPlace = false; // the host's input and output buffers are one
};

// Feeds a recording in the host's layout through the chain (TavroRecConfigAll
// before every block) and returns the output stream.
std::vector<int16_t> process(Chain chain, const std::vector<int16_t> &input, const RunArgs &run,
                             Blocks blocks);

// Values per processing frame in the host's layout (N x mode).
inline int32_t frameValues(int16_t code, int16_t mode) {
    return (code == 6 ? 256 : 512) * mode;
}

// Stereo recording split into its channels and joined again.
std::vector<int16_t> channel(const std::vector<int16_t> &stereo, int c);
using tavrotest::interleave;

}  // namespace chaintest

#endif
