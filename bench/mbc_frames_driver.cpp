// Instruction-count driver of the compressor: runs MBCExe at level 2 over
// the given number of 512-pair stereo frames at 48 kHz (speech-like bursts
// over a quiet floor, so the suppression acts on some bins) and prints a
// checksum. Counting two lengths under an instruction counter and taking
// the difference divided by the extra frames gives the cost per frame
// without start-up. Plain C++ and the exported API only, so it builds for
// ARM without the benchmark library:
//   arm-linux-gnueabihf-g++ -O2 -march=armv7-a -mfpu=neon -mfloat-abi=hard \
//     -Iinclude bench/mbc_frames_driver.cpp build/armv7/libtavrorec_static.a
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tavrorec_mbc.h"

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    constexpr int kPairs = 512;
    static int16_t buf[2 * kPairs];
    MBCInit(&mbcParam, 48000, 2);
    setNSLevel(&mbcParam, 2);
    uint32_t s = 2468u, sum = 0;
    for (int f = 0; f < frames; ++f) {
        const int amp = f % 4 == 0 ? 3 : 200 + (f % 16) * 1500;
        for (int i = 0; i < 2 * kPairs; ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // Uniform in -amp..amp by a multiply (no division: the driver's own
            // cost per frame stays small next to the compressor's).
            const uint32_t span = static_cast<uint32_t>(2 * amp + 1);
            buf[i] = static_cast<int16_t>(static_cast<int>(((s >> 16) * span) >> 16) - amp);
        }
        MBCExe(&mbcParam, kPairs, buf);
        for (int i = 0; i < 2 * kPairs; ++i) sum = sum * 31u + static_cast<uint16_t>(buf[i]);
    }
    std::printf("%d frames, checksum %08x\n", frames, static_cast<unsigned>(sum));
    return 0;
}
