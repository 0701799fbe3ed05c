// What every driver of the peer benchmark shares: the scene as a raw file of
// 16-bit samples (interleaved when stereo), CPU time of the processing loop
// alone, and the one line of output the benchmark script reads.
#ifndef TAVROREC_BENCH_PEER_DRIVER_H
#define TAVROREC_BENCH_PEER_DRIVER_H

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace peer_bench {

inline std::vector<int16_t> readRaw(const char *path) {
    std::vector<int16_t> v;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(2);
    }
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof buf[0], 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

// CPU seconds used by this process so far.
inline double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Arguments every driver takes: CONFIG SCENE.raw RATE CHANNELS.
struct Args {
    const char *config, *scene;
    int rate, channels;
};

inline Args parseArgs(int argc, char **argv, const char *configs) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s CONFIG SCENE.raw RATE CHANNELS   (CONFIG: %s)\n", argv[0], configs);
        std::exit(2);
    }
    Args a{argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4])};
    if (a.rate <= 0 || (a.channels != 1 && a.channels != 2)) {
        std::fprintf(stderr, "bad rate or channel count\n");
        std::exit(2);
    }
    return a;
}

// For a driver with one configuration: exits unless it is the one asked for.
inline void requireConfig(const Args &a, const char *only) {
    if (std::strcmp(a.config, only) != 0) {
        std::fprintf(stderr, "unknown configuration %s\n", a.config);
        std::exit(2);
    }
}

// Prints "rtf R seconds S checksum C": the real-time factor (audio seconds
// per CPU second of the processing loop), and a checksum of the output so
// the work cannot be optimised away and runs can be compared.
inline void report(double audioSeconds, double cpu, const std::vector<int16_t> &out) {
    uint32_t sum = 0;
    for (int16_t x : out) sum = sum * 31u + static_cast<uint16_t>(x);
    std::printf("rtf %.2f seconds %.4f checksum %08x\n", audioSeconds / cpu, cpu, sum);
}

}  // namespace peer_bench

#endif
