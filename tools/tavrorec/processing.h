// Processing of a recording by the chain or by one stage: the processors that
// drive the library's exported functions block by block, their latency, and
// the streaming driver that feeds a file through a processor, trims the
// latency and flushes the tail.
#ifndef TAVROREC_TOOL_PROCESSING_H
#define TAVROREC_TOOL_PROCESSING_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_io.h"
#include "tuning.h"

namespace tavrorec_tool {

enum class ChainKind { Standard, Interview, LowVolume };
const char *chainName(ChainKind k);

struct ChainOptions {
    ChainKind chain = ChainKind::Standard;
    bool wind = true;
    bool calibration = true;
    int blockPairs = 0;  // host block; 0 = 10 ms at the file's rate
    Tuning tuning;       // filters and tuning words (ns level, low-volume gain, polarity)
};

// "1 pair", "2 pairs": a count with its noun.
std::string countText(long long n, const char *one, const char *many);

// A level in dBFS as the progress lines print it: one decimal, "-inf" for
// silence, no "-0.0".
std::string dbText(double v);

// Pairs per processing frame of the chain at a rate (256 at 8 kHz, else 512).
int procFrameFor(int rate);

// The stages that run alone, in the order the help lists them.
constexpr int kStageCount = 6;
extern const char *const kStageNames[kStageCount];
// "calibration | wind | ..." for the help.
std::string stageNamesText(const char *separator);

struct StageOptions {
    std::string stage;   // one of kStageNames
    Tuning tuning;
    int blockPairs = 0;  // host block; 0 = the stage's own (512 pairs, or its frame)
};

// Whether a stage has a setting at all, for the warnings about options that
// have no effect.
bool stageUsesNsLevel(const std::string &stage);
bool stageUsesLowVolumeGain(const std::string &stage);
bool stageUsesTuningFile(const std::string &stage);
bool stageTakesBlock(const std::string &stage);

// Latency in pairs, with the part each step contributes.
struct Latency {
    struct Part {
        std::string name;
        int pairs;
    };
    int total = 0;
    std::vector<Part> parts;
    void add(const std::string &name, int pairs) {
        parts.push_back({name, pairs});
        total += pairs;
    }
    std::string text(int rate) const;  // "1920 pairs (40.00 ms): re-framing 512 + ..."
};

// Drives the library over blocks of a fixed length in the file's layout
// (mono, or interleaved stereo).
class Processor {
public:
    virtual ~Processor() = default;
    virtual int blockPairs() const = 0;
    virtual Latency latency() const = 0;
    // in: blockPairs() frames; out: blockPairs() frames. in may be modified.
    virtual void process(int16_t *in, int16_t *out) = 0;
    // One host block of 1..blockPairs() frames, for streaming callers whose
    // blocks vary. The chain takes any length (its front end re-frames the
    // blocks, and the stream does not depend on their lengths); a stage
    // takes exactly blockPairs() frames and throws ToolError otherwise.
    virtual void processPairs(int16_t *in, int16_t *out, int pairs);
    // Settings as one phrase for the summary line.
    virtual std::string describe() const = 0;
    // The chain's own delay figure (TavroRecSamplingRateConfig, two per
    // sample period), or -1 for a stage alone.
    virtual int delayFigure() const { return -1; }
};

std::unique_ptr<Processor> makeChainProcessor(const ChainOptions &o, int rate, int channels);
std::unique_ptr<Processor> makeStageProcessor(const StageOptions &o, int rate, int channels);

// Sample level statistics of one stream (both channels together).
struct Levels {
    int peak = 0;          // largest magnitude, 0..32768
    double sumSquares = 0;
    int64_t values = 0;
    void add(const int16_t *x, int64_t n);
    double peakDbfs() const;  // -inf for silence
    double rmsDbfs() const;
};

// Sees the streams as they pass, for the report.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void onInput(const int16_t *frames, int64_t count) = 0;   // real input, in order
    virtual void onOutput(const int16_t *frames, int64_t count) = 0;  // written output, in order
    virtual void afterBlock(int64_t pairsFed) = 0;                     // after each processor call
};

struct RunResult {
    int64_t frames = 0;
    Levels in, out;
    double seconds = 0;    // wall-clock time spent in the processor
    Latency latency;
    bool aligned = true;
};

// Feeds the whole file through the processor in whole blocks (the last one
// padded with silence) and writes exactly as many frames as were read: by
// default the output is aligned with the input (the latency is trimmed at the
// start and the tail is flushed with silence); with raw, the first frames the
// processor produced are written as they are.
RunResult runProcessor(FrameSource &reader, FrameSink &writer, Processor &p, bool raw,
                       Observer *observer, bool progress);

}  // namespace tavrorec_tool

#endif
