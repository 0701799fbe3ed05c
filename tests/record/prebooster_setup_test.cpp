// Set-up of the pre-booster: rate mapping (code or Hz), the rate-dependent
// coefficients of the three gain stages, what each set-up operation leaves
// alone, and the restart of the filters from rest on re-initialisation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../common/digest.h"
#include "tavrorec_record_stage.h"
#include "record/record_test_support.h"

namespace {

using recordtest::Snapshot;

// Drives the set-up calls of the pre-booster and checks which global fields they write.
// Initialisation records rate and length, sets the gain states to 32767 and clears the filter
// states of both channels; the rate call afterwards loads coefficients and leaves gains, delay
// line, history and filters as they are. Where a call must preserve state, the test first runs
// noise frames so that there is something to lose, then takes a Snapshot to compare with.
void initStage(int rate) {
    initRecPreBooster(1024, rate, 0, 0, 0, &recpara, &para1, &para2, &para3);
}

// A few frames of loud noise, so that gains, delay line, history and filter
// states all hold non-trivial values.
void runNoise(int frames, uint32_t seed) {
    tavrotest::Rng rng(seed);
    static int16_t frame[1024];
    for (int f = 0; f < frames; ++f) {
        for (int16_t &v : frame) v = static_cast<int16_t>(rng.range(-12000, 12000));
        // Mode 100 on the standard path, so that the RMS stage with its delay line and both
        // simplified stages take part, as well as the filters.
        exeRecPreBooster(frame, 1024, 0, 100, &recpara, &para1, &para2, &para3);
    }
}

TEST(PreBoosterSetup, InitialisesConfigurationAndGainStages) {
    initStage(48000);
    EXPECT_EQ(recpara.samplingRate, 0);
    EXPECT_EQ(recpara.frameLength, 1024);
    EXPECT_EQ(recpara.iirFilterBuffer, _gsSBIIRFiltertBuffer);
    EXPECT_EQ(recpara.fixedOpErrorCompen, _glSBFixedOpErrorCompen);
    EXPECT_NE(recpara.firstOrderHpCoef, nullptr);
    for (const DynamicRangeControlParameter *p : {&para1, &para2, &para3}) {
        EXPECT_EQ(p->gainState, 32767);
        // Zero coefficients hold the gains where they are until a rate call loads real ones.
        EXPECT_EQ(p->simpleRiseCoef, 0);
        EXPECT_EQ(p->simpleFallCoef, 0);
        EXPECT_EQ(p->samplingRate, 0);
        EXPECT_EQ(p->frameLength, 1024);
    }
    // The frame length is kept as its low 16 bits.
    initRecPreBooster(70000, 1, 0, 0, 0, &recpara, &para1, &para2, &para3);
    // 70000 is 0x11170; its low 16 bits are 4464.
    EXPECT_EQ(recpara.frameLength, 70000 - 65536);
    EXPECT_EQ(para3.frameLength, 70000 - 65536);
}

struct RateCase {
    int arg;
    int code;
    // The drc and window values are those expected in para1 alone; the simple pair is expected in
    // all three blocks.
    int16_t drcRise, drcFall, simpleRise, simpleFall, window;
    int16_t tableRise, tableFall;  // reloaded into the blocks other than para1
};

// Each valid rate stands once as a code and once in hertz with the same expectations. The last
// three arguments are neither and must give the row of code 1.
const RateCase kRateCases[] = {
    {0, 0, 11, 7, 2731, 683, 50, 27, 7},        {48000, 0, 11, 7, 2731, 683, 50, 27, 7},
    {1, 1, 12, 8, 2972, 743, 32, 30, 7},        {44100, 1, 12, 8, 2972, 743, 32, 30, 7},
    {2, 2, 12, 8, 2972, 743, 32, 41, 10},       {32000, 2, 12, 8, 2972, 743, 32, 41, 10},
    {3, 3, 12, 8, 2972, 743, 32, 55, 14},       {24000, 3, 12, 8, 2972, 743, 32, 55, 14},
    {4, 4, 12, 8, 2972, 743, 32, 59, 15},       {22050, 4, 12, 8, 2972, 743, 32, 59, 15},
    {5, 5, 33, 22, 8192, 2048, 12, 82, 20},     {16000, 5, 33, 22, 8192, 2048, 12, 82, 20},
    {6, 6, 66, 44, 16384, 4096, 6, 163, 41},    {8000, 6, 66, 44, 16384, 4096, 6, 163, 41},
    {11025, 1, 12, 8, 2972, 743, 32, 30, 7},    {7, 1, 12, 8, 2972, 743, 32, 30, 7},
    {-1, 1, 12, 8, 2972, 743, 32, 30, 7},
};

TEST(PreBoosterSetup, SamplingRateLoadsTheCoefficientsOfItsCode) {
    for (const RateCase &c : kRateCases) {
        SCOPED_TRACE(c.arg);
        initStage(1);
        // The three invalid arguments print a diagnostic line; it is captured and dropped to keep
        // it out of the test output.
        testing::internal::CaptureStdout();
        initRecPreBoosterSamplingrate(c.arg, &recpara, &para1, &para2, &para3);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(recpara.samplingRate, c.code);
        EXPECT_EQ(para1.drcRiseCoef, c.drcRise);
        EXPECT_EQ(para1.drcFallCoef, c.drcFall);
        EXPECT_EQ(para1.rmsWindowLength, c.window);
        for (const DynamicRangeControlParameter *p : {&para1, &para2, &para3}) {
            EXPECT_EQ(p->simpleRiseCoef, c.simpleRise);
            EXPECT_EQ(p->simpleFallCoef, c.simpleFall);
            EXPECT_EQ(p->samplingRate, c.code);
        }
        // para2 and para3 get a different set from para1: at 48 kHz they hold 27, 7 and a window
        // of 32, where para1 has 11, 7 and 50.
        for (const DynamicRangeControlParameter *p : {&para2, &para3}) {
            EXPECT_EQ(p->drcRiseCoef, c.tableRise);
            EXPECT_EQ(p->drcFallCoef, c.tableFall);
            EXPECT_EQ(p->rmsWindowLength, 32);
        }
    }
}

TEST(PreBoosterSetup, RateInHertzAndRateCodeGiveTheSameState) {
    const int hz[7] = {48000, 44100, 32000, 24000, 22050, 16000, 8000};
    for (int code = 0; code < 7; ++code) {
        SCOPED_TRACE(code);
        initStage(code);
        initRecPreBoosterSamplingrate(code, &recpara, &para1, &para2, &para3);
        const Snapshot byCode = Snapshot::take();
        initStage(hz[code]);
        initRecPreBoosterSamplingrate(hz[code], &recpara, &para1, &para2, &para3);
        EXPECT_TRUE(Snapshot::take().sameAs(byCode));
    }
}

TEST(PreBoosterSetup, SamplingRateKeepsGainsDelayLineHistoryAndFilters) {
    initStage(1);
    initRecPreBoosterSamplingrate(1, &recpara, &para1, &para2, &para3);
    runNoise(5, 11u);
    const Snapshot before = Snapshot::take();
    // A real change, from code 1 to code 0, so coefficients are replaced while the signal state
    // has to survive.
    initRecPreBoosterSamplingrate(0, &recpara, &para1, &para2, &para3);
    for (int i = 0; i < 3; ++i) {
        const DynamicRangeControlParameter *p = i == 0 ? &para1 : (i == 1 ? &para2 : &para3);
        EXPECT_EQ(p->gainState, before.p[i].gainState);
        EXPECT_EQ(std::memcmp(p->delayLine, before.p[i].delayLine, sizeof p->delayLine), 0);
        EXPECT_EQ(std::memcmp(p->levelHistory, before.p[i].levelHistory, sizeof p->levelHistory), 0);
        EXPECT_EQ(p->historyIndex, before.p[i].historyIndex);
        EXPECT_EQ(p->longTermLevel, before.p[i].longTermLevel);
    }
    EXPECT_NE(para1.gainState, 32767);  // the frames did move the gain
    EXPECT_EQ(std::memcmp(&iir32str, &before.hp, sizeof iir32str), 0);
    EXPECT_EQ(std::memcmp(&iir32micCal, &before.shelf, sizeof iir32micCal), 0);
}

TEST(PreBoosterSetup, LengthOnlyRecordsTheLengthAndGainChangesNothing) {
    initStage(0);
    initRecPreBoosterSamplingrate(0, &recpara, &para1, &para2, &para3);
    runNoise(3, 5u);
    Snapshot expected = Snapshot::take();
    initRecPreBoosterLength(2048, &recpara, &para1, &para2, &para3);
    // The length is recorded in four places, recpara and the three blocks; the rest of the
    // expected snapshot stays as it was, so a stray write would be noticed.
    expected.rp.frameLength = 2048;
    for (DynamicRangeControlParameter &p : expected.p) p.frameLength = 2048;
    EXPECT_TRUE(Snapshot::take().sameAs(expected));

    // The expected state still carries the length of 2048, and none of these gains, positive,
    // negative or zero, may alter it.
    for (int gain : {0, 6, -12, 32767}) {
        initRecPreBoosterGain(gain, &recpara, &para1, &para2, &para3);
        EXPECT_TRUE(Snapshot::take().sameAs(expected));
    }
}

TEST(PreBoosterSetup, CloseReleasesTheCallersBlockAndKeepsTheState) {
    initStage(0);
    runNoise(2, 9u);
    const Snapshot before = Snapshot::take();
    // A leak or a second release would be reported by the sanitizer build.
    closeRecPreBooster(std::malloc(64), &para1, &para2, &para3);
    // A null block is accepted, and neither call may touch the gain stages or filters.
    closeRecPreBooster(nullptr, &para1, &para2, &para3);
    EXPECT_TRUE(Snapshot::take().sameAs(before));
}

TEST(PreBoosterSetup, ReinitialisationStartsTheFiltersFromRest) {
    initStage(0);
    initRecPreBoosterSamplingrate(0, &recpara, &para1, &para2, &para3);
    // Slot 0 and the coefficient sets belong to other users of the blocks.
    for (int w = 0; w < TAVROREC_BQ_STATE; ++w) {
        // Each word gets its own value, so a cleared or shifted word would be noticed.
        iir32str.state[0][w] = 1000 + w;
        iir32micCal.state[0][w] = 2000 + w;
    }
    iir32str.coef[3][1] = 77;
    iir32micCal.coef[7][4] = -77;
    runNoise(4, 21u);
    bool tail = false;
    for (int s = 1; s <= 2; ++s)
        for (int w = 0; w < TAVROREC_BQ_STATE; ++w)
            tail = tail || iir32str.state[s][w] != 0 || iir32micCal.state[s][w] != 0;
    // Without non-zero states here the checks for zero after the restart would pass without
    // proving anything.
    ASSERT_TRUE(tail);

    // Initialisation alone has to clear the states; no rate call follows.
    initStage(0);
    for (int s = 1; s <= 2; ++s) {
        for (int w = 0; w < TAVROREC_BQ_STATE; ++w) {
            EXPECT_EQ(iir32str.state[s][w], 0);
            EXPECT_EQ(iir32micCal.state[s][w], 0);
        }
    }
    for (int w = 0; w < TAVROREC_BQ_STATE; ++w) {
        EXPECT_EQ(iir32str.state[0][w], 1000 + w);
        EXPECT_EQ(iir32micCal.state[0][w], 2000 + w);
    }
    EXPECT_EQ(iir32str.coef[3][1], 77);
    EXPECT_EQ(iir32micCal.coef[7][4], -77);
    // The blocks are globals that other tests use too, so the marks are removed again.
    std::memset(&iir32str, 0, sizeof iir32str);
    std::memset(&iir32micCal, 0, sizeof iir32micCal);
}

TEST(PreBoosterSetup, ScratchAreasStayZero) {
    initStage(0);
    initRecPreBoosterSamplingrate(0, &recpara, &para1, &para2, &para3);
    runNoise(3, 2u);
    // Initialisation stores pointers to the first two arrays in recpara, yet processing frames
    // must leave the contents of these areas untouched.
    for (int i = 0; i < TAVROREC_PREBOOST_SCRATCH; ++i) {
        EXPECT_EQ(_gsSBIIRFiltertBuffer[i], 0);
        EXPECT_EQ(_glSBFixedOpErrorCompen[i], 0);
        EXPECT_EQ(gsPeakValHistory[i], 0);
        EXPECT_EQ(gsRMSPowerHistory[i], 0);
    }
}

}  // namespace
