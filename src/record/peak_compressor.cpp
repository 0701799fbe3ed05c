// Threshold-and-ratio peak compressor with a Q15 gain: the reduced overshoot
// of the frame peak over the threshold, in dB, read through the cut table.
#include "common/fixed_point.h"
#include "record/drc_internal.h"
#include "tavrorec_record.h"

extern "C" {

TAVROREC_EXPORT int32_t PeakValCompressor(int16_t *samples, int count, int16_t inputGain,
                                          int threshold, int16_t reduction, int16_t rise,
                                          int16_t fall, int32_t *gainState) {
    using namespace tavro;
    const int n = record::usableCount(count);
    if (n == 0) return 0;
    record::applyInputGain(samples, n, inputGain);
    int16_t q, qFrac;
    const int32_t P = getLog10(detectPeakVal(samples, n), &q, &qFrac);
    const int32_t T = record::compressorTarget(q, P, threshold, reduction);

    int32_t G = *gainState;
    for (int k = 0; k < n; k += 2) {
        G = record::gainStep(G, T, rise, fall);
        // Upper half as a Q15 gain; x * g / 32768 rounded half up, low 16 bits.
        const int16_t g = lo16(shr32(G, 16));
        samples[k] = lo16(mulShr16r(samples[k], g, 15));
        samples[k + 1] = lo16(mulShr16r(samples[k + 1], g, 15));
    }
    *gainState = G;
    return 0;
}

}  // extern "C"
