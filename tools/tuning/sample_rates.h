// The sampling rates of the chain as the tool and the Python package name
// them: rate codes of rates in Hz and the list of supported rates, from the
// library's one rate-code table. Tuning files key their rows and sets by
// rate in Hz.
#ifndef TAVROREC_TOOL_SAMPLE_RATES_H
#define TAVROREC_TOOL_SAMPLE_RATES_H

#include <string>
#include <vector>

namespace tavrorec_tool {

// The seven sampling rates of the chain in Hz, in the order of their codes.
std::vector<int> supportedRates();

// Rate code 0..6 of a supported rate, or -1.
int rateCode(int rateHz);

// "48000, 44100, 32000, 24000, 22050, 16000, 8000 Hz"
std::string supportedRatesText();

}  // namespace tavrorec_tool

#endif
