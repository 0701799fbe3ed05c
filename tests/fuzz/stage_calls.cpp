/*
 * Turns fuzzer bytes into single calls of the library's stage functions: one byte picks a stage
 * group, and later reads pick the function and its arguments. The groups work on the static
 * buffers declared here and on global state objects of the library, so what one call leaves behind
 * is the starting point of the next. resetStages has to run before the first callOneStage of an
 * input, and finishStages after the last, because the wind object lives across calls. Numbers that
 * may go out of range are drawn with around, while lengths that must fit a buffer are drawn with
 * bounded or clamped before use.
 */
#include "stage_calls.h"

#include <cstring>

#include "tavrorec_fft.h"
#include "tavrorec_mbc.h"
#include "tavrorec_miccal.h"
#include "tavrorec_record.h"
#include "tavrorec_windnr.h"

namespace tavrofuzz {
namespace {

// Buffers as large as any call may read or write.
constexpr int kFrame = 8192;
// The 16 spare samples cover lengths slightly above kFrame, since several calls below draw counts
// up to kFrame + 4.
int16_t gFrame[kFrame + 16];
int16_t gOut[kFrame + 16];
int16_t gFirTable[8 * 512];
int16_t gFirTableR[8 * 512];
int16_t gHistory[512];
// One row for each of the six section pointers that MicCalibrationInit takes;
// MicCalibrationIIRInit gets the first two rows.
int32_t gSections[6][40];
// Passed to both biquad kernels and not cleared between calls, so each run continues from the last
// one until resetStages zeroes it.
int32_t gState[5];
int32_t gCoef[5];
DynamicRangeControlParameter gDrc;
int16_t gHist[TAVROREC_DRC_HISTORY];
int16_t gIndex;
int16_t gLevel;
int32_t gGain;

// The 240 section words and 5 biquad words use up 980 input bytes, but each FIR table costs only
// 7, because samples expands a kind, a base and a seed. If the input ends on the way, the
// remaining words become 0.
void fillCoefs(Input &in) {
    for (auto &s : gSections)
        for (auto &w : s) w = in.i32();
    for (auto &w : gCoef) w = in.i32();
    in.samples(gFirTable, sizeof gFirTable / sizeof gFirTable[0]);
    in.samples(gFirTableR, sizeof gFirTableR / sizeof gFirTableR[0]);
}

// Selector values 8 and 9 both reach the default branch, so processing comes up about twice as
// often as any single configuration call.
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
            // Points the stage at gFrame straight after the init, so a later processing call has a
            // buffer to work on.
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
        // The usual top is 2048, but about one draw in sixteen takes any int16, for example 32767.
        // The processing case therefore checks the length again before it runs.
        case 5: MicCalibrationFrameLengthConfig(s, in.around16(-2, kFrame / 4)); break;
        case 6: MicCalibrationChannelModeConfig(s, in.around16(-1, 3)); break;
        case 7: MicCalibrationConfigAll(s, in.around16(-1, 8), in.around16(-2, kFrame / 4),
                                        in.around16(-1, 3), gFrame); break;
        default:
            // The stage reads frameLength / 2 pairs (stereo) from its buffer:
            // keep the configured length within the buffer, as a host must.
            if (s->io != gFrame) MicCalibrationInOutConfig(s, gFrame);
            // kFrame / 2 is 4096, so a stored length of 32767 is cut to 4096, well inside the 8192
            // samples of gFrame.
            if (s->frameLength > kFrame / 2) MicCalibrationFrameLengthConfig(s, kFrame / 2);
            in.samples(gFrame, kFrame);
            MicCalibrationExe(s);
            break;
    }
}

void callKernels(Input &in) {
    // Drawn with bounded because n sizes the access to gFrame: at 4096 even two samples per count
    // fit in 8192. Once the input is used up, bounded returns its lower end, here -4, whereas
    // around returns 0.
    const int n = in.bounded(-4, kFrame / 2);
    in.samples(gFrame, kFrame);
    for (auto &w : gCoef) w = in.i32();
    switch (in.u8() % 4) {
        case 0: Mevo_BQ_narrow_sh2sh(gFrame, n, gCoef, gState); break;
        case 1: Mevo_BQ_narrow_sh2sh_m(gFrame, n, gCoef, gState); break;
        // The FIR cases use gFirTable as fillCoefs last left it; only gCoef is drawn anew in this
        // function.
        case 2: FIRFilterExe(gFrame, n, in.around(-2, 520), gFirTable, gHistory); break;
        default: FIRFilterExe_m(gFrame, n, in.around(-2, 520), gFirTable, gHistory); break;
    }
}

