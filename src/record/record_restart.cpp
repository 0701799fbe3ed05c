// Restart of the record stage's look-ahead and filters.
#include "record/record_restart.h"

#include <cstring>

#include "tavrorec_record_stage.h"

namespace tavro {
namespace record {

void restartLookAheadAndFilters() {
    std::memset(para1.delayLine, 0, sizeof para1.delayLine);
    BiquadBlock *const filters[2] = {&iir32str, &iir32micCal};
    for (BiquadBlock *b : filters) {
        std::memset(b->state[1], 0, sizeof b->state[1]);
        std::memset(b->state[2], 0, sizeof b->state[2]);
    }
}

}  // namespace record
}  // namespace tavro
