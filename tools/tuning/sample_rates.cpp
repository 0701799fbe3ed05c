/*
 * Presents the library's rate-code table as a vector, a lookup and a text, so that error messages
 * and table offsets elsewhere follow the same code order.
 */
#include "sample_rates.h"

#include "common/sampling_rate.h"

namespace tavrorec_tool {

std::vector<int> supportedRates() { return std::vector<int>(tavro::kRateOfCode, tavro::kRateOfCode + tavro::kRateCodeCount); }

int rateCode(int rateHz) { return tavro::rateCodeOfHz(rateHz); }

std::string supportedRatesText() {
    std::string s;
    for (int c = 0; c < tavro::kRateCodeCount; ++c) {
        if (c) s += ", ";
        s += std::to_string(tavro::kRateOfCode[c]);
    }
    return s + " Hz";
}

}  // namespace tavrorec_tool
