/*
 * Builds synthetic coefficient tables, sets the chain up with them and streams recordings through
 * it block by block, checking each call for stray writes. One static table set is shared by every
 * set-up, so initChain overwrites the tables of the previous one. process does no set-up itself
 * and relies on an earlier initChain. It picks the entry point once, then for each block takes a
 * length from Blocks, configures, runs and collects the output.
 */
#include "chain/chain_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace chaintest {

namespace {
constexpr size_t kGuard = 8;
constexpr int16_t kGuardValue = 0x5A5A;
}  // namespace

Entry entryOf(Chain c) {
    switch (c) {
        case Chain::Standard: return TavroRecExe;
        case Chain::Interview: return TavroRecExeForInterview;
        case Chain::LowVolume: return TavroRecExeLowVolume;
    }
    return TavroRecExe;
}

const char *nameOf(Chain c) {
    switch (c) {
        case Chain::Standard: return "standard";
        case Chain::Interview: return "interview";
        case Chain::LowVolume: return "low-volume";
    }
    return "?";
}

namespace {

// FIR rows per rate code: a direct tap near unity, then a short decaying,
// alternating tail; each code and microphone slightly different.
void fillFir(int16_t *table, int32_t taps, int32_t micSalt) {
    for (int32_t code = 0; code < 8; ++code) {
        // Rows are packed at a stride of taps, not 512: with 24 taps, code 3 starts at value 72.
        int16_t *row = table + code * taps;
        for (int32_t k = 0; k < taps; ++k) {
            int32_t v;
            if (k == 0) {
                v = 13000 + 300 * code + 500 * micSalt;
            } else {
                // For k = 1 this gives 1200 + 1, stored as -1201, or -401 when micSalt is 1; k = 2
                // gives +802.
                const int32_t mag = 2400 / (k + 1) + (k % 5);
                v = (k % 2 == 0) ? mag : -mag;
                if (k == 1) v += 800 * micSalt;
            }
            row[k] = static_cast<int16_t>(v);
        }
    }
}

// Biquad sets (Q30), stable, mild: a peaking-like section per code, varied by
// section and microphone.
void fillIir(int32_t *words, int32_t section, int32_t mic) {
    for (int32_t code = 0; code < 8; ++code) {
        const int32_t shift = 4000000 * (section + 1) + 2000000 * mic + 500000 * code;
        int32_t *c = words + 5 * code;
        c[0] = 966367642 + shift;         // b0 ~ 0.9
        c[1] = -536870912 + shift / 2;    // b1 ~ -0.5
        c[2] = 107374182;                 // b2 ~ 0.1
        c[3] = 644245094 - shift;         // -a1 ~ 0.6
        c[4] = -214748365;                // -a2 ~ -0.2
    }
}

}  // namespace

Tables &tables() {
    static Tables t;
    return t;
}

SetupArgs fullSetup() {
    SetupArgs s;
    s.firOnL = 1;
    s.firOnR = 1;
    s.iirOn = 1;
    s.nsLevelWord = 2;
    return s;
}

void initChain(const SetupArgs &s) {
    Tables &t = tables();
    // Clamped before filling because the row stride depends on it: 8 rows of at most 512 fit the
    // table exactly.
    const int32_t taps = std::max<int32_t>(1, std::min<int32_t>(512, s.firTaps));
    fillFir(t.firL, taps, 0);
    fillFir(t.firR, taps, 1);
    for (int32_t u = 0; u < 3; ++u) {
        for (int32_t m = 0; m < 2; ++m) fillIir(t.iir[u][m], u, m);
    }
    // Words 37 to 39 lie in the set of code 7 (35 to 39), so they must be written after fillIir,
    // which would overwrite them.
    t.iir[2][1][37] = s.polarityWord;
    t.iir[2][1][38] = s.gainStepWord;
    t.iir[2][1][39] = s.nsLevelWord;
    TavroRecInit(s.firOnL, static_cast<int16_t>(taps), t.firL, s.firOnR, static_cast<int16_t>(taps),
                 t.firR, s.iirOn, t.iir[0][0], s.iirOn, t.iir[0][1], s.iirOn, t.iir[1][0], s.iirOn,
                 t.iir[1][1], s.iirOn, t.iir[2][0], s.iirOn, t.iir[2][1]);
    if (s.calibSwitch != SetupArgs::kKeep) TavroRecMicCalibrationConfig(s.calibSwitch);
    if (s.windNrSwitch != SetupArgs::kKeep) TavroRecWindNoiseReductionConfig(s.windNrSwitch);
}

int32_t Blocks::next() {
    // A pattern repeats from its start: {3, 5} gives 3, 5, 3. An empty one falls through to the
    // equal bounds and returns 0, which process raises to 1.
    if (!pattern_.empty()) {
        const int32_t v = pattern_[index_ % pattern_.size()];
        ++index_;
        return v;
    }
    if (lo_ == hi_) return lo_;
    return rng_.range(lo_, hi_);
}

// run.mode must be positive, as it divides the remaining length. Blocks is taken by value, so the
// caller's sequence does not advance.
std::vector<int16_t> process(Chain chain, const std::vector<int16_t> &input, const RunArgs &run,
                             Blocks blocks) {
    const Entry exe = entryOf(chain);
    const size_t mode = static_cast<size_t>(run.mode);
    std::vector<int16_t> out(input.size());
    std::vector<int16_t> inBuf, outBuf;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t samples = static_cast<size_t>(std::max<int32_t>(1, blocks.next()));
        // In stereo an odd last value cannot form a pair: 1 / 2 gives 0, the loop ends and that
        // output value stays 0.
        samples = std::min(samples, (input.size() - pos) / mode);
        if (samples == 0) break;
        const size_t values = samples * mode;
        // Each buffer carries guard values beyond the block: the chain reads
        // and writes exactly the block, and never writes the input buffer
        // unless it is also the output.
        inBuf.assign(input.begin() + static_cast<long>(pos),
                     input.begin() + static_cast<long>(pos + values));
        inBuf.insert(inBuf.end(), kGuard, kGuardValue);
        const std::vector<int16_t> inCopy = inBuf;
        outBuf.assign(values + kGuard, kGuardValue);
        int16_t *o = run.inPlace ? inBuf.data() : outBuf.data();
        // The length passed is twice the samples in mono too: 300 samples give 600 in either mode.
        // It must fit 16 bits, so a block may hold at most 16383 samples.
        TavroRecConfigAll(run.code, static_cast<int16_t>(2 * samples), inBuf.data(), o, run.mode);
        exe(1, 0, 0, 0, 0, 0, 0, 0);
        for (size_t g = 0; g < kGuard; ++g) {
            if (o[values + g] != kGuardValue || inBuf[values + g] != kGuardValue) {
                ADD_FAILURE() << "write beyond the block of " << values << " values";
                break;
            }
        }
        if (!run.inPlace && inBuf != inCopy) ADD_FAILURE() << "input buffer written";
        std::copy(o, o + values, out.begin() + static_cast<long>(pos));
        pos += values;
    }
    return out;
}

// c must be 0 or 1; a trailing unpaired value is dropped.
std::vector<int16_t> channel(const std::vector<int16_t> &stereo, int c) {
    std::vector<int16_t> v(stereo.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = stereo[2 * i + static_cast<size_t>(c)];
    return v;
}

}  // namespace chaintest
