// The AVX2 whole transform's last-pass twiddles (windfft/x86/wind_fft_x86.h),
// laid out from the exported table once at load. Baseline code: the
// AVX2 file's own static initialisers would run on every processor.
#include <climits>
#include <cstdint>

#include "windfft/x86/wind_fft_x86.h"
#include "tavrorec_fft_neon.h"

namespace tavro {
namespace neonfft {

LastPassTwiddles::LastPassTwiddles() : w{}, pad{}, ready(false) {
    for (int g = 0; g < 256; ++g)
        if (neonTwiddle[g][0] == INT32_MIN || neonTwiddle[g][1] == INT32_MIN) return;
    for (int b = 0; b < 8; ++b)
        for (int l = 0; l < 8; ++l) {
            const int g = 8 * kRev3[l] + kRev3[b];
            const int entry[7] = {g, 2 * g, 2 * g + 1, 4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3};
            for (int t = 0; t < 7; ++t) {
                w[b][t][l] = neonTwiddle[entry[t]][0];
                w[b][t][8 + l] = neonTwiddle[entry[t]][1];
            }
        }
    ready = true;
}

const LastPassTwiddles kLastPassTwiddles;

}  // namespace neonfft
}  // namespace tavro
