// Wind detection: once per hop, a sign-imbalance test (is there wind?) and a
// microphone-balance test (is one microphone much weaker?) on the
// unprocessed input, combined into a WindPresent_T value.
#include <cstring>

#include "common/fixed_point.h"
#include "windnr/balance_ratio.h"
#include "windnr/windnr_kernels.h"
#include "windnr/wind_bands_internal.h"
#include "tavrorec_windnr.h"
#include "windnr/windnr_tables.h"

using tavro::abs32w;
using tavro::add32w;
using tavro::kQ15One;
using tavro::kQ16One;
using tavro::mul32w;
using tavro::mulShr32;
using tavro::mulShr32r;
using tavro::qConst;
using tavro::shl32w;
using tavro::sub32w;

namespace {

// Balance-test settings: fast during start-up, slow afterwards. Ratios and
// retentions Q15.
constexpr int32_t kRatioUnity = kQ15One;
constexpr int32_t kRatioLow = qConst(0.2, 15);   // a ratio this low clears a flag
constexpr int32_t kRatioHigh = qConst(0.7, 15);  // a ratio above this sets it again
constexpr int32_t kStartupRetention = qConst(0.3, 15);
constexpr int32_t kSlowRiseRetention = qConst(0.997, 15);
constexpr int32_t kSlowFallRetention = qConst(0.3, 15);
constexpr int32_t kStartupHold = 20;             // hops
constexpr int32_t kSlowHold = 200;               // hops
constexpr int32_t kStartupHops = 400;
constexpr int32_t kBandLevelRetention = qConst(0.9, 23);

// Sign-test settings: the statistic Q16, its retention Q15.
constexpr int32_t kStatUnity = kQ16One;
constexpr int32_t kStatRetention = qConst(0.7, 15);
constexpr int32_t kStatWindOn = 40 * kQ16One;
constexpr int32_t kStatWindOff = 20 * kQ16One;
constexpr int32_t kLevelFloor = 1638;
constexpr int16_t kOnsetHops = 40;
constexpr int16_t kHangoverHops = 200;

// One band-filter section in the feedback form of the balance test, with
// every product rounded at bit 16, R(c, w) = (c w + 2^15) >> 16 (mulShr32r):
// w0 = 4 (x + R(a2', w2) + R(a1', w1)), y = R(b1, w1) + R(b2, w2) + R(b0, w0).
// c: (b0, b1, b2, a1', a2') Q14; st: (w1, w2); sums wrap at 32 bits.
inline int32_t Section(const int16_t* c, int32_t* st, int32_t x) {
    const int32_t w1 = st[0];
    const int32_t w2 = st[1];
    const int32_t fb2 = mulShr32r(c[4], w2, 16), fb1 = mulShr32r(c[3], w1, 16);
    const int32_t w0 = shl32w(add32w(add32w(x, fb2), fb1), 2);
    const int32_t ff1 = mulShr32r(c[1], w1, 16), ff2 = mulShr32r(c[2], w2, 16);
    const int32_t y = add32w(add32w(ff1, ff2), mulShr32r(c[0], w0, 16));
    st[1] = w1;
    st[0] = w0;
    return y;
}

// A flag changes on the L-th consecutive qualifying hop; any other hop
// restarts the count.
inline void UpdateBalanceFlag(int32_t ratio, uint8_t* flag, int32_t* counter, int32_t holdSet,
                              int32_t holdClear) {
    if (*flag) {
        if (ratio <= kRatioLow) {
            if (*counter == 0) *counter = holdClear;
            *counter -= 1;
            if (*counter <= 0) *flag = 0;
        } else {
            *counter = 0;
        }
    } else {
        if (ratio > kRatioHigh) {
            if (*counter == 0) *counter = holdSet;
            *counter -= 1;
            if (*counter <= 0) *flag = 1;
        } else {
            *counter = 0;
        }
    }
}

}  // namespace

namespace tavro {
namespace windnr {

void bandFilterPortable(const int16_t* coef, int32_t* state, int32_t (*scratch)[2],
                        const short (*in)[2], int n, int32_t* sum) {
    const int numSamples = n;
    const int16_t* s1 = coef;
    const int16_t* s2 = coef + 5;
    const int16_t* s3 = coef + 10;

    // Sections 1 and 2 into the scratch, section 3 into the magnitude sums.
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* st1 = state + 0 + 2 * ch;
        for (int i = 0; i < numSamples; ++i) scratch[i][ch] = Section(s1, st1, in[i][ch]);
    }
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* st2 = state + 4 + 2 * ch;
        for (int i = 0; i < numSamples; ++i)
            scratch[i][ch] = Section(s2, st2, scratch[i][ch]);
    }
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* st3 = state + 8 + 2 * ch;
        for (int i = 0; i < numSamples; ++i) {
            const int32_t y = Section(s3, st3, scratch[i][ch]);
            sum[ch] = add32w(sum[ch], abs32w(y));
        }
    }
}

void signStatsPortable(const short (*in)[2], int n, int32_t* nonPositive, int32_t* absSum) {
    int32_t nL = 0, nR = 0, sumL = 0, sumR = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t l = in[i][0];
        const int32_t r = in[i][1];
        nL += (l <= 0);
        nR += (r <= 0);
        sumL = add32w(sumL, abs32w(l));
        sumR = add32w(sumR, abs32w(r));
    }
    nonPositive[0] = nL;
    nonPositive[1] = nR;
    absSum[0] = sumL;
    absSum[1] = sumR;
}

}  // namespace windnr
}  // namespace tavro

void Velmira_WindNR::WindDetection_Init(int rateIdx) {
    MB_Init(rateIdx);
    WD_Init();
}

