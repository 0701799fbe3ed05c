// Restart of the multiband compressor, for the chain: not exported.
#ifndef TAVROREC_MBC_RESTART_H
#define TAVROREC_MBC_RESTART_H

#include "tavrorec_mbc.h"

namespace tavro {
namespace mbc {

// Drops the audio the compressor delays (the block being gathered, the
// block being played out, each channel's previous hop and overlap-add tail),
// so that the next frame starts from rest; tuning and gain memory stay.
void restartDelay(MbcParam *state);

}  // namespace mbc
}  // namespace tavro

#endif
