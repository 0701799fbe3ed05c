// The recording chain as the plugins drive it: the set-up of the tool
// (TavroRecInit with the tuning's filters and words, TavroRecConfigAll, the
// two switches, TavroRecSamplingRateConfig), one TavroRec* entry-point call
// per host block, and the settings a host may change between blocks.
#ifndef TAVROREC_LV2_CHAIN_HOST_H
#define TAVROREC_LV2_CHAIN_HOST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "tuning.h"

namespace tavrorec_lv2 {

enum class Chain : int { Standard = 0, Interview = 1, LowVolume = 2 };

// What the control ports select. Values are already in range.
struct Settings {
    Chain chain = Chain::Standard;
    bool wind = true;
    int nsLevel = 0;        // 0..4; 0: no noise suppression
    bool calibration = true;
    int lowVolumeDb = -5;   // -15..3
    bool enabled = true;    // false: the chain's bypass
};

// Latency in pairs of the chain with these settings at this rate, the parts
// the tool lists: re-framing, calibration FIR (when a FIR is on), wind noise
// reduction (standard chain at 48 kHz), record stage, multiband compressor
// (standard chain, level 1..4). The bypass has none.
int chainLatency(const Settings &s, int rate, bool firOn);

// Longest block one entry-point call takes: the front end's block length
// counts two per pair in 16 bits. Longer host blocks are cut into pieces of
// this length (the re-framing makes the stream independent of the cuts).
constexpr int kMaxCallPairs = 16383;

class ChainHost {
public:
    ChainHost(int rate, int channels);

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    bool firOn() const { return args_ && (args_->firOn[0] != 0 || args_->firOn[1] != 0); }

    // The set-up arguments of a tuning with the settings' noise-suppression
    // level and low-volume gain, for this rate. Throws ToolError when a
    // filter that is on has no row for the rate. Allocates; not for run().
    std::unique_ptr<tavrorec_tool::SetupArgs> prepare(const tavrorec_tool::Tuning &t, const Settings &s) const;

    // The tool's set-up with prepared arguments, for host blocks of
    // blockPairs: allocates (the wind noise reduction object), so it runs
    // in activate(), restore() or on the worker thread, never in run().
    void setUp(std::unique_ptr<tavrorec_tool::SetupArgs> args, const Settings &s, int blockPairs);
    bool isSetUp() const { return args_ != nullptr; }
    // The settings the chain holds now.
    const Settings &applied() const { return applied_; }
    int blockPairs() const { return framePairs_; }
    // TavroRecClose; set up again with setUp().
    void close();

    // Real-time part: the switches and the level that have a setter of
    // their own follow the settings at once (each only when it changed);
    // true when the chain also needs a new set-up (the low-volume gain is a
    // set-up word).
    bool apply(const Settings &s);
    // One host block (pairs >= 0) of planar float audio, 1.0 = full scale,
    // converted to the chain's 16 bits and back. in and out may be the same
    // buffers. No allocation, lock or system call.
    void process(const float *const *in, float *const *out, uint32_t pairs);

private:
    void call(const float *const *in, float *const *out, uint32_t from, int pairs);

    int rate_, channels_;
    int16_t code_;
    std::unique_ptr<tavrorec_tool::SetupArgs> args_;  // read by the calibration stage while set up
    Settings applied_;
    int framePairs_ = 0;  // block length configured in the front end
    std::vector<int16_t> in_, out_;
};

}  // namespace tavrorec_lv2

#endif