void callLevelAndDrc(Input &in) {
    const int count = in.around(-4, kFrame + 4);
    // Clamps to 0..8192, so -4 becomes 0 and 8196 becomes 8192. The two measuring calls,
    // detectPeakVal and getRMSPowerFpOp, take this value, while the gain stages take the raw count
    // so that odd lengths reach them too.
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
        // Both long-term detectors share gHist, gIndex and gLevel, so either one may continue from
        // a history the other wrote.
        case 6: CheckRecLevelLongtermDetecForRMSDRC(gHist, &gIndex, in.around(-2, 300), &gLevel, in.i16()); break;
        case 7: CheckRecLevelLongtermDetecForPeakValDRC(gHist, &gIndex, in.around(-2, 300), &gLevel, in.i16()); break;
        case 8:
            // The modulo keeps the curve index in 0..11 for any byte. gGain is also handed to
            // SimplifiedPeakValDRC and PeakValCompressor, so a gain reached by one stage is the
            // next one's start.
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
        // An odd byte makes input and output the same buffer, so both in-place and separate
        // operation are covered.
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
        // Runs the pre-booster on recpara and para1 to para3 as they are; no init case needs to
        // have come first in the input.
        case 9: {
            const int count = in.around(-4, kFrame + 4);
            in.samples(gFrame, kFrame);
            if (in.u8() & 1) exeRecPreBooster(gFrame, count, 0, in.around(-101, 101), &recpara, &para1, &para2, &para3);
            else exeRecPreBoosterFixGain(gFrame, count, 0, in.around(-101, 101), &recpara, &para1, &para2, &para3);
            break;
        }
        default:
            // Buffers are supplied only when one of them is null; a pair chosen by an earlier call
            // stays in use.
            if (s->inBuffer == nullptr || s->outBuffer == nullptr) TavroRecordInOutConfig(s, gFrame, gOut);
            in.samples(gFrame, kFrame);
            if (in.u8() & 1) TavroRecordExe(s, in.around(-1, 2));
            else TavroRecordExeForInterview(s, in.around(-1, 2));
            break;
    }
}

// 512 is 2 to the power 9, the top of the order range usually drawn for the transforms below.
int32_t gRe[512], gIm[512];
int16_t gMag[512];
int32_t gLong[1024];
FftComplex32 gCplx[512];
FftHandle gHandle;
int32_t gBitRev[512];
// Owned by this file: whatever Velmira_WindNR_Init returned must go to Velmira_WindNR_Reset before
// the pointer is overwritten.
void *gWind = nullptr;

void callCompressor(Input &in) {
    MbcParam *m = &mbcParam;
    switch (in.u8() % 12) {
        case 0: MBCInit(m, in.around(-1, 48001), in.around(-1, 3)); break;
        case 1: MBCConfig(m, in.around(-1, 48001), in.around(-1, 3)); break;
        case 2: setNSLevel(m, in.around(-1, 6)); break;
        case 3: setGain(m, in.i32(), in.i32(), in.around(-12, 12)); break;
        case 4: setLimit(m, in.i32(), in.i32(), in.around(-24, 0)); break;
        case 5: {
            // A block of n sample frames of numChannels values each.
            const int ch = m->numChannels == 1 ? 1 : 2;
            // The bound counts frames, not samples: two channels allow 4096 frames and one channel
            // 8192, both filling gFrame exactly. Any channel count other than 1 gets the smaller
            // bound.
            const int n = in.bounded(-2, kFrame / ch);
            in.samples(gFrame, kFrame);
            MBCExe(m, n, gFrame);
            break;
        }
        case 6: {
            const int ch = m->numChannels == 1 ? 1 : 2;
            in.samples(gFrame, kFrame);
            // The same rule with a limit of 512 values: at most 256 per channel for two channels,
            // or 512 for one.
            MBCExeCore(m, in.bounded(-130, 512 / ch), gFrame);
            break;
        }
        case 7: preBuffering(m, gFrame, m->inFrame, m->outFrame, in.bounded(-2, kFrame), in.around(-2, 514)); break;
        case 8: binComp(m, m->channel, in.around(-1, 3)); break;
        case 9: {
            const int order = in.around(0, 9);
            in.samples(gMag, 512);
            // Makes a purely real signal; the largest size is 32768 * 16 = 524288, far from the
            // int32 limits.
            for (int i = 0; i < 512; ++i) { gRe[i] = gMag[i] * 16; gIm[i] = 0; }
            if (in.u8() & 1) fft_SB5(m, order, gRe, gIm, gMag);
            else ifft_SB5(m, order, gRe, gIm);
            break;
        }
        case 10: {
            const int order = in.around(0, 9);
            // Set up again right before each use, with the order drawn for this call.
            fft_init(&gHandle, order, gBitRev);
            in.samples(gMag, 512);
            // Both operations are done in int, so a sample of -32768 gives -2097152 and 32768
            // without overflow.
            for (int i = 0; i < 512; ++i) { gCplx[i].re = gMag[i] * 64; gCplx[i].im = -gMag[i]; }
            switch (in.u8() % 5) {
                case 0: gfft_dfreq_frwd(&gHandle, gCplx); break;
                case 1: Mevo_NRSS_gfft_dfreq_frwd_asm(&gHandle, gCplx); break;
                case 2: gfft_dfreq_inv(&gHandle, gCplx); break;
                case 3: Mevo_NRSS_gfft_dtime_inv_asm(&gHandle, gCplx); break;
                default: fft_permute(&gHandle, gCplx); break;
            }
            break;
        }
        default: {
            const int n = in.bounded(-2, 256);
            // Deriving gIm from gRe gives a second, different array without reading another 2048
            // bytes of input.
            for (int i = 0; i < 512; ++i) { gRe[i] = in.i32(); gIm[i] = gRe[i] ^ 0x5555; }
            switch (in.u8() % 6) {
                case 0: fftAbs(gRe, gIm, gMag, n); break;
                case 1: memCopyS2L(gMag, gLong, n); break;
                case 2: memCopyL2S(gLong, gMag, n); break;
                case 3: memAdd(gLong, gMag, n); break;
                case 4: windowingL(gRe, mbcWindow, n, in.around(-1, 64)); break;
                default: windowingS(gMag, mbcWindow, n, in.around(-1, 32)); break;
            }
            break;
        }
    }
}

