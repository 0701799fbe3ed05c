// A stereo hop whose channels carry the same samples and state (a mono
// signal fed to both, as the chain does) is computed once for both: the
// output and the whole state block must be the bytes of the two-channel
// steps, at every level, through stretches where the channels part and
// meet again, and each channel must be what the compressor gives the signal
// in mono.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/simd_levels.h"
#include "mbc/mbc_simd.h"
#include "mbc_signals.h"
#include "tavrorec_mbc.h"

namespace {

using tavro::simd::Level;

// The state block's bytes with its pointers into itself taken out (they
// differ between two blocks by their addresses only).
std::vector<uint8_t> stateBytes(const MbcParam &s) {
    static MbcParam copy;
    std::memcpy(&copy, &s, sizeof copy);
    copy.ioBuffer = nullptr;
    copy.fftHandle.bitRevTable = nullptr;
    const auto *p = reinterpret_cast<const uint8_t *>(&copy);
    return std::vector<uint8_t>(p, p + sizeof copy);
}

struct SharingGuard {
    ~SharingGuard() { tavro::mbc::shareMirroredHops = true; }
};

void setUp(MbcParam *st, int channels, int level) {
    std::memset(st, 0, sizeof *st);
    MBCInit(st, 48000, channels);
    setNSLevel(st, level);
    setGain(st, 3000, 2000, -6);
    setLimit(st, 5000, 3000, -10);
}

TEST(MbcMirroredHops, GiveTheTwoChannelBytesAndTheMonoResult) {
    tavrotest::LevelGuard levelGuard;
    SharingGuard sharingGuard;
    static MbcParam shared, apart, mono;
    const int frames = 2 * 48000;
    std::vector<Level> levels = tavrotest::acceleratedLevels();
    levels.insert(levels.begin(), Level::Portable);
    // Rows: the stretch (in frames) where the right channel differs from the
    // left; an empty stretch keeps them identical throughout.
    struct Row {
        int from, to;
    };
    const Row rows[] = {{0, 0}, {30000, 30001}, {20000, 50000}, {0, 700}};
    for (Level l : levels) {
        tavro::simd::setLevel(l);
        for (const Row &r : rows) {
            for (int level = 1; level <= 4; ++level) {
                SCOPED_TRACE(::testing::Message() << tavro::simd::levelName(l) << " level " << level
                                                  << " apart in [" << r.from << ", " << r.to << ")");
                const auto left = mbctest::recording(frames, 300 + level, 2500);
                auto right = left;
                const auto other = mbctest::recording(frames, 700 + level, 1300);
                for (int n = r.from; n < r.to; ++n) right[n] = other[n];
                std::vector<int16_t> bufShared = mbctest::interleave(left, right), bufApart = bufShared;
                std::vector<int16_t> bufMono = left;
                setUp(&shared, 2, level);
                setUp(&apart, 2, level);
                setUp(&mono, 1, level);
                tavrotest::Rng rng(static_cast<uint32_t>(60 + level));
                for (int pos = 0; pos < frames;) {
                    int n = rng.range(1, 1500);
                    if (n > frames - pos) n = frames - pos;
                    const size_t at = static_cast<size_t>(pos) * 2;
                    tavro::mbc::shareMirroredHops = true;
                    MBCExe(&shared, n, bufShared.data() + at);
                    tavro::mbc::shareMirroredHops = false;
                    MBCExe(&apart, n, bufApart.data() + at);
                    MBCExe(&mono, n, bufMono.data() + pos);
                    pos += n;
                    ASSERT_EQ(shared.ioBuffer - shared.inFrame, apart.ioBuffer - apart.inFrame);
                    ASSERT_TRUE(stateBytes(shared) == stateBytes(apart)) << "state differs at " << pos;
                }
                EXPECT_EQ(bufShared, bufApart);
                if (r.from == r.to) {
                    // Identical channels: each is the mono result.
                    std::vector<int16_t> monoTwice = mbctest::interleave(bufMono, bufMono);
                    EXPECT_EQ(bufShared, monoTwice);
                }
            }
        }
    }
}

}  // namespace
