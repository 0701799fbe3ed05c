// Frame engine of the compressor: regrouping of the caller's samples into
// blocks of 256 sample frames per channel, and the short-time Fourier
// transform over each block (hop 128, analysis window, forward transform,
// per-bin gains, inverse transform, synthesis window, overlap-add).
//
// Delay: preBuffering hands each processed block back one block later (256
// frames) and the overlap-add finishes a hop one hop later (128 frames), so
// the output is the processed input delayed by exactly 384 sample frames.
#include <climits>
#include <cstring>

#include "common/fixed_point.h"
#include "mbc/mbc_simd.h"
#include "tavrorec_fft.h"
#include "tavrorec_mbc.h"

namespace {

constexpr int32_t kFft = TAVROREC_MBC_FFT_SIZE;
constexpr int32_t kHop = TAVROREC_MBC_HOP_SIZE;
constexpr int32_t kMaxBlock = 512;  // inFrame / outFrame samples

bool channelsValid(int32_t n) { return n >= 1 && n <= TAVROREC_MBC_MAX_CHANNELS; }

// The framing the engine's buffers are laid out for, as MBCInit sets it.
bool framingValid(const MbcParam *state) {
    return state->fftSize == kFft && state->hopSize == kHop && state->fftOrder == 8;
}

// The hop's per-channel sample work through the exported kernels.
void analysisPortable(int16_t *history, const int16_t *hop, int32_t c, int32_t nc, int32_t *specRe) {
    memCopyS2L(history, specRe, kHop);
    channelExtract(hop + c, history, kHop, nc);
    memCopyS2L(history, specRe + kHop, kHop);
    windowingL(specRe, mbcWindow, kFft, 15);
}

void synthesisPortable(int32_t *specRe, int16_t *olaTail, int16_t *hop, int32_t c, int32_t nc) {
    windowingL(specRe, mbcWindow, kFft, 15);
    memAdd(specRe, olaTail, kHop);
    channelWrite(olaTail, hop + c, kHop, nc);
    memCopyL2S(specRe + kHop, olaTail, kHop);
}

const tavro::mbc::HopKernels kPortableHop = {analysisPortable, synthesisPortable, nullptr};

}  // namespace

void tavro::mbc::exeCorePortable(MbcParam *state, int32_t frameLen, int16_t *block) {
    exeCoreWith(kPortableHop, state, frameLen, block);
}

extern "C" {

// Moves the caller's samples io[readPos..] into inFrame[fillCount..] and
// plays out the previous block from outFrame at the same block offsets:
// each position of io is read before it is overwritten. A block length
// outside 1..512 (the block buffers) does nothing.
TAVROREC_EXPORT int32_t preBuffering(MbcParam *state, int16_t *io, int16_t *inFrame,
                                     int16_t *outFrame, int32_t total, int32_t blockLen) {
    if (blockLen < 1 || blockLen > kMaxBlock || state->readPos < 0) return 0;
    const int32_t readPos = state->readPos;
    // A negative count (never written by the engine) counts as an empty block.
    const int32_t fill = state->fillCount < 0 ? 0 : state->fillCount;
    const int64_t rem = static_cast<int64_t>(total) - readPos;
    const int64_t space = static_cast<int64_t>(blockLen) - fill;
    if (rem < space) {
        // The remaining samples do not complete the block.
        if (readPos < total) {
            const size_t n = static_cast<size_t>(rem);
            std::memcpy(inFrame + fill, io + readPos, n * sizeof(int16_t));
            std::memcpy(io + readPos, outFrame + fill, n * sizeof(int16_t));
            state->fillCount = fill + static_cast<int32_t>(rem);
            state->readPos = total;
        }
        return 0;
    }
    if (fill < blockLen) {
        const size_t n = static_cast<size_t>(space);
        std::memcpy(inFrame + fill, io + readPos, n * sizeof(int16_t));
        std::memcpy(io + readPos, outFrame + fill, n * sizeof(int16_t));
        state->readPos = readPos + static_cast<int32_t>(space);
    }
    state->fillCount = 0;
    return 1;
}

// Per hop: window the previous and the new hop of each channel, transform,
// compute the linked gains, apply them, transform back, window again and
// overlap-add; the finished hop replaces its input in the block. Only whole
// hops are processed: a partial last hop is left as it is.
TAVROREC_EXPORT void MBCExeCore(MbcParam *state, int32_t frameLen, int16_t *block) {
    const int32_t nc = state->numChannels;
    if (!channelsValid(nc) || !framingValid(state)) return;
    tavro::mbc::kernels().exeCore(state, frameLen, block);
}

// Processes nFrames interleaved frames of buf in place, block by block.
// Nothing unless the state holds one or two channels in its framing.
TAVROREC_EXPORT void MBCExe(MbcParam *state, int32_t nFrames, int16_t *buf) {
    const int32_t nc = state->numChannels;
    if (!channelsValid(nc) || !framingValid(state)) return;
    if (nFrames > INT32_MAX / nc) return;
    const int32_t total = nc * nFrames;
    const int32_t blockLen = nc * state->fftSize;
    state->readPos = 0;
    while (total > state->readPos) {
        if (preBuffering(state, buf, state->inFrame, state->outFrame, total, blockLen) == 1) {
            MBCExeCore(state, state->fftSize, state->inFrame);
            std::memcpy(state->outFrame, state->inFrame,
                        static_cast<size_t>(blockLen) * sizeof(int16_t));
        }
    }
}

}  // extern "C"
