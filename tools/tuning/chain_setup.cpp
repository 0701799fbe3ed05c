#include "chain_setup.h"

#include "tavrorec_chain.h"

namespace tavrorec_tool {

int setUpChain(const SetupArgs &a, int16_t code, int blockPairs, int16_t *in, int16_t *out, int channels,
               bool calibration, bool wind) {
    TavroRecInit(a.firOn[0], a.firTaps[0], a.firTable[0].data(),
                 a.firOn[1], a.firTaps[1], a.firTable[1].data(),
                 a.iirOn[0][0], a.iirCoef[0][0].data(), a.iirOn[0][1], a.iirCoef[0][1].data(),
                 a.iirOn[1][0], a.iirCoef[1][0].data(), a.iirOn[1][1], a.iirCoef[1][1].data(),
                 a.iirOn[2][0], a.iirCoef[2][0].data(), a.iirOn[2][1], a.iirCoef[2][1].data());
    TavroRecConfigAll(code, static_cast<int16_t>(2 * blockPairs), in, out, static_cast<int16_t>(channels));
    TavroRecMicCalibrationConfig(calibration ? 1 : 0);
    TavroRecWindNoiseReductionConfig(wind ? 1 : 0);
    return TavroRecSamplingRateConfig(code);
}

}  // namespace tavrorec_tool
