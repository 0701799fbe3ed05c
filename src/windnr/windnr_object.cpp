// Velmira_WindNR as a whole: set-up for a sampling rate, the split of caller
// blocks into hops, and the ring that lets buffered mode accept blocks of
// any length.
#include <cstdint>
#include <cstring>

#include "tavrorec_fft_neon.h"
#include "tavrorec_windnr.h"
#include "windnr/windnr_tables.h"

namespace {

const char kVersion[] = "Velmira_WindNR ver. 1.08. (2016.01.14)";

// Copies n pairs between possibly overlapping or identical blocks.
void CopyPairs(short (*dst)[2], const short (*src)[2], int n) {
    if (dst != src && n > 0) std::memmove(dst, src, sizeof(short[2]) * static_cast<size_t>(n));
}

}  // namespace

Velmira_WindNR_Interface::~Velmira_WindNR_Interface() {}

Velmira_WindNR::Velmira_WindNR() { Velmira_WindNR::Init(48000, VELMIRA_WINDNR_BUFFERED); }

Velmira_WindNR::~Velmira_WindNR() {}

const char* Velmira_WindNR::Get_Version() { return kVersion; }

void Velmira_WindNR::Init(int samplingRate, Velmira_WindNR_Buf_Flag_T bufFlag) {
    Init_Frame(samplingRate);
    this->bufFlag = static_cast<int32_t>(bufFlag);
    if (this->bufFlag == 1) Init_Buffered();
}

void Velmira_WindNR::Init_Frame(int samplingRate) {
    // A rate of 0 or below would make the low-bin count divide by zero: it
    // counts as 48 kHz, also as the stored rate.
    if (samplingRate <= 0) samplingRate = 48000;
    samplingRateHz = samplingRate;

    rateIndex = tavro::kWnrDefaultRateIndex;
    for (int i = 0; i < tavro::kWnrRateCount; ++i) {
        if (tavro::kWnrRates[i] == samplingRate) {
            rateIndex = i;
            break;
        }
    }
    fftOrder = tavro::kWnrFftOrders[rateIndex];
    fftLength = 1 << fftOrder;

    // The half window of N points is every (512 / N)-th entry of the table.
    const int step = 512 / fftLength;
    for (int i = 0; i < fftLength / 2; ++i) window[i] = tavro::kWnrKbdWindow[i * step];

    // The transform size is one setting for the whole process.
    Orvanta_FFT_NEON_Init(fftOrder);

    std::memset(fftBuf, 0, sizeof fftBuf);
    fftRole[kCurLeft] = fftBuf[0];
    fftRole[kOthLeft] = fftBuf[1];
    fftRole[kCurRight] = fftBuf[2];
    fftRole[kOthRight] = fftBuf[3];

    SpectralProcessing_Init();
    WindDetection_Init(rateIndex);
    SmoothTransition_Init();
}

void Velmira_WindNR::Init_Buffered() {
    hopLength = fftLength / 2;
    ringLength = 2 * hopLength;
    std::memset(ring, 0, sizeof ring);
    ringReadIdx = 0;
    ringWriteIdx = hopLength;  // the ring's latency: H pairs of zeros first
    ringFillCount = 0;
}

void Velmira_WindNR::Exe(short (*out)[2], short (*in)[2], int numSamples) {
    if (numSamples < 1) return;
    const int half = fftLength / 2;
    int remaining = numSamples;
    while (remaining > 0) {
        const int c = remaining < half ? remaining : half;
        if (bufFlag == 1) {
            Exe_Buffered(out, in, c);
        } else {
            Exe_Frame(out, in, c);
        }
        out += c;
        in += c;
        remaining -= c;
    }
}

void Velmira_WindNR::Exe_Frame(short (*out)[2], short (*in)[2], int numSamples) {
    // The spectral path consumes and produces exactly one hop: a shorter
    // chunk (frame mode only) passes through unchanged and touches no state.
    if (numSamples < fftLength / 2) {
        CopyPairs(out, in, numSamples);
        return;
    }
    const WindPresent_T windPresent = WindDetection_Exe(in, numSamples);
    SmoothTransition_Exe(out, in, numSamples, windPresent);
}

void Velmira_WindNR::Exe_Buffered(short (*out)[2], short (*in)[2], int numSamples) {
    // A chunk of exactly one hop that starts an empty half of the ring
    // fills that half at once. The half is then processed straight from the
    // chunk, which leaves it as processing it in place after copying the
    // chunk in would: detection reads the input only, and the spectral path
    // reads every input pair before it writes an output pair. The ring's
    // indices move as the copy would move them.
    const uintptr_t from = reinterpret_cast<uintptr_t>(in), ringAt = reinterpret_cast<uintptr_t>(ring);
    const uintptr_t chunkBytes = sizeof(short[2]) * static_cast<uintptr_t>(numSamples > 0 ? numSamples : 0);
    if (numSamples == hopLength && ringFillCount == 0 &&
        (ringWriteIdx == 0 || ringWriteIdx == hopLength) &&
        (from + chunkBytes <= ringAt || ringAt + sizeof ring <= from)) {
        short (*half)[2] = ring + ringWriteIdx;
        ringWriteIdx += hopLength;
        if (ringWriteIdx >= ringLength) ringWriteIdx -= ringLength;
        Exe_Frame(half, in, hopLength);
        POPbuf(out, ring, numSamples);
        return;
    }
    if (PUSHbuf(ring, in, numSamples) == 1) {
        // The half just completed: the second one when the write index has
        // wrapped into the first.
        short (*half)[2] = (ringWriteIdx / hopLength == 0) ? ring + hopLength : ring;
        Exe_Frame(half, half, hopLength);
    }
    POPbuf(out, ring, numSamples);
}

int Velmira_WindNR::PUSHbuf(short (*ringBuf)[2], short (*in)[2], int numSamples) {
    const int space = ringLength - ringWriteIdx;
    if (space >= numSamples) {
        CopyPairs(ringBuf + ringWriteIdx, in, numSamples);
    } else {
        CopyPairs(ringBuf + ringWriteIdx, in, space);
        CopyPairs(ringBuf, in + space, numSamples - space);
    }
    ringWriteIdx += numSamples;
    if (ringWriteIdx >= ringLength) ringWriteIdx -= ringLength;
    ringFillCount += numSamples;
    if (ringFillCount >= hopLength) {
        ringFillCount -= hopLength;
        return 1;
    }
    return 0;
}

void Velmira_WindNR::POPbuf(short (*out)[2], short (*ringBuf)[2], int numSamples) {
    const int space = ringLength - ringReadIdx;
    if (space >= numSamples) {
        CopyPairs(out, ringBuf + ringReadIdx, numSamples);
    } else {
        CopyPairs(out, ringBuf + ringReadIdx, space);
        CopyPairs(out + space, ringBuf, numSamples - space);
    }
    ringReadIdx += numSamples;
    if (ringReadIdx >= ringLength) ringReadIdx -= ringLength;
}