WindPresent_T Velmira_WindNR::WindDetection_Exe(short (*in)[2], int numSamples) {
    const int balance = MB_Exe(in, numSamples);
    const int wind = WD_Exe(in, numSamples);
    return static_cast<WindPresent_T>(wind ? balance : balance + 3);
}

void Velmira_WindNR::MB_Init(int rateIdx) {
    mbCoef = tavro::kWnrBandFilter[tavro::clamp(rateIdx, 0, tavro::kWnrRateCount - 1)];
    std::memset(mbState, 0, sizeof mbState);
    mbBandLevel[kLeft] = 0;
    mbBandLevel[kRight] = 0;
    mbRatio[kRatioA] = kRatioUnity;
    mbRatio[kRatioB] = kRatioUnity;
    mbCounter[kRatioA] = 0;
    mbCounter[kRatioB] = 0;
    mbFlag[kRatioA] = 1;
    mbFlag[kRatioB] = 1;
    mbRetention[kRise] = kStartupRetention;
    mbRetention[kFall] = kStartupRetention;
    mbHoldLength[kHoldSet] = kStartupHold;
    mbHoldLength[kHoldClear] = kStartupHold;
    mbStartupCount = kStartupHops;
}

int Velmira_WindNR::MB_Exe(short (*in)[2], int numSamples) {
    int32_t sum[2] = {0, 0};
    tavro::windnr::kernels().bandFilter(mbCoef, mbState, mbScratch, in, numSamples, sum);

    // Band levels keep 0.9 of the previous difference each hop.
    for (int ch = 0; ch < 2; ++ch) {
        const int32_t diff = sub32w(mbBandLevel[ch], sum[ch]);
        mbBandLevel[ch] = add32w(sum[ch], mulShr32r(diff, kBandLevelRetention, 23));
    }

    const int32_t eL = mbBandLevel[kLeft];
    const int32_t eR = mbBandLevel[kRight];
    int32_t inst[2];
    if (eL == 0 && eR == 0) {
        inst[kRatioA] = kRatioUnity;
        inst[kRatioB] = kRatioUnity;
    } else {
        inst[kRatioA] = tavro::windnr::balanceRatio(eL, eR);
        inst[kRatioB] = tavro::windnr::balanceRatio(eR, eL);
    }

    for (int r = 0; r < 2; ++r) {
        const int32_t c = mbRatio[r] < inst[r] ? mbRetention[kRise] : mbRetention[kFall];
        mbRatio[r] = add32w(inst[r], mulShr32(sub32w(mbRatio[r], inst[r]), c, 15));
    }

    for (int r = 0; r < 2; ++r)
        UpdateBalanceFlag(mbRatio[r], &mbFlag[r], &mbCounter[r], mbHoldLength[kHoldSet],
                          mbHoldLength[kHoldClear]);

    mbStartupCount -= 1;
    if (mbStartupCount <= 0) {
        mbStartupCount = 0;
        mbRetention[kRise] = kSlowRiseRetention;
        mbRetention[kFall] = kSlowFallRetention;
        mbHoldLength[kHoldSet] = kSlowHold;
        mbHoldLength[kHoldClear] = kSlowHold;
    }

    if (!mbFlag[kRatioB]) return 1;  // right microphone weak
    if (!mbFlag[kRatioA]) return 2;  // left microphone weak
    return 0;
}

void Velmira_WindNR::WD_Init() {
    wdState = 1;
    wdHangoverFlag = 0;
    wdHangoverCounter = kOnsetHops;
    wdLevel = 0;
    wdStatistic = 0;
}

int Velmira_WindNR::WD_Exe(short (*in)[2], int numSamples) {
    int32_t counts[2], sums[2];
    tavro::windnr::kernels().signStats(in, numSamples, counts, sums);
    const int32_t nL = counts[kLeft], nR = counts[kRight], sumL = sums[kLeft], sumR = sums[kRight];

    // Level with a retention of 0.5, rounding toward minus infinity.
    const int32_t m = sumL > sumR ? sumL : sumR;
    wdLevel = add32w(m, sub32w(wdLevel, m) >> 1);

    // Chi-square of the two channels' non-positive and positive counts.
    int32_t stat = kStatUnity;
    if (wdLevel > kLevelFloor && (nL != 0 || nR != 0) && !(nL == 256 && nR == 256)) {
        const int32_t s = nL + nR;
        const int32_t d = nL - nR;
        stat = mul32w(mul32w(d, d), kQ16One / s + kQ16One / (512 - s));
    }
    wdStatistic = add32w(stat, mulShr32(sub32w(wdStatistic, stat), kStatRetention, 15));

    // Hysteresis.
    if (wdState == 0 && wdStatistic > kStatWindOn) {
        wdState = 1;
    } else if (wdState == 1 && wdStatistic <= kStatWindOff) {
        wdState = 0;
    }

    // Onset delay and hangover.
    if (wdState == 1) {
        if (wdHangoverFlag == 1) {
            wdHangoverCounter = kHangoverHops;
        } else {
            wdHangoverCounter = static_cast<int16_t>(wdHangoverCounter - 1);
            if (wdHangoverCounter <= 0) {
                wdHangoverCounter = kHangoverHops;
                wdHangoverFlag = 1;
            }
        }
    } else {
        if (wdHangoverFlag == 1) {
            wdHangoverCounter = static_cast<int16_t>(wdHangoverCounter - 1);
            if (wdHangoverCounter <= 0) {
                wdHangoverCounter = kOnsetHops;
                wdHangoverFlag = 0;
            }
        } else {
            wdHangoverCounter = kOnsetHops;
        }
    }
    return wdHangoverFlag;
}