void callVectorTransform(Input &in) {
    switch (in.u8() % 3) {
        case 0: Orvanta_FFT_NEON_Init(in.around(3, 10)); break;
        default:
            // Each around takes 5 bytes, so a full fill uses 2560; in shorter inputs the rest of
            // the array is 0.
            for (int i = 0; i < 512; ++i) { gRe[i] = in.around(-(1 << 21), 1 << 21); gIm[i] = gRe[i] >> 3; }
            if (in.u8() & 1) Orvanta_FFT_NEON(gRe, gIm);
            else Orvanta_IFFT_NEON(gRe, gIm);
            break;
    }
}

void callWind(Input &in) {
    switch (in.u8() % 4) {
        case 0:
            // The old object is released before the pointer is replaced, otherwise it would leak.
            Velmira_WindNR_Reset(gWind);
            gWind = Velmira_WindNR_Init(in.around(-1, 48001), in.around(0, 2));
            break;
        case 1:
            Velmira_WindNR_Reset(gWind);
            gWind = nullptr;
            break;
        default: {
            // n counts pairs, so 4096 of them cover all 8192 samples. gWind may be null here, as
            // no Init has to come first.
            const int n = in.bounded(-2, kFrame / 2);
            in.samples(gFrame, kFrame);
            auto *pairs = reinterpret_cast<short (*)[2]>(gFrame);
            auto *outPairs = reinterpret_cast<short (*)[2]>(in.u8() & 1 ? gFrame : gOut);
            Velmira_WindNR_Exe(gWind, outPairs, pairs, n);
            break;
        }
    }
}

}  // namespace

// Takes no input and uses fixed arguments, so the fuzzer's bytes all go to the calls that follow.
void resetStages() {
    std::memset(gFrame, 0, sizeof gFrame);
    std::memset(gState, 0, sizeof gState);
    std::memset(gHistory, 0, sizeof gHistory);
    std::memset(gHist, 0, sizeof gHist);
    gIndex = 0;
    gLevel = 0;
    gGain = 0;
    // Cleared before MicCalibrationInit below, which is given these rows.
    std::memset(gSections, 0, sizeof gSections);
    MicCalibrationInit(&micCalibstr, 0, 1, gFirTable, 0, 1, gFirTableR, 0, gSections[0], 0, gSections[1],
                       0, gSections[2], 0, gSections[3], 0, gSections[4], 0, gSections[5]);
    initDynamicRangeControlParameter(&gDrc, 0, 1024, 0);
    TavroRecordInit(&TavroRecordstr);
    TavroRecordInOutConfig(&TavroRecordstr, gFrame, gOut);
    MBCInit(&mbcParam, 48000, 2);
    setNSLevel(&mbcParam, 2);
    Velmira_WindNR_Reset(gWind);
    gWind = nullptr;
}

void finishStages() {
    Velmira_WindNR_Reset(gWind);
    // Without this the next resetStages would pass the released object to Velmira_WindNR_Reset
    // again.
    gWind = nullptr;
}

// A byte of 13 gives 13 % 7 = 6 and so callWind. Input that runs out within a call reads as zeros,
// so the call still completes.
void callOneStage(Input &in) {
    switch (in.u8() % 7) {
        case 0: callMicCal(in); break;
        case 1: callKernels(in); break;
        case 2: callLevelAndDrc(in); break;
        case 3: callRecordStage(in); break;
        case 4: callCompressor(in); break;
        case 5: callVectorTransform(in); break;
        default: callWind(in); break;
    }
}

}  // namespace tavrofuzz
