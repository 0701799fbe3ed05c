// Parts of the compressor's kernels that every level shares (the portable
// one too): the branch-free noise-suppression targets, the mirror and link
// of the gains, the engine's hop loop and the kernels of every level.
#include <cstring>

#include "mbc/mbc_simd.h"

namespace tavro {
namespace mbc {
namespace {

// Turns each hop of interleaved samples into spectra, derives per-bin gains from them, applies the
// gains and resynthesises the hop in place. The suppression targets and the mirroring are helpers
// for gain kernels, while the hop loop takes its sample work from the kernel set passed in.
// History, overlap tails and smoothed gains live in the state, so hops must be processed in stream
// order.
constexpr int kHop = TAVROREC_MBC_HOP_SIZE;
constexpr int kBins = TAVROREC_MBC_FFT_SIZE;

using Rule = SuppressionRule;
struct Rules {
    Rule r[5][10];
};

Rules makeRules() {
    Rules t{};
    for (auto &level : t.r) {
        // Identity by default: row 0 and column 9 are never overwritten below, so other levels and
        // magnitudes outside 0..8 keep their gain.
        for (auto &rule : level) rule = {0, false, 1.0};
    }
    const int32_t shifts1[2] = {2, 1};
    for (int m = 0; m < 2; ++m) t.r[1][m].shift = shifts1[m];
    t.r[1][2] = {0, true, 0.75};
    t.r[1][3] = {0, true, 0.9};
    const int32_t shifts2[3] = {3, 2, 1};
    for (int m = 0; m < 3; ++m) t.r[2][m].shift = shifts2[m];
    t.r[2][3] = {0, true, 0.7};
    t.r[2][4] = {0, true, 0.8};
    t.r[2][5] = {0, true, 0.9};
    // Level 3 rises from about 0.01 at m = 0 to 0.81 at m = 8; level 4 halves the gain throughout
    // this range.
    for (int m = 0; m <= 8; ++m) {
        // (m + 0.1) formed in double, rounded to single precision, times 0.1.
        const float lifted = static_cast<float>(static_cast<double>(m) + 0.1);
        t.r[3][m] = {0, true, static_cast<double>(lifted) * 0.1};
        t.r[4][m] = {0, true, 0.5};
    }
    return t;
}
const Rules kRules = makeRules();

}  // namespace

const SuppressionRule *suppressionRules(int32_t level) { return kRules.r[level >= 1 && level <= 4 ? level : 0]; }

void suppressionTargets(const MbcParam *state, const MbcChannel &c0, int16_t *target) {
    const Rule *rules = suppressionRules(state->nsLevel);
    target[0] = c0.smoothGain[0];
    for (int k = 1; k < kHop; ++k) {
        const int32_t m = c0.magnitude[k];
        const Rule &r = rules[m >= 0 && m <= 8 ? m : 9];
        const int16_t g = c0.gainCurve[k];
        // Both forms are computed and one is selected, which avoids a branch on the rule. At level
        // 2 a gain of 8192 becomes 8192 >> 3 = 1024 for m = 0, and 5734 (from 5734.4) for m = 3.
        const int16_t shifted = static_cast<int16_t>(g >> r.shift);
        const int16_t scaled = static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(g) * r.factor));
        target[k] = r.scaled ? scaled : shifted;
    }
}

void mirrorAndLink(MbcChannel *channels, int32_t numChannels) {
    int16_t *gain = channels[0].binGain;
    // Must precede the copy below, which hands the mirrored half to the other channels too. Bins 0
    // and 128 are not written here.
    for (int k = 1; k < kHop; ++k) gain[kBins - k] = gain[k];
    for (int32_t c = 1; c < numChannels; ++c) std::memcpy(channels[c].binGain, gain, sizeof channels[c].binGain);
}

bool shareMirroredHops = true;

