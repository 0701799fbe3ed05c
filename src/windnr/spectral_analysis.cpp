// Spectral analysis and synthesis of wind noise reduction: one hop of H
// stereo pairs is windowed into an N-point frame per channel (previous hop
// under the rising half window, current hop under the falling half), both
// channels go through one complex transform (left as real part, right as
// imaginary part), the two spectra are separated, suppressed, recombined,
// inverse-transformed, windowed again and overlap-added with the tail of
// the previous frame. With no suppression the output hop reproduces the
// previous input hop: the path's latency is H pairs.
//
// Formats: samples are 16-bit integers, the window is Q15; the frames and
// spectra are plain 32-bit integers whose scaling (spectra shifted right by
// 4, the inverse output by order - 4) gives the whole path unity gain. Sums
// wrap at 32 bits; the output is saturated to 16 bits.
#include <cstdint>

#include "common/fixed_point.h"
#include "windnr/windnr_kernels.h"
#include "windnr/spectral_analysis_internal.h"
#include "windfft/wind_fft_call.h"
#include "tavrorec_fft_neon.h"
#include "tavrorec_windnr.h"

namespace tavro {
namespace windnr {
namespace {

void windowPortable(const short (*in)[2], const int16_t* window, int h, int32_t* curL, int32_t* othL,
                    int32_t* curR, int32_t* othR) {
    for (int i = 0; i < h; ++i) {
        const int16_t xl = in[i][0], xr = in[i][1];
        curL[h + i] = mulShr16(xl, window[h - 1 - i], 15);
        othL[i] = mulShr16(xl, window[i], 15);
        curR[h + i] = mulShr16(xr, window[h - 1 - i], 15);
        othR[i] = mulShr16(xr, window[i], 15);
    }
}

void separatePortable(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
    const int h = n / 2;
    // Scaled by 1/16 as they are formed: (a >> 1) >> 4 = a >> 5 for the
    // halved bins, a >> 4 for bins 0 and H.
    specL[0] = {shr32(curL[0], 4), 0};
    specR[0] = {shr32(curR[0], 4), 0};
    for (int k = 1; k < h; ++k) {
        const int32_t zr = curL[k], zi = curR[k], zrm = curL[n - k], zim = curR[n - k];
        specL[k].re = shr32(add32w(zr, zrm), 5);
        specL[k].im = shr32(sub32w(zi, zim), 5);
        specR[k].re = shr32(add32w(zi, zim), 5);
        specR[k].im = shr32(sub32w(zrm, zr), 5);
    }
    specL[h] = {shr32(curL[h], 4), 0};
    specR[h] = {shr32(curR[h], 4), 0};
}

void recombinePortable(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
    const int h = n / 2;
    curL[0] = specL[0].re;
    curR[0] = specR[0].re;
    for (int k = 1; k < h; ++k) {
        const ComplexInt l = specL[k], r = specR[k];
        curL[k] = sub32w(l.re, r.im);
        curR[k] = add32w(l.im, r.re);
        curL[n - k] = add32w(l.re, r.im);
        curR[n - k] = sub32w(r.re, l.im);
    }
    curL[h] = specL[h].re;
    curR[h] = specR[h].re;
}

void synthesizePortable(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR,
                        const int16_t* window, int n, int shift, short (*out)[2]) {
    const int h = n / 2;
    for (int i = 0; i < n; ++i) {
        curL[i] = shr32(curL[i], shift);
        curR[i] = shr32(curR[i], shift);
    }

    // 8. Synthesis window and overlap-add with the previous frame's tail.
    for (int i = 0; i < h; ++i) {
        const int16_t wr = window[i], wf = window[h - 1 - i];
        // Doubled Q15 window products rounded at bit 16: (2 x w + 2^15) >> 16.
        const int32_t vl = add32w(mulShr32r(add32w(curL[i], curL[i]), wr, 16),
                                  mulShr32r(add32w(othL[h + i], othL[h + i]), wf, 16));
        const int32_t vr = add32w(mulShr32r(add32w(curR[i], curR[i]), wr, 16),
                                  mulShr32r(add32w(othR[h + i], othR[h + i]), wf, 16));
        out[i][0] = sat16(vl);
        out[i][1] = sat16(vr);
    }
}

}  // namespace

const AnalysisLoops kAnalysisPortable = {windowPortable, separatePortable, recombinePortable, synthesizePortable};

}  // namespace windnr
}  // namespace tavro

void Velmira_WindNR::Convert2Spectrum_Exe(short (*out)[2], short (*in)[2]) {
    using namespace tavro;
    const int n = fftLength;
    const int h = n / 2;
    int32_t* const curL = fftRole[kCurLeft];
    int32_t* const othL = fftRole[kOthLeft];
    int32_t* const curR = fftRole[kCurRight];
    int32_t* const othR = fftRole[kOthRight];
    ComplexInt* const specL = spectrum[kLeft];
    ComplexInt* const specR = spectrum[kRight];
    const tavro::windnr::AnalysisLoops& loops = *tavro::windnr::kernels().analysis;

    // 1. Windowing: the current hop completes this frame under the falling
    //    half and starts the next frame (in the other buffers) under the
    //    rising half. Every input pair is read here, before any output.
    loops.window(in, window, h, curL, othL, curR, othR);

    // 2. One complex transform: Z = FFT(left + j right). The pair checks the
    //    transform's bit-reversal table once for this and the inverse:
    //    nothing between them initialises the transform or returns to the
    //    host, so the table stays as it is.
    const tavro::neonfft::CallTransforms transforms;
    transforms.forward(curL, curR);

    // 3. Separation: L[k] = (Z[k] + conj Z[N-k]) / 2, R[k] = (Z[k] - conj Z[N-k]) / 2j;
    //    bins 0 and H are real in each spectrum and not halved; all scaled by 1/16.
    loops.separate(curL, curR, n, specL, specR);

    // 4. Suppression, in place on bins 0..H.
    SpectralProcessing_stereo(specL, specR);

    // 5. Recombination: Z = L + j R, with Z[N-k] from the conjugate symmetry
    //    of the two real signals' spectra.
    loops.recombine(specL, specR, n, curL, curR);

    // 6. Inverse transform: curL holds the left, curR the right time signal.
    transforms.inverse(curL, curR);

    // 7. Undo the transform pair's factor N against the spectra's 1/16.
    loops.synthesize(curL, curR, othL, othR, window, n, fftOrder - 4, out);

    // 10. Swap roles: the buffer just inverse-transformed keeps the next
    //     hop's overlap tail; the one holding this hop's rising-windowed
    //     samples becomes the next current frame.
    fftRole[kCurLeft] = othL;
    fftRole[kOthLeft] = curL;
    fftRole[kCurRight] = othR;
    fftRole[kOthRight] = curR;
}
