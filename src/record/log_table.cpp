// The Q15 mantissa logarithm table of getLog10, computed from its formula
// when the library is compiled: entry i = round(32768 log2(1 + i/128)) - 32768.
#include "common/fixed_point.h"
#include "record/drc_const_math.h"
#include "tavrorec_record.h"

namespace {

constexpr int16_t logEntry(int i) {
    return static_cast<int16_t>(
        tavro::qConst(tavro::record::constLog2(1.0 + i / 128.0), 15) - tavro::kQ15One);
}

}  // namespace

#define TAVRO_LOG8(b)                                                                   \
    logEntry(b), logEntry(b + 1), logEntry(b + 2), logEntry(b + 3), logEntry(b + 4),    \
        logEntry(b + 5), logEntry(b + 6), logEntry(b + 7)
#define TAVRO_LOG32(b) TAVRO_LOG8(b), TAVRO_LOG8(b + 8), TAVRO_LOG8(b + 16), TAVRO_LOG8(b + 24)

extern "C" {
TAVROREC_EXPORT extern constexpr int16_t gsLogTab[128] = {TAVRO_LOG32(0), TAVRO_LOG32(32),
                                                   TAVRO_LOG32(64), TAVRO_LOG32(96)};
}

#undef TAVRO_LOG32
#undef TAVRO_LOG8
