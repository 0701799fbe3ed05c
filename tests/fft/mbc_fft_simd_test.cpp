// The accelerated paths of the compressor's transform give the portable
// path's bytes: every stage of the network on its own and every run of
// stages, the magnitude estimate, the exported entries and the
// real-frame wrappers with the whole state block they leave, on random
// full-range values (whose sums wrap) and on extreme values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/digest.h"
#include "common/simd_levels.h"
#include "fft/mbc_fft_simd.h"
#include "mbc/mbc_simd.h"
#if defined(__x86_64__)
#include "fft/x86/mbc_fft_x86.h"
#endif
#include "tavrorec_fft.h"
#include "tavrorec_mbc.h"

// Every kernel of the struct has its parity test in this program:
// a kernel added to the struct fails here until its test is written.
static_assert(sizeof(tavro::mbcfft::Kernels) == 6 * sizeof(void *), "a kernel without a parity test");

namespace {

using tavro::simd::Level;
using tavro::simd::setLevel;
using tavrotest::acceleratedLevels;
using tavrotest::LevelGuard;

std::vector<FftComplex32> points(tavrotest::Rng &rng, int n, bool extreme) {
    std::vector<FftComplex32> x(n);
    for (auto &p : x) {
        p.re = tavrotest::parityWord(rng, extreme);
        p.im = tavrotest::parityWord(rng, extreme);
    }
    return x;
}

bool same(const std::vector<FftComplex32> &a, const std::vector<FftComplex32> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

TEST(MbcFftSimd, EveryStageAndEveryRunOfStagesMatchesPortable) {
    LevelGuard guard;
    tavrotest::Rng rng(71u);
    for (Level l : acceleratedLevels()) {
        setLevel(l);
        const tavro::mbcfft::StagesFn stages = tavro::mbcfft::kernelsFor(l).stages;
        for (int order = 2; order <= 8; ++order) {
            for (bool conj : {false, true}) {
                for (bool extreme : {false, true}) {
                    const std::vector<FftComplex32> input = points(rng, 1 << order, extreme);
                    // Stage by stage, each from the portable result of the stages before.
                    std::vector<FftComplex32> ref = input;
                    for (int s = 0; s < order; ++s) {
                        std::vector<FftComplex32> got = ref;
                        tavro::mbcfft::stagesPortable(ref.data(), order, s, s + 1, conj);
                        stages(got.data(), order, s, s + 1, conj);
                        ASSERT_TRUE(same(got, ref)) << tavro::simd::levelName(l) << " order " << order
                                                    << " stage " << s << " conj " << conj;
                    }
                    // Stages s .. e - 1 in one call, every run (stages held
                    // together in pairs or as the last three start anywhere).
                    for (int s = 0; s < order; ++s) {
                        for (int e = s + 1; e <= order; ++e) {
                            std::vector<FftComplex32> want = input, got = input;
                            tavro::mbcfft::stagesPortable(want.data(), order, s, e, conj);
                            stages(got.data(), order, s, e, conj);
                            ASSERT_TRUE(same(got, want)) << tavro::simd::levelName(l) << " order " << order
                                                         << " stages " << s << " .. " << e - 1 << " conj " << conj;
                        }
                    }
                }
            }
        }
    }
}

// The exported hand-scheduled entries at every level against the portable
// network (forward) and the portable level (conjugate), including the
// orders they refuse and a handle with a twiddle table of its own.
TEST(MbcFftSimd, ExportedNetworksMatchAtEveryLevel) {
    LevelGuard guard;
    tavrotest::Rng rng(5u);
    static int32_t table[256];
    static int16_t ownTwiddles[256];
    for (auto &v : ownTwiddles) v = static_cast<int16_t>(rng.next());
    for (Level l : acceleratedLevels()) {
        for (int order = 2; order <= 8; ++order) {
            for (bool own : {false, true}) {
                FftHandle h{};
                fft_init(&h, order, table);
                if (own) h.twiddles = ownTwiddles;
                const std::vector<FftComplex32> input = points(rng, 1 << order, order % 2 == 0);
                std::vector<FftComplex32> fwdRef = input, conjRef = input, fwd = input, conj = input;
                setLevel(Level::Portable);
                Mevo_NRSS_gfft_dfreq_frwd_asm(&h, fwdRef.data());
                Mevo_NRSS_gfft_dtime_inv_asm(&h, conjRef.data());
                if (order >= 4 && !own) {
                    std::vector<FftComplex32> net = input;
                    gfft_dfreq_frwd(&h, net.data());
                    ASSERT_TRUE(same(net, fwdRef));
                }
                setLevel(l);
                Mevo_NRSS_gfft_dfreq_frwd_asm(&h, fwd.data());
                Mevo_NRSS_gfft_dtime_inv_asm(&h, conj.data());
                EXPECT_TRUE(same(fwd, fwdRef)) << tavro::simd::levelName(l) << " order " << order << " own " << own;
                EXPECT_TRUE(same(conj, conjRef)) << tavro::simd::levelName(l) << " order " << order << " own " << own;
            }
        }
    }
}

TEST(MbcFftSimd, MagnitudesMatchOnEveryLengthAndExtremes) {
    LevelGuard guard;
    tavrotest::Rng rng(9u);
    for (Level l : acceleratedLevels()) {
        for (int n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 129, 256}) {
            for (bool extreme : {false, true}) {
                std::vector<int32_t> re(n), im(n);
                for (int i = 0; i < n; ++i) {
                    re[i] = tavrotest::parityWord(rng, extreme);
                    im[i] = tavrotest::parityWord(rng, extreme);
                }
                std::vector<int16_t> want(n + 1, 0x5a5a), got(n + 1, 0x5a5a);
                setLevel(Level::Portable);
                fftAbs(re.data(), im.data(), want.data(), n);
                setLevel(l);
                fftAbs(re.data(), im.data(), got.data(), n);
                EXPECT_EQ(got, want) << tavro::simd::levelName(l) << " n " << n << " extreme " << extreme;
            }
        }
    }
}

// The 256-point permutations of the vector paths are fft_permute's.
TEST(MbcFftSimd, BlockBitReversalEqualsThePermutationLoop) {
    std::vector<tavro::mbcfft::Permute256Fn> paths = {tavro::mbcfft::permute256Swaps};
#if defined(__x86_64__)
    paths.push_back(tavro::mbcfft::permute256Sse2);
#endif
    tavrotest::Rng rng(17u);
    static int32_t table[256];
    FftHandle h{};
    fft_init(&h, 8, table);
    const std::vector<FftComplex32> input = points(rng, 256, false);
    std::vector<FftComplex32> want = input;
    fft_permute(&h, want.data());
    for (auto permute : paths) {
        std::vector<FftComplex32> got = input;
        permute(got.data());
        EXPECT_TRUE(same(got, want));
    }
}

// fft_SB5 then ifft_SB5 through a state block: outputs and every byte of
// the state (transform buffer, handle, bit-reversal table) as the portable
// path leaves them, whether the table is as the last call left it or not.
TEST(MbcFftSimd, RealFrameWrappersLeaveThePortableStateBlock) {
    LevelGuard guard;
    tavrotest::Rng rng(33u);
    static MbcParam want, got;
    for (Level l : acceleratedLevels()) {
        for (int order = 3; order <= 8; ++order) {
            for (bool extreme : {false, true}) {
                const int n = 1 << order;
                std::vector<int32_t> re0(n), im0(n);
                for (int i = 0; i < n; ++i) {
                    re0[i] = extreme ? tavrotest::parityWord(rng, true) : rng.range(-32768, 32767);
                    im0[i] = tavrotest::parityWord(rng, extreme);
                }
                MbcParam *states[2] = {&want, &got};
                std::vector<int32_t> re[2] = {re0, re0}, im[2] = {im0, im0}, re2[2] = {re0, re0};
                std::vector<int16_t> mag[2] = {std::vector<int16_t>(n), std::vector<int16_t>(n)};
                for (int k = 0; k < 2; ++k) {
                    std::memset(states[k], 0x3c, sizeof(MbcParam));
                    states[k]->fftOrder = order;
                    setLevel(k == 0 ? Level::Portable : l);
                    fft_SB5(states[k], order, re[k].data(), im[k].data(), mag[k].data());
                    // One table entry and the handle's order changed between
                    // the calls: the next call must set them again.
                    states[k]->bitRevTable[(37 * order) % n] ^= 0x100;
                    states[k]->fftHandle.order = 1;
                    ifft_SB5(states[k], order, re2[k].data(), im0.data());
                }
                const char *name = tavro::simd::levelName(l);
                EXPECT_EQ(re[1], re[0]) << name << " order " << order;
                EXPECT_EQ(im[1], im[0]) << name << " order " << order;
                EXPECT_EQ(mag[1], mag[0]) << name << " order " << order;
                EXPECT_EQ(re2[1], re2[0]) << name << " order " << order;
                // The handle points into its own state block: compare where it
                // points, then the bytes.
                EXPECT_EQ(got.fftHandle.bitRevTable == got.bitRevTable,
                          want.fftHandle.bitRevTable == want.bitRevTable);
                for (MbcParam *st : states) st->fftHandle.bitRevTable = nullptr;
                EXPECT_EQ(std::memcmp(&got, &want, sizeof(MbcParam)), 0) << name << " order " << order;
            }
        }
    }
}

// The real-frame transform given one array for both parts: the imaginary
// parts land last and the magnitudes are those of the array's values.
TEST(MbcFftSimd, ForwardWrapperWithOneArrayForBothParts) {
    LevelGuard guard;
    tavrotest::Rng rng(41u);
    static MbcParam want, got;
    std::vector<int32_t> frame(256);
    for (auto &v : frame) v = rng.range(-32768, 32767);
    std::vector<int32_t> wantBuf = frame;
    std::vector<int16_t> wantMag(256);
    std::memset(&want, 0, sizeof want);
    want.fftOrder = 8;
    setLevel(Level::Portable);
    fft_SB5(&want, 8, wantBuf.data(), wantBuf.data(), wantMag.data());
    for (Level l : acceleratedLevels()) {
        std::vector<int32_t> buf = frame;
        std::vector<int16_t> mag(256);
        std::memset(&got, 0, sizeof got);
        got.fftOrder = 8;
        setLevel(l);
        fft_SB5(&got, 8, buf.data(), buf.data(), mag.data());
        EXPECT_EQ(buf, wantBuf) << tavro::simd::levelName(l);
        EXPECT_EQ(mag, wantMag) << tavro::simd::levelName(l);
    }
}

// The hop's transforms (fftSb5Hop / ifftSb5Hop, the kernels fftSb5Hop and
// ifftSb5Hop of the struct) at the edges of the ranges the hop feeds them:
// analysis frames of -32768 / 32768 (the DC and the alternating frame reach
// the largest sums), then those spectra times the extreme 16-bit gains >>
// 13, against the portable wrappers.
TEST(MbcFftSimd, HopTransformsMatchPortableAtTheirRangeEdges) {
    LevelGuard guard;
    tavrotest::Rng rng(57u);
    static MbcParam want, got;
    std::vector<std::vector<int32_t>> frames;
    frames.push_back(std::vector<int32_t>(256, 32768));
    frames.push_back(std::vector<int32_t>(256, -32768));
    std::vector<int32_t> alt(256), signs(256), any(256);
    for (int i = 0; i < 256; ++i) {
        alt[i] = (i & 1) ? -32768 : 32768;
        signs[i] = rng.range(0, 1) ? 32768 : -32768;
        any[i] = rng.range(-32768, 32768);
    }
    frames.push_back(alt);
    frames.push_back(signs);
    frames.push_back(any);
    const int16_t gainSets[3] = {32767, -32768, 0};
    for (Level l : acceleratedLevels()) {
        const char *name = tavro::simd::levelName(l);
        for (const auto &frame : frames) {
            for (int16_t g0 : gainSets) {
                std::vector<int16_t> gain(256);
                for (int i = 0; i < 256; ++i) gain[i] = g0 != 0 ? g0 : (rng.range(0, 1) ? 32767 : -32768);
                std::vector<int32_t> re[2] = {frame, frame}, im[2] = {std::vector<int32_t>(256, 7),
                                                                       std::vector<int32_t>(256, 7)};
                std::vector<int16_t> mag[2] = {std::vector<int16_t>(256), std::vector<int16_t>(256)};
                MbcParam *states[2] = {&want, &got};
                for (int k = 0; k < 2; ++k) {
                    std::memset(states[k], 0, sizeof(MbcParam));
                    states[k]->fftOrder = 8;
                    setLevel(k == 0 ? Level::Portable : l);
                    if (k == 0) {
                        fft_SB5(states[k], 8, re[k].data(), im[k].data(), mag[k].data());
                    } else {
                        tavro::mbc::fftSb5Hop(states[k], re[k].data(), im[k].data(), mag[k].data());
                    }
                }
                ASSERT_EQ(re[1], re[0]) << name << " forward";
                ASSERT_EQ(im[1], im[0]) << name << " forward";
                ASSERT_EQ(mag[1], mag[0]) << name << " forward";
                for (int k = 0; k < 2; ++k) {
                    setLevel(Level::Portable);
                    windowingL(re[k].data(), gain.data(), 256, 13);
                    windowingL(im[k].data(), gain.data(), 256, 13);
                    setLevel(k == 0 ? Level::Portable : l);
                    if (k == 0) {
                        ifft_SB5(states[k], 8, re[k].data(), im[k].data());
                    } else {
                        tavro::mbc::ifftSb5Hop(states[k], re[k].data(), im[k].data());
                    }
                }
                EXPECT_EQ(re[1], re[0]) << name << " inverse, gain " << g0;
                for (MbcParam *st : states) st->fftHandle.bitRevTable = nullptr;
                EXPECT_EQ(std::memcmp(&got, &want, sizeof(MbcParam)), 0) << name << " inverse, gain " << g0;
            }
        }
    }
}

}  // namespace
