// The analysis and synthesis loops of one hop written once over a small
// layer of vector operations, compiled for each instruction set. The
// layer supplies, for its vector type V of L 32-bit lanes (as many as fit:
// four in 128 bits, sixteen in 512; "four" below reads L):
//   V load(const int32_t*), void store(int32_t*, V), V add(V, V), V sub(V, V),
//   V shr5(V) (arithmetic), V shrBy(V, int) (arithmetic), V reverse(V),
//   void loadPairs(const short (*in)[2], V& left, V& right): four sample pairs,
//   V window(const int16_t* w): w[0..3] widened, V windowReversed(w): w[3..0],
//   V windowed(V x, V w) = (x * w) >> 15 for 16-bit x and w,
//   V doubledQ16(V a, V w) = R16((a + a) * w), low 32 bits,
//   void join(ComplexInt*, V re, V im), void split(const ComplexInt*, V& re, V& im),
//   void storePairs(short (*out)[2], V left, V right): saturated to 16 bits.
// Mirrored halves (N - k, the falling window) are loaded and stored with
// their lanes reversed. The separation and the recombination cover bins
// 1..H-1 in steps of L, the last step ending at H-1 (it may overlap the
// step before; both write the same values). Sizes the steps do not fit go
// through the portable loops.
#ifndef TAVROREC_WINDNR_SPECTRAL_ANALYSIS_VECTOR_H
#define TAVROREC_WINDNR_SPECTRAL_ANALYSIS_VECTOR_H

#include <cstdint>

#include "windnr/spectral_analysis_internal.h"

namespace tavro {
namespace windnr {

template <typename Ops>
struct VectorAnalysis {
    using V = typename Ops::V;
    static constexpr int L = sizeof(V) / sizeof(int32_t);  // lanes per vector

    static void window(const short (*in)[2], const int16_t* w, int h, int32_t* curL, int32_t* othL,
                       int32_t* curR, int32_t* othR) {
        if (h % L != 0) {
            kAnalysisPortable.window(in, w, h, curL, othL, curR, othR);
            return;
        }
        for (int i = 0; i < h; i += L) {
            V xl, xr;
            Ops::loadPairs(in + i, xl, xr);
            const V rising = Ops::window(w + i), falling = Ops::windowReversed(w + h - L - i);
            Ops::store(curL + h + i, Ops::windowed(xl, falling));
            Ops::store(othL + i, Ops::windowed(xl, rising));
            Ops::store(curR + h + i, Ops::windowed(xr, falling));
            Ops::store(othR + i, Ops::windowed(xr, rising));
        }
    }

    static void separate(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
        const int h = n / 2;
        if (h < L + 1) {
            kAnalysisPortable.separate(curL, curR, n, specL, specR);
            return;
        }
        // (a >> 1) >> 4 = a >> 5: the halving and the scaling by 1/16 at once.
        for (int k = 1;; k += L) {
            if (k > h - L) k = h - L;
            const V zr = Ops::load(curL + k), zi = Ops::load(curR + k);
            const V zrm = Ops::reverse(Ops::load(curL + n - k - (L - 1))),
                    zim = Ops::reverse(Ops::load(curR + n - k - (L - 1)));
            Ops::join(specL + k, Ops::shr5(Ops::add(zr, zrm)), Ops::shr5(Ops::sub(zi, zim)));
            Ops::join(specR + k, Ops::shr5(Ops::add(zi, zim)), Ops::shr5(Ops::sub(zrm, zr)));
            if (k == h - L) break;
        }
        specL[0] = {curL[0] >> 4, 0};
        specR[0] = {curR[0] >> 4, 0};
        specL[h] = {curL[h] >> 4, 0};
        specR[h] = {curR[h] >> 4, 0};
    }

    static void recombine(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
        const int h = n / 2;
        if (h < L + 1) {
            kAnalysisPortable.recombine(specL, specR, n, curL, curR);
            return;
        }
        for (int k = 1;; k += L) {
            if (k > h - L) k = h - L;
            V lre, lim, rre, rim;
            Ops::split(specL + k, lre, lim);
            Ops::split(specR + k, rre, rim);
            Ops::store(curL + k, Ops::sub(lre, rim));
            Ops::store(curR + k, Ops::add(lim, rre));
            Ops::store(curL + n - k - (L - 1), Ops::reverse(Ops::add(lre, rim)));
            Ops::store(curR + n - k - (L - 1), Ops::reverse(Ops::sub(rre, lim)));
            if (k == h - L) break;
        }
        curL[0] = specL[0].re;
        curR[0] = specR[0].re;
        curL[h] = specL[h].re;
        curR[h] = specR[h].re;
    }

    static void synthesize(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR,
                           const int16_t* w, int n, int shift, short (*out)[2]) {
        const int h = n / 2;
        if (h % L != 0) {
            kAnalysisPortable.synthesize(curL, curR, othL, othR, w, n, shift, out);
            return;
        }
        for (int i = 0; i < n; i += L) {
            Ops::store(curL + i, Ops::shrBy(Ops::load(curL + i), shift));
            Ops::store(curR + i, Ops::shrBy(Ops::load(curR + i), shift));
        }
        for (int i = 0; i < h; i += L) {
            const V rising = Ops::window(w + i), falling = Ops::windowReversed(w + h - L - i);
            const V vl = Ops::add(Ops::doubledQ16(Ops::load(curL + i), rising),
                                  Ops::doubledQ16(Ops::load(othL + h + i), falling));
            const V vr = Ops::add(Ops::doubledQ16(Ops::load(curR + i), rising),
                                  Ops::doubledQ16(Ops::load(othR + h + i), falling));
            Ops::storePairs(out + i, vl, vr);
        }
    }

    static constexpr AnalysisLoops loops() { return {window, separate, recombine, synthesize}; }
};

}  // namespace windnr
}  // namespace tavro

#endif
