// Runs a scene through one of this library's chains in 10 ms host blocks, as
// a host does, and prints its real-time factor. The instruction-set path is
// the one TAVROREC_SIMD asks for (else the best the processor has).
// CONFIG: standard | standard-fir512 | interview | low-volume
#include <cstring>

#include "../chain_setup.h"
#include "common/simd_level.h"
#include "peer_driver.h"

int main(int argc, char **argv) {
    using namespace tavrorec_bench;
    const peer_bench::Args a =
        peer_bench::parseArgs(argc, argv, "standard | standard-fir512 | interview | low-volume");
    ChainKind kind = kStandard;
    int16_t firTaps = 0;
    if (std::strcmp(a.config, "standard-fir512") == 0) {
        firTaps = 512;
    } else if (std::strcmp(a.config, "interview") == 0) {
        kind = kInterview;
    } else if (std::strcmp(a.config, "low-volume") == 0) {
        kind = kLowVolume;
    } else if (std::strcmp(a.config, "standard") != 0) {
        std::fprintf(stderr, "unknown configuration %s\n", a.config);
        return 2;
    }
    int16_t code = -1;
    static const int kRates[7] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};
    for (int16_t i = 0; i < 7; ++i)
        if (kRates[i] == a.rate) code = i;
    if (code < 0) {
        std::fprintf(stderr, "unsupported rate %d\n", a.rate);
        return 2;
    }
    std::vector<int16_t> x = peer_bench::readRaw(a.scene);
    const int block = a.rate / 100;
    const size_t values = static_cast<size_t>(block) * a.channels;
    const size_t blocks = x.size() / values;
    setUpChain(firTaps, 2);
    const double t0 = peer_bench::cpuSeconds();
    for (size_t b = 0; b < blocks; ++b)
        runChainBlock(kind, code, x.data() + b * values, block, static_cast<int16_t>(a.channels));
    const double cpu = peer_bench::cpuSeconds() - t0;
    TavroRecClose();
    std::fprintf(stderr, "level %s\n", tavro::simd::levelName(tavro::simd::level()));
    peer_bench::report(static_cast<double>(blocks * block) / a.rate, cpu, x);
    return 0;
}
