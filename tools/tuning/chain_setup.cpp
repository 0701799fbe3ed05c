/*
 * Passes a tuning's filters and switches to the chain library in a fixed order, and separately
 * lists each stage's delay from a caller's description alone, so that description must match what
 * was set up.
 */
#include "chain_setup.h"

#include "sample_rates.h"
#include "tavrorec_chain.h"

namespace tavrorec_tool {

int setUpChain(const SetupArgs &a, int16_t code, int blockPairs, int16_t *in, int16_t *out, int channels,
               bool calibration, bool wind) {
    // Sections run in the outer order, left before right within each; the last table also carries
    // the tuning words in its entries 37 to 39.
    TavroRecInit(a.firOn[0], a.firTaps[0], a.firTable[0].data(),
                 a.firOn[1], a.firTaps[1], a.firTable[1].data(),
                 a.iirOn[0][0], a.iirCoef[0][0].data(), a.iirOn[0][1], a.iirCoef[0][1].data(),
                 a.iirOn[1][0], a.iirCoef[1][0].data(), a.iirOn[1][1], a.iirCoef[1][1].data(),
                 a.iirOn[2][0], a.iirCoef[2][0].data(), a.iirOn[2][1], a.iirCoef[2][1].data());
    // The length counts two values per pair, so 480 pairs pass 960; blockPairs above 16383 would
    // not fit the 16-bit argument.
    TavroRecConfigAll(code, static_cast<int16_t>(2 * blockPairs), in, out, static_cast<int16_t>(channels));
    TavroRecMicCalibrationConfig(calibration ? 1 : 0);
    TavroRecWindNoiseReductionConfig(wind ? 1 : 0);
    return TavroRecSamplingRateConfig(code);
}

int chainLatencyParts(const ChainShape &c, int rate, LatencyPart (&parts)[kMaxLatencyParts]) {
    const int code = rateCode(rate);
    const int n = code == TAVROREC_CHAIN_CODE_8000 ? TAVROREC_CHAIN_PROC_FRAME_8K : TAVROREC_CHAIN_PROC_FRAME;
    int count = 0;
    parts[count++] = {"re-framing", n};
    if (c.lowVolume) return count;
    if (c.calibration && c.firOn && code != TAVROREC_CHAIN_CODE_8000) parts[count++] = {"calibration FIR", 16};
    if (c.standard && c.wind && code == 0) parts[count++] = {"wind noise reduction", 512};
    parts[count++] = {"record stage", n};
    // With every part present the total is 2n + 912 pairs (16 + 512 + 384 plus two frames); level
    // 0 adds no compressor delay.
    if (c.standard && c.nsLevel >= 1 && c.nsLevel <= 4) parts[count++] = {"multiband compressor", 384};
    return count;
}

}  // namespace tavrorec_tool
