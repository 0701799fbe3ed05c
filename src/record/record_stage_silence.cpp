// Digital-silence test of the record stage.
#include "tavrorec_record_stage.h"

extern "C" {

TAVROREC_EXPORT int32_t Is_All_Zero(const int16_t *x, int n) {
    for (int i = 0; i < n; ++i) {
        if (x[i] != 0) return 0;
    }
    return 1;
}

}  // extern "C"
