// Sampling-rate codes: the small integer by which the front end, the
// calibration stage and the record stage name a rate. The code is the index
// of its rate in kRateOfCode.
#ifndef TAVROREC_SAMPLING_RATE_H
#define TAVROREC_SAMPLING_RATE_H

#include <cstdint>

namespace tavro {

constexpr int32_t kRateCodeCount = 7;
constexpr int32_t kRateOfCode[kRateCodeCount] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};

constexpr int16_t kCode48000 = 0;  // the only rate of wind noise reduction
constexpr int16_t kCode8000 = 6;   // halves the processing frame

// True for the codes 0..6.
constexpr bool validRateCode(int32_t code) { return code >= 0 && code < kRateCodeCount; }

// Code of a rate in Hz, or -1 when the rate has none.
constexpr int32_t rateCodeOfHz(int32_t hz) {
    for (int32_t code = 0; code < kRateCodeCount; ++code) {
        if (kRateOfCode[code] == hz) return code;
    }
    return -1;
}

static_assert(kRateOfCode[kCode48000] == 48000 && kRateOfCode[kCode8000] == 8000,
              "named codes");
static_assert(rateCodeOfHz(22050) == 4 && rateCodeOfHz(11025) == -1, "lookup by rate");

}  // namespace tavro

#endif
