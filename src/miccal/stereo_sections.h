// The calibration's stereo biquad sections, offered to the stages that
// filter both channels of an interleaved buffer with second-order
// sections of their own (the record stage's pre-booster): one section, or
// two in a row, each channel with its own coefficient set and state slot.
// Every channel's arithmetic is the calibration's one-channel section,
// bit for bit (Q30 coefficients b0, b1, b2, -a1, -a2; five state words;
// input x 64, output acc >> 36 saturated to 16 bits). The kernels behind
// them are the calibration's (miccal_kernels.h), the same at every level
// for every stage.
#ifndef TAVROREC_MICCAL_STEREO_SECTIONS_H
#define TAVROREC_MICCAL_STEREO_SECTIONS_H

#include <cstdint>

namespace tavro {
namespace miccal {

// One section on both channels: coef[0] / state[0] the left channel's
// (x[0], x[2], ...), coef[1] / state[1] the right channel's (x[1], x[3],
// ...). The two state slots are distinct; the coefficient sets may be one.
struct StereoBiquad {
    const int32_t *coef[2];
    int32_t *state[2];
};

// The kernels' forms: pairs >= 1 interleaved pairs filtered in place by
// section s, or by section a and then section b.
using StereoSectionFn = void (*)(int16_t *x, int pairs, const StereoBiquad &s);
using StereoSectionsFn = void (*)(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);

// Section s on both channels of `pairs` interleaved pairs, with the
// one-channel section's counts (below 1 pair one pair is filtered, below 0
// none), by the kernel of the level in force.
void stereoSection(int16_t *x, int pairs, const StereoBiquad &s);
// Section a, then section b, on both channels, the same counts.
void stereoSections(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);

// Sections a and b on both channels of pairs >= 1 interleaved pairs (as
// StereoSectionsFn), then each filtered value y given the input gain
// 32767 (the record stage's): x = (y * 32767) >> 15; with the levels of the frame formed
// on the way: the largest magnitude of the filtered values and of the
// gained ones (-32768 counting 32767), and the single-precision sum, in
// pair order from 0, of the squares of the louder gained sample of each
// pair (the right one unless the left is strictly louder; scaled by 2^-15).
struct SectionsLevels {
    float squares;
    int16_t peak, gainedPeak;
};
// The AVX2 kernel; the record stage's kernel map offers it.
SectionsLevels stereoSectionsLevelsAvx2(int16_t *x, int pairs, const StereoBiquad &a, const StereoBiquad &b);

}  // namespace miccal
}  // namespace tavro

#endif
