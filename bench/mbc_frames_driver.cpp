// Instruction-count driver of the compressor: runs MBCExe at level 2 over
// the given number of 512-pair stereo frames at 48 kHz (sixteen different
// frames in turn: speech-like bursts over a quiet floor, so the suppression
// acts on some bins) and prints a checksum of the output. Counting two
// lengths under an instruction counter and taking the difference divided
// by the extra frames gives the cost per frame without start-up; the
// driver's own share per frame is one copy of the frame and a sum over it.
// Plain C++ and the exported API only, so it builds for ARM without the
// benchmark library:
//   arm-linux-gnueabihf-g++ -O2 -march=armv7-a -mfpu=neon -mfloat-abi=hard \
//     -Iinclude bench/mbc_frames_driver.cpp build/armv7/libtavrorec_mbc.a \
//     build/armv7/libtavrorec_fft.a build/armv7/libtavrorec_common.a
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavrorec_mbc.h"

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    constexpr int kPairs = 512;
    constexpr int kScene = 16;
    static int16_t scene[kScene][2 * kPairs];
    static int16_t buf[2 * kPairs];
    uint32_t s = 2468u;
    for (int f = 0; f < kScene; ++f) {
        const int amp = f % 4 == 0 ? 3 : 200 + f * 1500;
        const uint32_t span = static_cast<uint32_t>(2 * amp + 1);
        for (int i = 0; i < 2 * kPairs; ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            scene[f][i] = static_cast<int16_t>(static_cast<int>(((s >> 16) * span) >> 16) - amp);
        }
    }
    MBCInit(&mbcParam, 48000, 2);
    setNSLevel(&mbcParam, 2);
    uint32_t sum = 0;
    for (int f = 0; f < frames; ++f) {
        std::memcpy(buf, scene[f % kScene], sizeof buf);
        MBCExe(&mbcParam, kPairs, buf);
        for (int i = 0; i < 2 * kPairs; ++i) sum += static_cast<uint32_t>(buf[i]) * static_cast<uint32_t>(i + f);
    }
    std::printf("%d frames, checksum %08x\n", frames, static_cast<unsigned>(sum));
    return 0;
}
