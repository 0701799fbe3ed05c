#include "chain_host.h"

#include <cmath>
#include <cstring>

#include "chain_setup.h"
#include "sample_rates.h"
#include "tavrorec_chain.h"
#include "tavrorec_mbc.h"

namespace tavrorec_lv2 {

namespace {

// Host audio (1.0 = full scale) to the chain's 16 bits, as libsndfile reads
// a 16-bit file into floats backwards (x 32768), rounded, clipped; NaN is 0.
int16_t toPcm(float x) {
    const float s = x * 32768.0f;
    if (!(s == s)) return 0;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrint(s));
}

float fromPcm(int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

}  // namespace

int chainLatency(const Settings &s, int rate, bool firOn) {
    if (!s.enabled) return 0;
    tavrorec_tool::ChainShape c;
    c.standard = s.chain == Chain::Standard;
    c.lowVolume = s.chain == Chain::LowVolume;
    c.wind = s.wind;
    c.calibration = s.calibration;
    c.firOn = firOn;
    c.nsLevel = s.nsLevel;
    tavrorec_tool::LatencyPart parts[tavrorec_tool::kMaxLatencyParts];
    int pairs = 0;
    for (int i = 0, n = tavrorec_tool::chainLatencyParts(c, rate, parts); i < n; ++i) pairs += parts[i].pairs;
    return pairs;
}

ChainHost::ChainHost(int rate, int channels)
    : rate_(rate), channels_(channels), code_(static_cast<int16_t>(tavrorec_tool::rateCode(rate))),
      in_(static_cast<size_t>(kMaxCallPairs * channels)), out_(static_cast<size_t>(kMaxCallPairs * channels)) {}

std::unique_ptr<tavrorec_tool::SetupArgs> ChainHost::prepare(const tavrorec_tool::Tuning &t,
                                                             const Settings &s) const {
    // The controls take the place of the tool's --ns-level and
    // --low-volume-db: they override the tuning file's words.
    tavrorec_tool::Tuning withControls = t;
    withControls.nsLevel = s.nsLevel;
    withControls.lowVolumeGainDb = s.lowVolumeDb;
    return std::make_unique<tavrorec_tool::SetupArgs>(tavrorec_tool::buildSetupArgs(withControls, rate_));
}

void ChainHost::setUp(std::unique_ptr<tavrorec_tool::SetupArgs> args, const Settings &s, int blockPairs) {
    const tavrorec_tool::SetupArgs &a = *args;
    framePairs_ = blockPairs < 1 ? rate_ / 100 : (blockPairs > kMaxCallPairs ? kMaxCallPairs : blockPairs);
    tavrorec_tool::setUpChain(a, code_, framePairs_, in_.data(), out_.data(), channels_, s.calibration, s.wind);
    // The previous arguments are released only now: until TavroRecInit the
    // calibration stage read their FIR tables.
    args_ = std::move(args);
    applied_ = s;
}

void ChainHost::close() {
    if (args_) TavroRecClose();
    args_.reset();
}

bool ChainHost::apply(const Settings &s) {
    if (s.calibration != applied_.calibration) TavroRecMicCalibrationConfig(s.calibration ? 1 : 0);
    if (s.wind != applied_.wind) TavroRecWindNoiseReductionConfig(s.wind ? 1 : 0);
    if (s.nsLevel != applied_.nsLevel) setNSLevel(&mbcParam, s.nsLevel);
    const bool needsSetUp = s.lowVolumeDb != applied_.lowVolumeDb;
    const int lowVolumeDb = applied_.lowVolumeDb;
    applied_ = s;
    applied_.lowVolumeDb = lowVolumeDb;  // changes with the next set-up
    return needsSetUp;
}

void ChainHost::process(const float *const *in, float *const *out, uint32_t pairs) {
    for (uint32_t from = 0; from < pairs; from += kMaxCallPairs) {
        const uint32_t left = pairs - from;
        call(in, out, from, static_cast<int>(left < kMaxCallPairs ? left : kMaxCallPairs));
    }
}

void ChainHost::call(const float *const *in, float *const *out, uint32_t from, int pairs) {
    const int ch = channels_;
    for (int c = 0; c < ch; ++c)
        for (int i = 0; i < pairs; ++i) in_[static_cast<size_t>(i * ch + c)] = toPcm(in[c][from + i]);
    // As the tool's processor: the block length is configured only when it
    // changes, so blocks of the configured length make a fixed-block host's
    // calls.
    if (pairs != framePairs_) {
        TavroRecFrameLengthConfig(static_cast<int16_t>(2 * pairs));
        framePairs_ = pairs;
    }
    const int processOn = applied_.enabled ? 1 : 0;
    switch (applied_.chain) {
    case Chain::Standard: TavroRecExe(processOn, 0, 0, 0, 0, 0, 0, 0); break;
    case Chain::Interview: TavroRecExeForInterview(processOn, 0, 0, 0, 0, 0, 0, 0); break;
    case Chain::LowVolume: TavroRecExeLowVolume(processOn, 0, 0, 0, 0, 0, 0, 0); break;
    }
    for (int c = 0; c < ch; ++c)
        for (int i = 0; i < pairs; ++i) out[c][from + i] = fromPcm(out_[static_cast<size_t>(i * ch + c)]);
}

}  // namespace tavrorec_lv2
