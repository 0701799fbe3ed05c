// Restart of the record stage, for the chain: not exported.
#ifndef TAVROREC_RECORD_RESTART_H
#define TAVROREC_RECORD_RESTART_H

namespace tavro {
namespace record {

// Drops the audio the record stage delays: the main DRC's look-ahead frame
// (para1's delay line) and the memory of the 100 Hz high-pass and the high
// shelf ahead of the gain stages (state slots 1 and 2 of iir32str and
// iir32micCal), which would otherwise ring the last audio they filtered into
// the next frame. Levels, gains and configuration stay.
void restartLookAheadAndFilters();

}  // namespace record
}  // namespace tavro

#endif
