// Restart of the compressor's delay line.
#include "mbc/mbc_restart.h"

#include <cstring>

namespace tavro {
namespace mbc {

void restartDelay(MbcParam *state) {
    std::memset(state->inFrame, 0, sizeof state->inFrame);
    std::memset(state->outFrame, 0, sizeof state->outFrame);
    state->fillCount = 0;
    for (MbcChannel &ch : state->channel) {
        std::memset(ch.inHistory, 0, sizeof ch.inHistory);
        std::memset(ch.olaTail, 0, sizeof ch.olaTail);
    }
}

}  // namespace mbc
}  // namespace tavro
