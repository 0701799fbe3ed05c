#include "stage_calls.h"

#include <cstring>

#include "tavrorec_miccal.h"
#include "tavrorec_record.h"

namespace tavrofuzz {
namespace {

// Buffers as large as any call may read or write.
constexpr int kFrame = 8192;
int16_t gFrame[kFrame + 16];
int16_t gOut[kFrame + 16];
int16_t gFirTable[8 * 512];
int16_t gFirTableR[8 * 512];
int16_t gHistory[512];
int32_t gSections[6][40];
int32_t gState[5];
int32_t gCoef[5];
DynamicRangeControlParameter gDrc;
int16_t gHist[TAVROREC_DRC_HISTORY];
int16_t gIndex;
int16_t gLevel;
int32_t gGain;

void fillCoefs(Input &in) {
    for (auto &s : gSections)
        for (auto &w : s) w = in.i32();
    for (auto &w : gCoef) w = in.i32();
    in.samples(gFirTable, sizeof gFirTable / sizeof gFirTable[0]);
    in.samples(gFirTableR, sizeof gFirTableR / sizeof gFirTableR[0]);
}

void callMicCal(Input &in) {
    MicCalibState *s = &micCalibstr;
    switch (in.u8() % 10) {
        case 0:
            fillCoefs(in);
            MicCalibrationInit(s, in.around16(0, 2), in.around16(-2, 520), gFirTable,
                               in.around16(0, 2), in.around16(-2, 520), gFirTableR,
                               in.around16(0, 2), gSections[0], in.around16(0, 2), gSections[1],
                               in.around16(0, 2), gSections[2], in.around16(0, 2), gSections[3],
                               in.around16(0, 2), gSections[4], in.around16(0, 2), gSections[5]);
            MicCalibrationInOutConfig(s, gFrame);
            break;
        case 1:
            MicCalibrationFirInit(s, in.around16(0, 2), in.around16(-2, 520), gFirTable,
                                  in.around16(0, 2), in.around16(-2, 520), gFirTableR);
            break;
        case 2:
            MicCalibrationIIRInit(s, in.around16(-1, 3), in.around16(0, 2), gSections[0],
                                  in.around16(0, 2), gSections[1]);
            break;
        case 3: MicCalibrationOnOffConfig(s, in.around16(-1, 2)); break;
        case 4: MicCalibrationSamplingRateConfig(s, in.around16(-1, 8)); break;
        case 5: MicCalibrationFrameLengthConfig(s, in.around16(-2, kFrame / 4)); break;
        case 6: MicCalibrationChannelModeConfig(s, in.around16(-1, 3)); break;
        case 7: MicCalibrationConfigAll(s, in.around16(-1, 8), in.around16(-2, kFrame / 4),
                                        in.around16(-1, 3), gFrame); break;
        default:
            // The stage reads frameLength / 2 pairs (stereo) from its buffer:
            // keep the configured length within the buffer, as a host must.
            if (s->io != gFrame) MicCalibrationInOutConfig(s, gFrame);
            if (s->frameLength > kFrame / 2) MicCalibrationFrameLengthConfig(s, kFrame / 2);
            in.samples(gFrame, kFrame);
            MicCalibrationExe(s);
            break;
    }
}

void callKernels(Input &in) {
    const int n = in.around(-4, kFrame / 2);
    in.samples(gFrame, kFrame);
    for (auto &w : gCoef) w = in.i32();
    switch (in.u8() % 4) {
        case 0: Mevo_BQ_narrow_sh2sh(gFrame, n, gCoef, gState); break;
        case 1: Mevo_BQ_narrow_sh2sh_m(gFrame, n, gCoef, gState); break;
        case 2: FIRFilterExe(gFrame, n, in.around(-2, 520), gFirTable, gHistory); break;
        default: FIRFilterExe_m(gFrame, n, in.around(-2, 520), gFirTable, gHistory); break;
    }
}

void callLevelAndDrc(Input &in) {
    const int count = in.around(-4, kFrame + 4);
    const int safe = count < 0 ? 0 : (count > kFrame ? kFrame : count);
    in.samples(gFrame, kFrame);
    int16_t ip = 0, fp = 0;
    switch (in.u8() % 14) {
        case 0: detectPeakVal(gFrame, safe); break;
        case 1: getLog10(in.i32(), &ip, &fp); break;
        case 2: getRMSPowerFpOp(gFrame, safe, &ip, &fp); break;
        case 3: initDynamicRangeControlParameter(&gDrc, in.around(-2, 8), in.i16(), in.i16()); break;
        case 4: initDynamicRangeControlLength(&gDrc, in.i16()); break;
        case 5: initDynamicRangeControlSamplingrate(&gDrc, in.around(-2, 8)); break;
        case 6: CheckRecLevelLongtermDetecForRMSDRC(gHist, &gIndex, in.around(-2, 300), &gLevel, in.i16()); break;
        case 7: CheckRecLevelLongtermDetecForPeakValDRC(gHist, &gIndex, in.around(-2, 300), &gLevel, in.i16()); break;
        case 8:
            RMSPowerBasedDynamicRangeControl(gFrame, gDrc.delayLine, count, in.i16(),
                                             drcLevelCurves[in.u8() % 12], in.i16(), in.i16(), &gGain);
            break;
        case 9: RMSPowBasedRecPreBoosting(gFrame, count, 0, &gDrc); break;
        case 10: RMSPowBasedRecPreBoostingFixGain(gFrame, count, 0, &gDrc); break;
        case 11: SimplifiedPeakValDRC(gFrame, count, 0, in.around(-1, 4), in.i16(), in.i16(), &gGain); break;
        case 12: PeakValBasedRecPreBoosting(gFrame, count, 0, &gDrc); break;
        default:
            PeakValCompressor(gFrame, count, in.i16(), in.around(-100, 10), in.i16(), in.i16(), in.i16(), &gGain);
            break;
    }
}

void callRecordStage(Input &in) {
    TavroRecordState *s = &TavroRecordstr;
    switch (in.u8() % 12) {
        case 0: TavroRecordInit(s); break;
        case 1: TavroRecordInOutConfig(s, gFrame, in.u8() & 1 ? gFrame : gOut); break;
        case 2: TavroRecordFrameLengthConfig(s, in.around16(-2, kFrame + 2)); break;
        case 3: TavroRecordModeConfig(s, in.around16(-1, 4)); break;
        case 4: TavroRecordSamplingRateConfig(s, in.around16(-1, 8)); break;
        case 5: TavroRecordGainConfig(s, in.i16()); break;
        case 6:
            TavroRecordConfigAll(s, gFrame, in.u8() & 1 ? gFrame : gOut, in.around16(-1, 8),
                                 in.around16(-2, kFrame + 2), in.around16(-1, 4), in.i16(), in.i16(), in.i16());
            break;
        case 7:
            initRecPreBooster(in.around(-2, kFrame + 2), in.around(-2, 48001), 0, 0, 0, &recpara, &para1, &para2, &para3);
            break;
        case 8: initRecPreBoosterSamplingrate(in.around(-2, 48001), &recpara, &para1, &para2, &para3); break;
        case 9: {
            const int count = in.around(-4, kFrame + 4);
            in.samples(gFrame, kFrame);
            if (in.u8() & 1) exeRecPreBooster(gFrame, count, 0, in.around(-101, 101), &recpara, &para1, &para2, &para3);
            else exeRecPreBoosterFixGain(gFrame, count, 0, in.around(-101, 101), &recpara, &para1, &para2, &para3);
            break;
        }
        default:
            if (s->inBuffer == nullptr || s->outBuffer == nullptr) TavroRecordInOutConfig(s, gFrame, gOut);
            in.samples(gFrame, kFrame);
            if (in.u8() & 1) TavroRecordExe(s, in.around(-1, 2));
            else TavroRecordExeForInterview(s, in.around(-1, 2));
            break;
    }
}

}  // namespace

void resetStages() {
    std::memset(gFrame, 0, sizeof gFrame);
    std::memset(gState, 0, sizeof gState);
    std::memset(gHistory, 0, sizeof gHistory);
    std::memset(gHist, 0, sizeof gHist);
    gIndex = 0;
    gLevel = 0;
    gGain = 0;
    std::memset(gSections, 0, sizeof gSections);
    MicCalibrationInit(&micCalibstr, 0, 1, gFirTable, 0, 1, gFirTableR, 0, gSections[0], 0, gSections[1],
                       0, gSections[2], 0, gSections[3], 0, gSections[4], 0, gSections[5]);
    initDynamicRangeControlParameter(&gDrc, 0, 1024, 0);
    TavroRecordInit(&TavroRecordstr);
    TavroRecordInOutConfig(&TavroRecordstr, gFrame, gOut);
}

void callOneStage(Input &in) {
    switch (in.u8() % 4) {
        case 0: callMicCal(in); break;
        case 1: callKernels(in); break;
        case 2: callLevelAndDrc(in); break;
        default: callRecordStage(in); break;
    }
}

}  // namespace tavrofuzz
