// Soak: runs long recordings through each chain with random reconfiguration
// between blocks (rates, channel modes, block lengths, bypass, switches,
// noise-suppression level, chain changes, occasional re-initialisation) and
// checks that no per-block call allocates and that resident memory stays
// flat. Exits non-zero on the first failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/counting_allocator.h"
#include "common/digest.h"
#include "tavrorec_chain.h"
#include "tavrorec_mbc.h"

namespace {

// Returns the second field of statm, the resident page count, converted at 4 KiB a page, or -1
// when the file cannot be opened or parsed. The caller also uses a negative value to mean that no
// baseline has been taken yet.
long residentKiB() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long pages = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * 4 : -1;
}

// Eight rows of 512 coefficients for each channel, and six blocks of eight 5-word sets (8 * 5 =
// 40).
int16_t firL[8 * 512], firR[8 * 512];
int32_t iir[6][40];

void setUp(tavrotest::Rng &r) {
    for (int16_t &v : firL) v = static_cast<int16_t>(r.range(-300, 300));
    for (int16_t &v : firR) v = static_cast<int16_t>(r.range(-300, 300));
    // Runs after the random fill, so that each row starts with one dominant tap of 16000 against
    // the ±300 noise.
    for (int k = 0; k < 8; ++k) { firL[k * 512] = 16000; firR[k * 512] = 16000; }
    // The first three words sum to zero, since 2 * 1063849116 = 2127698232.
    const int32_t hp[5] = {1063849116, -2127698232, 1063849116, 2127607086, -1054047555};
    for (auto &sec : iir)
        for (int k = 0; k < 8; ++k)
            for (int w = 0; w < 5; ++w) sec[5 * k + w] = hp[w];
    // Overwrites the last three words of the last set (35 to 39) in the sixth block, so it has to
    // come after the loop that fills all the sets.
    iir[5][37] = r.range(-1, 1);
    iir[5][38] = r.range(-10, 8);
    iir[5][39] = r.range(0, 5);
    const int16_t taps = static_cast<int16_t>(r.range(1, 512));
    TavroRecInit(1, taps, firL, 1, taps, firR, 1, iir[0], 1, iir[1], 1, iir[2], 1, iir[3], 1, iir[4], 1, iir[5]);
}

}  // namespace

int main(int argc, char **argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    // The amount of audio is counted at 48 kHz whatever rate code is active: 60 minutes make
    // 172,800,000 samples per channel for each chain.
    const long pairsPerChain = static_cast<long>(minutes * 60.0 * 48000.0);
    std::vector<int16_t> in(32768), out(32768);
    // The fixed seed makes the sequence of configurations repeat from run to run.
    tavrotest::Rng r(20261222u);
    const char *names[3] = {"standard", "interview", "low volume"};
    using Entry = int32_t (*)(int, int, int, int, int16_t, int16_t, int, int);
    const Entry entries[3] = {TavroRecExe, TavroRecExeForInterview, TavroRecExeLowVolume};

    setUp(r);
    long baseline = -1;
    int failures = 0;
    for (int chain = 0; chain < 3; ++chain) {
        long done = 0, blocks = 0;
        int code = 0, mode = 2;
        uint32_t phase = 0;
        while (done < pairsPerChain) {
            // Every few seconds of audio, a new configuration.
            if (blocks % 400 == 0) {
                code = r.range(0, 6);
                mode = r.range(1, 2);
                TavroRecWindNoiseReductionConfig(r.range(0, 1));
                TavroRecMicCalibrationConfig(r.range(0, 1));
                setNSLevel(&mbcParam, r.range(0, 5));
                // The coefficient tables are rewritten only between TavroRecClose and the
                // TavroRecInit inside setUp.
                if (r.range(0, 50) == 0) { TavroRecClose(); setUp(r); }
            }
            const int samples = r.range(1, 2000);
            const int values = samples * mode;
            for (int i = 0; i < values; ++i) {
                // The sum wraps at 32 bits and its upper half becomes the sample. The divisor
                // steps from 1 to 8 every 50 blocks; at 1 the full 16-bit range appears, at 8 the
                // peak is 8191.
                phase += 2654435761u;
                in[static_cast<size_t>(i)] = static_cast<int16_t>((phase >> 16) / ((blocks / 50) % 8 + 1));
            }
            // Now and then a block goes through a randomly picked chain without any
            // re-initialisation, so that switching in mid-stream is exercised.
            const int chainNow = r.range(0, 30) == 0 ? r.range(0, 2) : chain;
            const int processOn = r.range(0, 100) == 0 ? 0 : 1;
            // Opened once the input is filled; both the configuration and the processing call fall
            // inside the count.
            tavrotest::CountingScope counting;
            // The output is either the input buffer itself or a separate one, chosen at random for
            // each block, so in-place processing is covered too.
            TavroRecConfigAll(static_cast<int16_t>(code), static_cast<int16_t>(2 * samples), in.data(),
                              r.range(0, 1) ? in.data() : out.data(), static_cast<int16_t>(mode));
            entries[chainNow](processOn, 0, 0, 0, 0, 0, 0, 0);
            if (counting.count() != 0) {
                std::fprintf(stderr, "soak: %ld allocation(s) in a block call (%s chain)\n", counting.count(), names[chainNow]);
                ++failures;
            }
            done += samples;
            ++blocks;
            // Memory after the first reconfigurations is the reference.
            if (chain == 0 && blocks == 1000) baseline = residentKiB();
        }
        const long rss = residentKiB();
        // Applies when the first chain ended before its 1000th block or the earlier reading
        // failed.
        if (baseline < 0) baseline = rss;
        std::printf("soak: %s chain, %.1f min of audio in %ld blocks, resident %ld KiB\n", names[chain],
                    static_cast<double>(done) / 48000.0 / 60.0, blocks, rss);
        // The baseline is never moved, so growth adds up across the chains; 1024 KiB of slack is
        // allowed in total.
        if (rss > baseline + 1024) {
            std::fprintf(stderr, "soak: resident memory grew from %ld to %ld KiB\n", baseline, rss);
            ++failures;
        }
    }
    TavroRecClose();
    std::printf("soak: %s\n", failures == 0 ? "passed" : "FAILED");
    // Failures are counted and the run goes on, so the remaining chains are still exercised before
    // the status becomes 1.
    return failures == 0 ? 0 : 1;
}
