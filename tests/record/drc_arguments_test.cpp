// Every gain stage and measurement with arbitrary scalar arguments and
// record contents (correctly sized buffers): no out-of-bounds access, no
// undefined arithmetic (the sanitizer build checks both), results 0, and
// nothing beyond the processed values touched.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/digest.h"
#include "tavrorec_record.h"

namespace {

constexpr int kGuard = 16;  // values past the largest frame, never touched

// Keeps the low 16 bits of a draw, so the whole range including -32768 can occur.
int16_t anyInt16(tavrotest::Rng &rng) { return static_cast<int16_t>(rng.next()); }

// Mixes small and negative counts, counts on both sides of 8192 and arbitrary 32-bit values with
// ordinary frame sizes, so that both the rejecting and the processing paths are reached.
int anyCount(tavrotest::Rng &rng) {
    switch (rng.range(0, 5)) {
        case 0: return rng.range(-20, 20);
        case 1: return rng.range(8180, 8200);
        case 2: return static_cast<int32_t>(rng.next());
        default: return rng.range(2, 8192);
    }
}

// The record is first set up normally, then its fields are overwritten with values that set-up
// need not produce, such as a history index far outside the ring. Only every 97th delay value is
// drawn; the others stay as they were.
void randomRecord(tavrotest::Rng &rng, DynamicRangeControlParameter *p) {
    initDynamicRangeControlParameter(p, rng.range(-3, 9), anyInt16(rng), anyInt16(rng));
    p->gainState = static_cast<int32_t>(rng.next());
    p->drcRiseCoef = anyInt16(rng);
    p->drcFallCoef = anyInt16(rng);
    p->historyIndex = anyInt16(rng);
    p->longTermLevel = anyInt16(rng);
    p->rmsWindowLength = anyInt16(rng);
    for (int i = 0; i < TAVROREC_DRC_HISTORY; ++i) p->levelHistory[i] = anyInt16(rng);
    for (int i = 0; i < TAVROREC_DRC_MAX_FRAME; i += 97) p->delayLine[i] = anyInt16(rng);
}

TEST(DrcArguments, ArbitraryScalarsAndRecords) {
    // The fixed seed makes a failing iteration number reproducible.
    tavrotest::Rng rng(2024);
    std::vector<int16_t> buf(TAVROREC_DRC_MAX_FRAME + kGuard);
    std::vector<int16_t> delay(TAVROREC_DRC_MAX_FRAME + kGuard);
    std::vector<int16_t> curve(92);
    DynamicRangeControlParameter rec;
    for (int iter = 0; iter < 1500; ++iter) {
        const int count = anyCount(rng);
        // Restates the rule the stages must follow: counts below 2 or above the largest frame
        // process nothing, and odd counts drop the last value. A count of 481 gives 480, so value
        // 480 must stay as it was.
        const int used = (count < 2 || count > TAVROREC_DRC_MAX_FRAME) ? 0 : (count & ~1);
        const int kind = rng.range(0, 3);
        for (auto &v : buf) {
            switch (kind) {
                case 0: v = anyInt16(rng); break;
                case 1: v = static_cast<int16_t>(rng.range(-3, 3)); break;
                // The negation of -32768 does not fit in 16 bits, which makes it the hard case for
                // peak detection.
                case 2: v = -32768; break;
                default: v = 0; break;
            }
        }
        for (auto &v : curve) v = anyInt16(rng);
        const std::vector<int16_t> before = buf;
        int32_t G = static_cast<int32_t>(rng.next());
        const int32_t G0 = G;
        randomRecord(rng, &rec);
        DynamicRangeControlParameter recBefore;
        // Copying bytes rather than assigning also carries over any padding, which the memcmp
        // below compares.
        std::memcpy(&recBefore, &rec, sizeof rec);
        int rc = 0;
        switch (iter % 8) {
            case 0:
                rc = RMSPowerBasedDynamicRangeControl(buf.data(), delay.data(), count, anyInt16(rng),
                                                      curve.data(), anyInt16(rng), anyInt16(rng), &G);
                break;
            case 1: rc = RMSPowBasedRecPreBoosting(buf.data(), count, rng.range(-5, 5), &rec); break;
            case 2: rc = RMSPowBasedRecPreBoostingFixGain(buf.data(), count, 0, &rec); break;
            case 3:
                // This stage is run without a delay buffer, so it has to accept a null pointer
                // there.
                rc = PeakValBasedDynamicRangeControl(buf.data(), nullptr, count, anyInt16(rng),
                                                     curve.data(), anyInt16(rng), anyInt16(rng), &G);
                break;
            case 4: rc = PeakValBasedRecPreBoosting(buf.data(), count, 0, &rec); break;
            case 5:
                rc = SimplifiedPeakValDRC(buf.data(), count, anyInt16(rng), rng.range(-2, 5),
                                          anyInt16(rng), anyInt16(rng), &G);
                break;
            case 6: {
                // Mixes thresholds from a small range around zero with arbitrary 32-bit ones.
                const int threshold = rng.range(0, 1) ? rng.range(-100, 10) : static_cast<int32_t>(rng.next());
                rc = PeakValCompressor(buf.data(), count, anyInt16(rng), threshold, anyInt16(rng),
                                       anyInt16(rng), anyInt16(rng), &G);
                break;
            }
            default: {
                int16_t ip, frac;
                // The measurements get a length that fits the buffer, or a tiny one that may be
                // zero or negative.
                const int n = used ? used : rng.range(-3, 3);
                const int32_t l = getRMSPowerFpOp(buf.data(), n, &ip, &frac);
                ASSERT_LE(l, 0);
                // The level has 16 fraction bits, and its integer part is cut towards zero:
                // -98304, which is -1.5, must give -1, where a right shift would give -2.
                ASSERT_EQ(ip, static_cast<int16_t>(l / 65536));
                const int32_t x = static_cast<int32_t>(rng.next());
                getLog10(x, &ip, &frac);
                ASSERT_GE(frac, 0);
                // A buffer full of -32768 has magnitude 32768, so the peak has to be capped at
                // 32767.
                ASSERT_LE(detectPeakVal(buf.data(), n), 32767);
                ASSERT_GE(detectPeakVal(buf.data(), n), 0);
                break;
            }
        }
        ASSERT_EQ(rc, 0);
        // Starting at used covers the odd last value, the rest of the frame and the guard values;
        // for a rejected count it covers the whole buffer.
        for (size_t i = static_cast<size_t>(used); i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], before[i]) << "iteration " << iter << " count " << count << " value " << i;
        }
        // A rejected count must leave no trace in the gain or the record either, not even a moved
        // history index.
        if (used == 0) {
            ASSERT_EQ(buf, before) << iter;
            ASSERT_EQ(G, G0) << iter;
            ASSERT_EQ(std::memcmp(&rec, &recBefore, sizeof rec), 0) << iter;
        }
        // The delay buffer starts at zero and the test never fills it, so a nonzero value here can
        // only come from a stage writing past the largest frame.
        for (int i = TAVROREC_DRC_MAX_FRAME; i < TAVROREC_DRC_MAX_FRAME + kGuard; ++i) {
            ASSERT_EQ(delay[i], 0);
        }
        // Only the two boosts at cases 1 and 4 are held to this, and only when they processed
        // something; a rejected count leaves the random index in place.
        const bool checked = used > 0 && (iter % 8 == 1 || iter % 8 == 4);
        if (checked) {
            // the long-term checks bring any index back into the ring
            ASSERT_GE(rec.historyIndex, 0) << iter;
            ASSERT_LT(rec.historyIndex, TAVROREC_DRC_HISTORY) << iter;
        }
    }
}

}  // namespace
