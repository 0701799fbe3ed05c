// Calls the exported stage functions in any order with random scalar
// arguments and correctly sized buffers. Any crash, out-of-bounds access or
// undefined behaviour the sanitizers see is a finding.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "stage_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tavrofuzz::Input in(data, size);
    tavrofuzz::resetStages();
    for (int step = 0; step < 64 && !in.done(); ++step) tavrofuzz::callOneStage(in);
    tavrofuzz::finishStages();
    return 0;
}
