// Golden digest of the vectorised transform: fixed deterministic signals
// through the forward and inverse transforms at every order. The same
// digest holds on x86-64 and on ARM.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/digest.h"
#include "tavrorec_fft_neon.h"

namespace {

TEST(NeonFftGolden, ForwardAndInverseAtEveryOrder) {
    tavrotest::Digest digest;
    for (int order = 5; order <= 9; ++order) {
        const int n = 1 << order;
        Orvanta_FFT_NEON_Init(order);
        tavrotest::Rng rng(2026u + order);
        std::vector<int32_t> re(n), im(n);
        for (int frame = 0; frame < 4; ++frame) {
            for (int i = 0; i < n; ++i) {
                // 16-bit noise, a chirp-like ramp and the odd full-scale value.
                re[i] = rng.sample();
                im[i] = frame == 0 ? 0 : ((i * i * (frame + 3)) % 65536) - 32768;
            }
            if (frame == 3) re[n / 3] = -32768;
            Orvanta_FFT_NEON(re.data(), im.data());
            digest.add(re.data(), re.size());
            digest.add(im.data(), im.size());
            // Scale back into range and take the inverse.
            for (int i = 0; i < n; ++i) {
                re[i] >>= order;
                im[i] >>= order;
            }
            Orvanta_IFFT_NEON(re.data(), im.data());
            digest.add(re.data(), re.size());
            digest.add(im.data(), im.size());
        }
    }
    EXPECT_DIGEST(digest, "bcf68bb9f2c40ada");
}

}  // namespace