namespace {

// Whether the second channel's hop would repeat the first's exactly: the
// same samples in the hop and the same carried state (the previous hop and
// the overlap-add tail). Every other field the per-channel steps read is
// formed from these within the hop (the spectra and magnitudes) or is the
// same for both by the link (the bin gains, copied from channel 0's), and
// the shared transform buffer is rewritten from the spectra on each call.
bool mirroredHop(const MbcParam *state, const int16_t *hop) {
    const MbcChannel &a = state->channel[0], &b = state->channel[1];
    // Two microphones part at once, almost always in the first pair; past
    // it the comparisons run without a branch, so that they vectorise (a
    // library comparison of the carried state costs several times more
    // where it compares byte by byte, as on ARMv7).
    if (hop[0] != hop[1]) return false;
    int32_t apart = 0;
    for (int i = 1; i < kHop; ++i) apart |= hop[2 * i] ^ hop[2 * i + 1];
    if (apart != 0) return false;
    // (Four values a word, so that no lane is widened.)
    auto word = [](const int16_t *p, int i) {
        uint64_t w;
        std::memcpy(&w, p + 4 * i, sizeof w);
        return w;
    };
    uint64_t carried = 0;
    for (int i = 0; i < kHop / 4; ++i) {
        carried |= (word(a.inHistory, i) ^ word(b.inHistory, i)) | (word(a.olaTail, i) ^ word(b.olaTail, i));
    }
    return carried == 0;
}

// A stereo hop whose channels mirror each other: channel 1's steps once,
// each result copied where channel 0's own steps would have written the
// same bytes (as a mono signal fed to both channels gives).
void hopOnceForBoth(const HopKernels &k, MbcParam *state, int16_t *hop) {
    MbcChannel &a = state->channel[0], &b = state->channel[1];
    k.analysis(b.inHistory, hop, 1, 2, b.specRe);
    fftSb5Hop(state, b.specRe, b.specIm, b.magnitude);
    std::memcpy(a.inHistory, b.inHistory, sizeof a.inHistory);
    // The link reads channel 0's magnitudes, not its spectra: those are
    // copied once they are final.
    std::memcpy(a.magnitude, b.magnitude, sizeof a.magnitude);
    binComp(state, state->channel, 2);
    if (k.gains != nullptr) {
        k.gains(b.specRe, b.specIm, b.binGain);
    } else {
        windowingL(b.specRe, b.binGain, kBins, 13);
        windowingL(b.specIm, b.binGain, kBins, 13);
    }
    ifftSb5Hop(state, b.specRe, b.specIm);
    k.synthesis(b.specRe, b.olaTail, hop, 1, 2);
    std::memcpy(a.specRe, b.specRe, sizeof a.specRe);
    std::memcpy(a.specIm, b.specIm, sizeof a.specIm);
    std::memcpy(a.olaTail, b.olaTail, sizeof a.olaTail);
    for (int i = 0; i < kHop; ++i) hop[2 * i] = hop[2 * i + 1];
}

}  // namespace

void exeCoreWith(const HopKernels &k, MbcParam *state, int32_t frameLen, int16_t *block) {
    const int32_t nc = state->numChannels;
    state->frameLength = frameLen;
    state->ioBuffer = block;
    const int64_t total = static_cast<int64_t>(nc) * frameLen;
    const int64_t hopSamples = static_cast<int64_t>(nc) * kHop;
    for (int64_t hopStart = 0; hopStart + hopSamples <= total; hopStart += hopSamples) {
        int16_t *hop = block + hopStart;
        if (nc == 2 && shareMirroredHops && mirroredHop(state, hop)) {
            hopOnceForBoth(k, state, hop);
            continue;
        }
        for (int32_t c = 0; c < nc; ++c) {
            MbcChannel &ch = state->channel[c];
            k.analysis(ch.inHistory, hop, c, nc, ch.specRe);
            fftSb5Hop(state, ch.specRe, ch.specIm, ch.magnitude);
        }
        binComp(state, state->channel, nc);
        for (int32_t c = 0; c < nc; ++c) {
            MbcChannel &ch = state->channel[c];
            if (k.gains != nullptr) {
                k.gains(ch.specRe, ch.specIm, ch.binGain);
            } else {
                windowingL(ch.specRe, ch.binGain, kBins, 13);
                windowingL(ch.specIm, ch.binGain, kBins, 13);
            }
            ifftSb5Hop(state, ch.specRe, ch.specIm);
            k.synthesis(ch.specRe, ch.olaTail, hop, c, nc);
        }
    }
}

Kernels kernelsFor(simd::Level l) {
    Kernels k{};
    k.windowL = windowLPortable;
    k.binComp = binCompPortable;
    k.exeCore = exeCorePortable;
    initArch(&k, l);
    return k;
}

const simd::KernelsByLevel<Kernels> kByLevel(kernelsFor);

}  // namespace mbc
}  // namespace tavro
