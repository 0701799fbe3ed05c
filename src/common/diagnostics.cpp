// The library's diagnostic lines and the host's log function.
#include "common/diagnostics.h"

#include <cstdio>

#include "tavrorec_log.h"

namespace {

TavroRecLogFunction gLog = nullptr;
void *gLogContext = nullptr;

}  // namespace

namespace tavro {

void diagnostic(const char *line) {
    if (gLog != nullptr) {
        gLog(gLogContext, line);
        return;
    }
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

}  // namespace tavro

extern "C" {

TAVROREC_EXPORT void TavroRecSetLogFunction(TavroRecLogFunction fn, void *context) {
    gLog = fn;
    gLogContext = fn != nullptr ? context : nullptr;
}

}  // extern "C"
