// The headers included under the package's folder, as many hosts write
// them, beside main.cpp's includes by name: both forms name the same
// headers. Sets and clears the library's log function through them.
#include <tavrorec/tavrorec_chain.h>
#include <tavrorec/tavrorec_log.h>

namespace {
void ignoreLine(void *, const char *) {}
}  // namespace

int folderHeadersWork() {
    TavroRecSetLogFunction(ignoreLine, nullptr);
    TavroRecSetLogFunction(nullptr, nullptr);
    return TAVROREC_CHAIN_PROC_FRAME == 512 ? 0 : 1;
}
