#include "sample_rates.h"

namespace tavrorec_tool {

const int kSupportedRates[7] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};

int rateCode(int rateHz) {
    for (int c = 0; c < 7; ++c)
        if (kSupportedRates[c] == rateHz) return c;
    return -1;
}

std::string supportedRatesText() {
    std::string s;
    for (int c = 0; c < 7; ++c) {
        if (c) s += ", ";
        s += std::to_string(kSupportedRates[c]);
    }
    return s + " Hz";
}

}  // namespace tavrorec_tool
