// Random programs of chain calls: set-up with any tuning words and filter
// lengths, any configuration values and switches, all three entry points
// with any block length the host buffers allow, close and re-initialisation.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "stage_calls.h"
#include "tavrorec_chain.h"

namespace {

// Host buffers large enough for any int16 block length.
constexpr int kHost = 32768;
int16_t gIn[kHost];
int16_t gOut[kHost];
int16_t gFirL[8 * 512];
int16_t gFirR[8 * 512];
int32_t gIir[6][40];

void setUp(tavrofuzz::Input &in) {
    for (auto &s : gIir)
        for (auto &w : s) w = in.u8() < 200 ? in.around(-1073741824, 1073741824) : in.i32();
    // The tuning words ride in the last set: polarity, low-volume step, level.
    gIir[5][37] = in.around(-2, 2);
    gIir[5][38] = in.around(-12, 10);
    gIir[5][39] = in.around(-1, 6);
    in.samples(gFirL, sizeof gFirL / sizeof gFirL[0]);
    in.samples(gFirR, sizeof gFirR / sizeof gFirR[0]);
    TavroRecInit(in.around16(0, 2), in.around16(-2, 520), gFirL, in.around16(0, 2), in.around16(-2, 520), gFirR,
                 in.around16(0, 2), gIir[0], in.around16(0, 2), gIir[1],
                 in.around16(0, 2), gIir[2], in.around16(0, 2), gIir[3],
                 in.around16(0, 2), gIir[4], in.around16(0, 2), gIir[5]);
}

int16_t *buffer(tavrofuzz::Input &in) {
    const uint8_t b = in.u8() % 4;
    return b == 0 ? gOut : gIn;  // in place most of the time, like the host
}

void step(tavrofuzz::Input &in) {
    switch (in.u8() % 16) {
        case 0: setUp(in); break;
        case 1: TavroRecMicCalibrationConfig(in.around(-1, 2)); break;
        case 2: TavroRecWindNoiseReductionConfig(in.around(-1, 2)); break;
        case 3: TavroRecFrameLengthConfig(in.around16(-4, 4200)); break;
        case 4: TavroRecModeConfig(in.around16(-1, 3)); break;
        case 5: TavroRecSamplingRateConfig(in.around16(-1, 7)); break;
        case 6: TavroRecInOutConfig(gIn, buffer(in)); break;
        case 7: TavroRecConfigAll(in.around16(-1, 7), in.around16(-4, 4200), gIn, buffer(in), in.around16(-1, 3)); break;
        case 8: TavroRecClose(); break;
        case 9:
            // Hosts may drive any stage directly between chain calls.
            tavrofuzz::callOneStage(in);
            break;
        case 10:
            switch (in.u8() % 4) {
                case 0: recBuffering(); break;
                case 1: TavroRecExeLoop(in.around(-1, 2), 0, 0, 0, 0, 0, 0, 0); break;
                case 2: TavroRecExeForInterviewLoop(in.around(-1, 2), 0, 0, 0, 0, 0, 0, 0); break;
                default: TavroRecExeLowVolumeLoop(in.around(-1, 2), 0, 0, 0, 0, 0, 0, 0); break;
            }
            break;
        default: {
            in.samples(gIn, 4200);
            const int on = in.u8() < 230 ? 1 : in.around(-1, 2);
            switch (in.u8() % 3) {
                case 0: TavroRecExe(on, in.i32(), 0, 0, 0, 0, 0, 0); break;
                case 1: TavroRecExeForInterview(on, in.i32(), 0, 0, 0, 0, 0, 0); break;
                default: TavroRecExeLowVolume(on, in.i32(), 0, 0, 0, 0, 0, 0); break;
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tavrofuzz::Input in(data, size);
    tavrofuzz::resetStages();
    // Every program starts from a set-up chain with buffers in place.
    setUp(in);
    TavroRecConfigAll(0, 1024, gIn, gIn, 2);
    for (int i = 0; i < 48 && !in.done(); ++i) step(in);
    TavroRecClose();
    tavrofuzz::finishStages();
    return 0;
}
