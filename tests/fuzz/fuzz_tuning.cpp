// Feeds any text to the tuning-file checker of the tool and the Python
// package. Text is accepted or refused with a ToolError; any other
// exception, a crash, undefined behaviour or memory beyond the fuzzer's
// limit is a finding. An accepted tuning must write a text that reads back
// without error as the same text, and its set-up arguments are built or
// refused with a ToolError at every rate.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sample_rates.h"
#include "tool_error.h"
#include "tuning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tavrorec_tool;
    Tuning t;
    try {
        t = parseTuning(std::string(reinterpret_cast<const char *>(data), size), "fuzz.json");
    } catch (const ToolError &) {
        return 0;
    }
    const std::string written = tuningText(t);
    if (tuningText(parseTuning(written, "")) != written) __builtin_trap();
    for (int rate : supportedRates()) {
        try {
            buildSetupArgs(t, rate);
        } catch (const ToolError &) {
        }
    }
    return 0;
}
