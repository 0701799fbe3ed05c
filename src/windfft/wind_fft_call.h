// The wind transform offered to the wind stage beside the exported names:
// the forward and inverse transform of one call of the library.
#ifndef TAVROREC_WIND_FFT_CALL_H
#define TAVROREC_WIND_FFT_CALL_H

#include <cstdint>

namespace tavro {
namespace neonfft {

struct CheckedTransforms;

// The transforms of one call of the library, at the order in force: the
// results of Orvanta_FFT_NEON and Orvanta_IFFT_NEON, with the table checked
// once, when the pair is made. neonBitRev and neonFftOrder change only in
// Orvanta_FFT_NEON_Init or by the host between calls of the library, so a
// pair lives within the call that makes it, and its caller calls neither
// the initialisation nor the host in between.
class CallTransforms {
public:
    CallTransforms();
    void forward(int32_t* re, int32_t* im) const;
    void inverse(int32_t* re, int32_t* im) const;

private:
    const CheckedTransforms* checked_;
    int32_t order_;
    bool reverses_;
};

}  // namespace neonfft
}  // namespace tavro

#endif
