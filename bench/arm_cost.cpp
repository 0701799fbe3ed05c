// Cost driver for instruction counting: runs the standard chain (48 kHz
// stereo, calibration biquads on, wind noise reduction on, noise-suppression
// level 2, optionally an FIR per microphone) over FRAMES frames of 512 pairs
// read from a raw interleaved 16-bit 48 kHz stereo scene, starting START
// seconds into it. Counting two runs that differ only in FRAMES and dividing
// the difference by the extra frames gives the cost of one frame, free of
// start-up and set-up.
// Usage: arm_cost SCENE.raw START FRAMES FIR_TAPS
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chain_setup.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SCENE.raw START FRAMES FIR_TAPS\n", argv[0]);
        return 2;
    }
    const double start = std::atof(argv[2]);
    const long frames = std::atol(argv[3]);
    const int taps = std::atoi(argv[4]);
    if (start < 0 || frames < 0 || taps < 0 || taps > 512) {
        std::fprintf(stderr, "bad START, FRAMES or FIR_TAPS\n");
        return 2;
    }
    constexpr int kPairs = 512;
    std::vector<int16_t> x(static_cast<size_t>(frames) * 2 * kPairs);
    FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr || std::fseek(f, static_cast<long>(start * 48000) * 4, SEEK_SET) != 0 ||
        std::fread(x.data(), sizeof x[0], x.size(), f) != x.size()) {
        std::fprintf(stderr, "cannot read %ld frames at %.2f s from %s\n", frames, start, argv[1]);
        return 1;
    }
    std::fclose(f);
    tavrorec_bench::setUpChain(static_cast<int16_t>(taps), 2);
    uint32_t sum = 0;
    for (long i = 0; i < frames; ++i) {
        int16_t *p = x.data() + static_cast<size_t>(i) * 2 * kPairs;
        tavrorec_bench::runChainBlock(tavrorec_bench::kStandard, 0, p, kPairs, 2);
        for (int k = 0; k < 2 * kPairs; ++k) sum = sum * 31u + static_cast<uint16_t>(p[k]);
    }
    TavroRecClose();
    std::printf("checksum %08x\n", sum);
    return 0;
}
