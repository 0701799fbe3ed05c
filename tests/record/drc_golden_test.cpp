// Golden digests of the level primitives and every gain stage over fixed
// deterministic recordings; the same digests hold on x86-64 and ARMv7.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/digest.h"
#include "tavrorec_record.h"

namespace {

// Integer sine-like wave (parabolic half waves), Q15, of a 16-bit phase:
// the same numbers on every machine, unlike a libm sine.
int32_t wave(uint32_t phase) {
    // The low 15 bits place the phase within a half period and bit 15 picks the sign. The parabola
    // peaks at 32768, one above the int16_t range: p = 16384 gives 4 * 16384 * 16384 >> 15 =
    // 32768, and p = 8192 gives 24576.
    const int32_t p = static_cast<int32_t>(phase & 0x7FFF);  // within a half period
    const int32_t half = static_cast<int32_t>((static_cast<int64_t>(4) * p * (32768 - p)) >> 15);
    return (phase & 0x8000) ? -half : half;
}

// A few seconds of a synthetic recording: stretches of quiet noise, a tone
// with a slow level sweep, digital silence, loud bursts and full-scale
// clipping, in stereo with different left and right content.
std::vector<int16_t> recording(uint32_t seed, int pairs) {
    // Noise is drawn in pair order, left before right, so adding, removing or swapping a range
    // call changes the noise that follows and with it the digests.
    tavrotest::Rng rng(seed);
    std::vector<int16_t> v(static_cast<size_t>(pairs) * 2);
    for (int k = 0; k < pairs; ++k) {
        // A section lasts 6000 pairs: 36000 pairs visit all six once, 72000 twice, and 24000 stop
        // after the loud bursts.
        const int section = (k / 6000) % 6;
        const int32_t env = 16384 + wave(static_cast<uint32_t>(k) * 4u) / 2;  // Q15, 0.5 +- 0.25
        const uint32_t phase = static_cast<uint32_t>(k) * 655u;               // about 440 Hz at 44.1 kHz
        int64_t l = 0, r = 0;
        switch (section) {
            case 0:  // quiet noise
                l = rng.range(-300, 300);
                r = rng.range(-200, 200);
                break;
            case 1:  // tone sweeping in level
                // wave and env are both Q15, so the shift by 30 removes both scales and leaves
                // 20000 as the largest level. The product can reach about 2^44, hence the 64-bit
                // cast.
                l = (static_cast<int64_t>(wave(phase)) * env * 20000) >> 30;
                r = (static_cast<int64_t>(wave(phase + 8192)) * env * 12000) >> 30;
                break;
            case 2:  // digital silence
                break;
            case 3:  // loud noise bursts
                l = rng.range(-28000, 28000);
                // The right channel switches between loud and nearly silent every 256 pairs;
                // either branch takes exactly one draw.
                r = (k % 512 < 256) ? rng.range(-32768, 32767) : rng.range(-50, 50);
                break;
            case 4:  // clipped tone
                // The tone would peak at 60000, so the clamp below flattens its tops at 32767 and
                // -32768.
                l = (static_cast<int64_t>(wave(phase * 2)) * 60000) >> 15;
                r = -l;
                break;
            default:  // speech-like: noise under a syllable envelope
                // The left channel takes the envelope squared and the right takes it once: at env
                // = 8192, a quarter, a draw of 9000 becomes 562 on the left and 2250 on the right.
                l = (static_cast<int64_t>(rng.range(-9000, 9000)) * env * env) >> 30;
                r = (static_cast<int64_t>(rng.range(-9000, 9000)) * env) >> 15;
                break;
        }
        // The clamp has to come before the narrowing; 60000 cast directly would wrap to -5536.
        v[2 * k] = static_cast<int16_t>(l > 32767 ? 32767 : (l < -32768 ? -32768 : l));
        v[2 * k + 1] = static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
    }
    return v;
}

// Digests the state a stage carries from frame to frame, field by field, leaving out the settings
// the tests choose themselves.
void addRecord(tavrotest::Digest &d, const DynamicRangeControlParameter &p) {
    d.add(p.gainState);
    d.add(p.delayLine, TAVROREC_DRC_MAX_FRAME);
    d.add(p.levelHistory, TAVROREC_DRC_HISTORY);
    d.add(p.historyIndex);
    d.add(p.longTermLevel);
}

// Coefficients of the main DRC record as the pre-booster sets each rate code.
struct RateSetting { int16_t rise, fall, window; int frame; };
const RateSetting kRates[7] = {
    {11, 7, 50, 1024}, {12, 8, 32, 1024}, {12, 8, 32, 1024}, {12, 8, 32, 1024},
    {12, 8, 32, 1024}, {33, 22, 12, 1024}, {66, 44, 6, 512},
};

TEST(DrcGolden, LevelPrimitives) {
    tavrotest::Digest d;
    // Covers every 16-bit value including 0, and digests the returned value as well as both
    // outputs.
    for (int32_t x = 0; x < 65536; ++x) {
        int16_t ip, frac;
        d.add(getLog10(x, &ip, &frac));
        d.add(ip);
        d.add(frac);
    }
    const std::vector<int16_t> rec = recording(1, 36000);
    // Counts are in values, not pairs, so 2 is a single stereo pair and 8192 is the longest frame
    // the stages accept.
    for (int count : {2, 256, 1024, 2048, 8192}) {
        for (size_t at = 0; at + count <= rec.size(); at += count) {
            int16_t ip, frac;
            d.add(getRMSPowerFpOp(rec.data() + at, count, &ip, &frac));
            d.add(ip);
            d.add(frac);
            d.add(detectPeakVal(rec.data() + at, count));
        }
    }
    EXPECT_DIGEST(d, "083a3ec4ca7f7411");
}

TEST(DrcGolden, RmsPreBoostingAtEveryRate) {
    tavrotest::Digest d;
    for (int code = 0; code < 7; ++code) {
        DynamicRangeControlParameter p;
        initDynamicRangeControlParameter(&p, code, 1024, 32767);
        // These must follow the set-up call, which loads its own step coefficients and a window of
        // 32.
        p.drcRiseCoef = kRates[code].rise;
        p.drcFallCoef = kRates[code].fall;
        p.rmsWindowLength = kRates[code].window;
        std::vector<int16_t> v = recording(10 + code, 72000);
        const int n = kRates[code].frame;
        // Frames run in order because the gain, delay line and history in p carry over. Only whole
        // frames are processed: 144000 values hold 140 frames of 1024, and the last 640 enter the
        // digest as recorded.
        for (size_t at = 0; at + n <= v.size(); at += n) {
            RMSPowBasedRecPreBoosting(v.data() + at, n, 0, &p);
        }
        d.add(v.data(), v.size());
        addRecord(d, p);
    }
    EXPECT_DIGEST(d, "7f5cfdd4e0d4c07b");
}

TEST(DrcGolden, FixGainAndPeakPaths) {
    tavrotest::Digest d;
    // Codes 1 to 4 share one row of settings, so code 1 stands for all four.
    for (int code : {0, 1, 6}) {
        DynamicRangeControlParameter fix, peak;
        initDynamicRangeControlParameter(&fix, code, 1024, 32767);
        initDynamicRangeControlParameter(&peak, code, 1024, 32767);
        fix.drcRiseCoef = peak.drcRiseCoef = kRates[code].rise;
        fix.drcFallCoef = peak.drcFallCoef = kRates[code].fall;
        // Both stages work in place, so each gets its own copy of the same input, as each has its
        // own record.
        std::vector<int16_t> a = recording(20 + code, 72000), b = a;
        const int n = kRates[code].frame;
        for (size_t at = 0; at + n <= a.size(); at += n) {
            RMSPowBasedRecPreBoostingFixGain(a.data() + at, n, 0, &fix);
            PeakValBasedRecPreBoosting(b.data() + at, n, 0, &peak);
        }
        d.add(a.data(), a.size());
        d.add(b.data(), b.size());
        addRecord(d, fix);
        addRecord(d, peak);
    }
    EXPECT_DIGEST(d, "56369db9e95788d8");
}

TEST(DrcGolden, SimplifiedAndCompressor) {
    tavrotest::Digest d;
    const struct { int16_t rise, fall; } simpleCoefs[] = {{2731, 683}, {2972, 743}, {8192, 2048}, {16384, 4096}};
    for (int row = 0; row < 4; ++row) {
        for (const auto &c : simpleCoefs) {
            // The seed depends on the row only, so the four coefficient pairs of a row hear the
            // same recording.
            std::vector<int16_t> v = recording(30 + row, 24000);
            // The gain sits in the upper 16 bits, so 32767 means a starting gain of 0 and the
            // stage has to rise from silence.
            int32_t G = 32767;
            for (size_t at = 0; at + 1024 <= v.size(); at += 1024) {
                SimplifiedPeakValDRC(v.data() + at, 1024, 32767, row, c.rise, c.fall, &G);
            }
            d.add(v.data(), v.size());
            d.add(G);
        }
    }
    // A reduction of 0, 32767 or below zero selects limiting; the other values scale the
    // overshoot, 16384 by one half.
    const struct { int16_t gain; int threshold; int16_t reduction; } comps[] = {
        {32767, -20, 16384}, {32767, -6, 9830}, {16384, -30, 0}, {32767, -90, 32767},
        {20000, -12, -5}, {32767, 0, 30000},
    };
    for (const auto &c : comps) {
        std::vector<int16_t> v = recording(40, 24000);
        // This is 32767 * 65536, unity gain in the upper half, so the compressor starts fully
        // open.
        int32_t G = 2147418112;
        for (size_t at = 0; at + 1024 <= v.size(); at += 1024) {
            PeakValCompressor(v.data() + at, 1024, c.gain, c.threshold, c.reduction, 6, 176, &G);
        }
        d.add(v.data(), v.size());
        d.add(G);
    }
    EXPECT_DIGEST(d, "337454eb88668f39");
}

// The same recording after a new set-up gives the same output.
TEST(DrcGolden, DeterministicAfterReinitialisation) {
    // The record is declared outside the loop so that the second set-up has to clear the gain,
    // delay line and history left by the first run.
    DynamicRangeControlParameter p;
    std::vector<int16_t> first;
    for (int run = 0; run < 2; ++run) {
        initDynamicRangeControlParameter(&p, 1, 1024, 32767);
        p.drcRiseCoef = 12;
        p.drcFallCoef = 8;
        std::vector<int16_t> v = recording(5, 30000);
        for (size_t at = 0; at + 1024 <= v.size(); at += 1024) {
            RMSPowBasedRecPreBoosting(v.data() + at, 1024, 0, &p);
        }
        if (run == 0) {
            first = v;
        } else {
            EXPECT_EQ(v, first);
        }
    }
}

}  // namespace
