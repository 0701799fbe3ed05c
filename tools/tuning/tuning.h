// Tuning files: the calibration filters of the two microphones and the three
// tuning words, read from JSON and checked field by field, written back in
// the same format, and the set-up arguments of the chain built from them.
// Shared by the command-line tool and the Python package.
#ifndef TAVROREC_TOOL_TUNING_H
#define TAVROREC_TOOL_TUNING_H

#include <array>
#include <cstdint>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavrorec_tool {

struct FirTuning {
    bool on = false;
    int taps = 1;
    std::map<int, std::vector<int16_t>> rows;  // rate in Hz -> taps Q14 values
};

struct BiquadTuning {
    bool on = false;
    std::map<int, std::array<int32_t, 5>> sets;  // rate in Hz -> b0, b1, b2, -a1, -a2 (Q30)
};

struct MicTuning {
    FirTuning fir;
    BiquadTuning biquads[3];
};

struct Tuning {
    MicTuning mic[2];            // [0] left, [1] right
    int rightPolarity = 1;       // 1 or -1
    int lowVolumeGainDb = -5;    // -15..3
    int nsLevel = 0;             // 0..4
    std::string source;          // file name, or empty for the defaults
    // Comment keys (starting with '_') of each object, by the object's field
    // path ("" for the top level, "calibration.right.fir",
    // "calibration.left.biquads[0]", "tuning"): the key and the JSON text of
    // its value, in key order. tuningText writes them back first in their
    // object.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> comments;
    // What loads but may not do what is meant (an FIR whose accumulator can
    // wrap), one line each, naming the file and the field; the caller shows
    // them. Not part of the tuning's text.
    std::vector<std::string> warnings;
};

// Limits of a tuning's text: far above any real tuning (two microphones of
// seven 512-tap rows and 21 biquad sets take about 60 kB and nest 7 levels),
// low enough that a wrong or endless file (a recording, /dev/zero, a
// bracket bomb) is refused at once, with memory and time linear in the text.
constexpr std::size_t kMaxTuningBytes = std::size_t(4) << 20;  // 4 MiB
constexpr int kMaxTuningDepth = 32;                             // nested objects and arrays

// The input peak (1..32768) from which the 32-bit accumulator of an FIR row
// can wrap: the sum of h[j] v[i - j] can leave the signed 32-bit range once
// an input of that magnitude meets every tap with the tap's sign. 0 when no
// 16-bit input can wrap it (the magnitudes of the taps sum to below 65536,
// 4.0 in Q14).
int firWrapLevel(const std::vector<int16_t> &row);

// The bulk delay of an FIR row in samples: the index of its tap of largest
// magnitude (the first of equals). A microphone without an FIR has none (0).
int firBulkDelay(const std::vector<int16_t> &row);

// Reads and checks a tuning file; throws ToolError naming the file, the field
// at fault and why, for example "tuning file 't.json':
// calibration.left.fir.taps: must be an integer from 1 to 512 (got 600)".
// Besides the types and ranges of every field it rejects a key given twice
// in one object, a biquad set whose poles are not strictly inside the unit
// circle, a number beyond the range of a double, text that is not JSON, a
// file above kMaxTuningBytes (it reads no further) and nesting deeper than
// kMaxTuningDepth. An FIR that is on and whose accumulator can wrap for
// loud inputs loads with a warning naming that input level (a stored tuning
// may rely on its inputs staying below it).
Tuning readTuningFile(const std::string &path);

// Checks tuning text (JSON) as readTuningFile does. `source` names it in the
// messages and in Tuning::source: a file name, or empty for a tuning given in
// memory ("tuning: calibration.left.fir.taps: ...").
Tuning parseTuning(const std::string &text, const std::string &source);

// The tuning in the tuning-file format, every field written out (filters
// that are off keep their rows and sets), rates in rate-code order, one line
// per coefficient row, and the comment keys of each object first in it.
// parseTuning of the text gives the same tuning back, and the text of that
// tuning is the same text.
std::string tuningText(const Tuning &t);

// How messages name the tuning: "tuning file 'x.json'", or "tuning".
std::string tuningWhere(const std::string &source);

// The eighteen set-up arguments of the chain (and of the calibration stage).
// The FIR tables and coefficient arrays live here and must outlive the chain.
struct SetupArgs {
    int16_t firOn[2] = {0, 0};
    int16_t firTaps[2] = {1, 1};
    std::vector<int16_t> firTable[2];           // one row of taps values per rate code 0..6
    int16_t iirOn[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    std::array<int32_t, 40> iirCoef[3][2] = {};  // eight sets of five words per section and mic
};

// Builds the set-up arguments for processing at rateHz. Every filter that is
// switched on needs a row for that rate; a missing one throws ToolError,
// except at 8000 Hz (no calibration in the chain), where it is switched off.
// Words 37, 38, 39 of the right microphone's third section carry the tuning
// words (polarity, low-volume gain step, noise-suppression level).
SetupArgs buildSetupArgs(const Tuning &t, int rateHz);

// Tuning word 38 for a low-volume gain in dB (-15..3): the step g of g - 5 dB.
inline int lowVolumeStepWord(int gainDb) { return gainDb + 5; }

}  // namespace tavrorec_tool

#endif
