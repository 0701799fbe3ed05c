// The sampling rates of the chain and their rate codes, shared by the tuning
// files (rows and sets are keyed by rate in Hz) and the audio files.
#ifndef TAVROREC_TOOL_SAMPLE_RATES_H
#define TAVROREC_TOOL_SAMPLE_RATES_H

#include <string>

namespace tavrorec_tool {

// The seven sampling rates of the chain, in the order of their rate codes.
extern const int kSupportedRates[7];

// Rate code 0..6 of a supported rate, or -1.
int rateCode(int rateHz);

// "48000, 44100, 32000, 24000, 22050, 16000, 8000 Hz"
std::string supportedRatesText();

}  // namespace tavrorec_tool

#endif
