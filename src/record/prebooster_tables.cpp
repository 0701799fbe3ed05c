// Filter coefficient tables of the pre-booster, Q30 in 32 bits, in the
// order b0, b1, b2, -a1, -a2 (the biquad kernel adds c3*y[n-1] + c4*y[n-2]).
// The coefficients are given as designed numbers (bilinear transform,
// rounded to Q30), not recomputed here: the rounding of the design is part
// of the response.
#include "tavrorec_record_stage.h"

// Exported through their declarations in the public header.
extern "C" {

// Second-order Butterworth high-pass at 100 Hz: -3.01 dB at 100 Hz,
// -12.3 dB at 50 Hz, exact zero at DC (b0 + b1 + b2 = 0).
const int32_t fCoeff_48k[5] = {1063849116, -2127698232, 1063849116, 2127607086, -1054047555};
const int32_t fCoeff_44k[5] = {1062978650, -2125957299, 1062978650, 2125849407, -1052323368};
const int32_t fCoeff_32k[5] = {1058936991, -2117873982, 1058936991, 2117669842, -1044336297};
const int32_t fCoeff_24k[5] = {1054047540, -2108095079, 1054047540, 2107733822, -1034714513};
const int32_t fCoeff_22k[5] = {1052323346, -2104646693, 1052323346, 2104219405, -1031332157};
const int32_t fCoeff_16k[5] = {1044336221, -2088672443, 1044336221, 2087866987, -1015736075};
const int32_t fCoeff_8k[5] = {1015734915, -2031469830, 1015734915, 2028333824, -960864011};

// Second-order high-shelf: -6 dB above the shelf, -3 dB near 4 kHz.
const int32_t fCoeff_48k2[5] = {611615344, -695737118, 251010026, 1471226846, -564373274};
const int32_t fCoeff_44k2[5] = {617871395, -661697082, 236123085, 1415952429, -534508004};
const int32_t fCoeff_32k2[5] = {645939219, -506724159, 182502750, 1171144425, -419120411};
const int32_t fCoeff_24k2[5] = {677433184, -329012270, 144688184, 901852235, -321219509};
const int32_t fCoeff_22k2[5] = {687856126, -269413889, 136761549, 813838082, -295300044};

// Second-order peaking cut of -6 dB near 6 to 7.4 kHz, for hosts; the
// pre-booster does not run it.
const int32_t fCoeff_48k3[5] = {918010700, -867646286, 605065817, 867646286, -449334692};
const int32_t fCoeff_44k3[5] = {912907281, -765842402, 589706974, 765842402, -428872431};
const int32_t fCoeff_32k3[5] = {898911856, -342781161, 547587457, 342781161, -372757489};
const int32_t fCoeff_24k3[5] = {895618348, 66053250, 537675577, -66053250, -359552101};
const int32_t fCoeff_22k3[5] = {896505856, 186958872, 540346550, -186958872, -363110583};

}  // extern "C"
