// The vectorised transform's passes, written once over a small layer of
// four-lane operations and compiled for each instruction set (NEON on ARM,
// AVX2-era SSE on x86-64). The layer supplies, for its vector type V:
//   V load(const int32_t*), void store(int32_t*, V), V add(V, V), V sub(V, V),
//   V neg(V), V dup(int32_t), V qrdmulh(V x, V w) = R(x, w) per lane,
//   void transpose(V&, V&, V&, V&) (lane k of row i to lane i of row k),
//   void loadEntries4(const int32_t* p, V& c, V& s): four (cosine, sine)
//     entries deinterleaved,
//   void loadEntries8(const int32_t* p, V& c0, V& s0, V& c1, V& s1): eight
//     entries, even ones into (c0, s0), odd ones into (c1, s1).
// Sums and differences wrap like the scalar adder and R is exact, so every
// instantiation equals the portable passes bit for bit.
#ifndef TAVROREC_NEON_FFT_VECTOR_PASSES_H
#define TAVROREC_NEON_FFT_VECTOR_PASSES_H

#include <cstdint>

#include "windfft/neon_fft_internal.h"

namespace tavro {
namespace neonfft {

template <typename Ops>
struct VectorPasses {
    using V = typename Ops::V;

    // Four complex values, real and imaginary parts in separate vectors.
    struct Cx4 {
        V re, im;
    };

    static Cx4 load(const int32_t* re, const int32_t* im, int i) { return {Ops::load(re + i), Ops::load(im + i)}; }
    static void store(int32_t* re, int32_t* im, int i, const Cx4& v) {
        Ops::store(re + i, v.re);
        Ops::store(im + i, v.im);
    }

    // a, b = a + t, a - t.
    static void combine(Cx4& a, Cx4& b, V tr, V ti) {
        b.re = Ops::sub(a.re, tr);
        b.im = Ops::sub(a.im, ti);
        a.re = Ops::add(a.re, tr);
        a.im = Ops::add(a.im, ti);
    }

    // Butterfly with per-lane twiddles (c, s).
    static void butterfly(Cx4& a, Cx4& b, V c, V s) {
        const V tr = Ops::sub(Ops::qrdmulh(b.re, c), Ops::qrdmulh(b.im, s));
        const V ti = Ops::add(Ops::qrdmulh(b.re, s), Ops::qrdmulh(b.im, c));
        combine(a, b, tr, ti);
    }
    // Butterfly with one twiddle entry (c, s) in every lane.
    static void butterfly(Cx4& a, Cx4& b, const int32_t* entry) {
        butterfly(a, b, Ops::dup(entry[0]), Ops::dup(entry[1]));
    }
    // W = 1: t = b.
    static void butterflyOne(Cx4& a, Cx4& b) { combine(a, b, b.re, b.im); }
    // W = -j: t = (b.im, -b.re).
    static void butterflyMinusJ(Cx4& a, Cx4& b) { combine(a, b, b.im, Ops::neg(b.re)); }
    // W = e^(-j pi/4): t = (P + Q, Q - P); W = e^(-j 3pi/4): t = (Q - P, -(P + Q)).
    static void butterflyDiagonal(Cx4& a, Cx4& b, bool odd) {
        const V k = Ops::dup(kHalfSqrt2Q31);
        const V p = Ops::qrdmulh(b.re, k);
        const V q = Ops::qrdmulh(b.im, k);
        const V sum = Ops::add(p, q), diff = Ops::sub(q, p);
        if (odd)
            combine(a, b, diff, Ops::neg(sum));
        else
            combine(a, b, sum, diff);
    }

    // Lanes per vector: four, or as many as the layer's vector holds (the
    // first pass is also run on wider vectors, where e is a multiple of them).
    static constexpr int L = sizeof(V) / sizeof(int32_t);

    static void stage1(int32_t* re, int32_t* im, int order) { stage1With<false>(re, im, order); }

    // Stage 1, with Conj the input's imaginary parts negated as they are
    // loaded (complconj fused into the first pass of an inverse).
    template <bool Conj>
    static void stage1With(int32_t* re, int32_t* im, int order) {
        if (!validOrder(order)) return;
        const int e = (1 << order) / 8;  // a multiple of 4 for every valid order
        for (int j = 0; j < e; j += L) {
            Cx4 x[8];
            for (int m = 0; m < 8; ++m) {
                x[m] = load(re, im, j + m * e);
                if (Conj) x[m].im = Ops::neg(x[m].im);
            }
            for (int m = 0; m < 4; ++m) butterflyOne(x[m], x[m + 4]);
            butterflyOne(x[0], x[2]);
            butterflyOne(x[1], x[3]);
            butterflyMinusJ(x[4], x[6]);
            butterflyMinusJ(x[5], x[7]);
            butterflyOne(x[0], x[1]);
            butterflyMinusJ(x[2], x[3]);
            butterflyDiagonal(x[4], x[5], false);
            butterflyDiagonal(x[6], x[7], true);
            for (int m = 0; m < 8; ++m) store(re, im, j + m * e, x[m]);
        }
    }

    static void stage2_3(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4,
                         int span) {
        if (!validSpan(span)) return;
        // The block's seven twiddles, each broadcast to all four lanes once.
        const V c1 = Ops::dup(tw1[0]), s1 = Ops::dup(tw1[1]);
        V c2[2], s2[2], c4[4], s4[4];
        for (int h = 0; h < 2; ++h) {
            c2[h] = Ops::dup(tw2[2 * h]);
            s2[h] = Ops::dup(tw2[2 * h + 1]);
        }
        for (int q = 0; q < 4; ++q) {
            c4[q] = Ops::dup(tw4[2 * q]);
            s4[q] = Ops::dup(tw4[2 * q + 1]);
        }
        for (int i = 0; i < span; i += 4) {
            Cx4 x[8];
            for (int m = 0; m < 8; ++m) x[m] = load(re, im, i + m * span);
            for (int m = 0; m < 4; ++m) butterfly(x[m], x[m + 4], c1, s1);
            for (int h = 0; h < 2; ++h) {
                butterfly(x[4 * h], x[4 * h + 2], c2[h], s2[h]);
                butterfly(x[4 * h + 1], x[4 * h + 3], c2[h], s2[h]);
            }
            for (int q = 0; q < 4; ++q) butterfly(x[2 * q], x[2 * q + 1], c4[q], s4[q]);
            for (int m = 0; m < 8; ++m) store(re, im, i + m * span, x[m]);
        }
    }

    static void stage2_2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span) {
        if (!validSpan(span)) return;
        for (int i = 0; i < span; i += 4) {
            Cx4 x[4];
            for (int m = 0; m < 4; ++m) x[m] = load(re, im, i + m * span);
            butterfly(x[0], x[2], tw1);
            butterfly(x[1], x[3], tw1);
            butterfly(x[0], x[1], tw2);
            butterfly(x[2], x[3], tw2 + 2);
            for (int m = 0; m < 4; ++m) store(re, im, i + m * span, x[m]);
        }
    }

    static void stage2_1(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
        if (groups < 1 || groups > kMaxGroups) return;
        for (int b = 0; b < groups; ++b) {
            Cx4 lo = load(re, im, 8 * b), hi = load(re, im, 8 * b + 4);
            butterfly(lo, hi, twiddle + 2 * b);
            store(re, im, 8 * b, lo);
            store(re, im, 8 * b + 4, hi);
        }
    }

    static void stage3(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
        if (!validOrder(order)) return;
        const int steps = (1 << order) / 16;
        for (int m = 0; m < steps; ++m) {
            const int base = 16 * m;
            // Rows of four consecutive points, transposed so that vector i holds
            // points 4k + i of the four 4-point groups k = 0..3 of the tile.
            Cx4 t[4];
            for (int r = 0; r < 4; ++r) t[r] = load(re, im, base + 4 * r);
            Ops::transpose(t[0].re, t[1].re, t[2].re, t[3].re);
            Ops::transpose(t[0].im, t[1].im, t[2].im, t[3].im);
            // Span 2: lane k uses entry 4m + k.
            V c4, s4;
            Ops::loadEntries4(twiddle + 2 * 4 * m, c4, s4);
            butterfly(t[0], t[2], c4, s4);
            butterfly(t[1], t[3], c4, s4);
            // Span 1: lane k uses entry 8m + 2k (points 4k, 4k + 1) and
            // 8m + 2k + 1 (points 4k + 2, 4k + 3).
            V ce, se, co, so;
            Ops::loadEntries8(twiddle + 2 * 8 * m, ce, se, co, so);
            butterfly(t[0], t[1], ce, se);
            butterfly(t[2], t[3], co, so);
            Ops::transpose(t[0].re, t[1].re, t[2].re, t[3].re);
            Ops::transpose(t[0].im, t[1].im, t[2].im, t[3].im);
            for (int r = 0; r < 4; ++r) store(re, im, base + 4 * r, t[r]);
        }
    }

    static void complconj(int32_t* im, int order) {
        if (!validOrder(order)) return;
        const int n = 1 << order;
        for (int i = 0; i < n; i += 16) {
            Ops::store(im + i, Ops::neg(Ops::load(im + i)));
            Ops::store(im + i + 4, Ops::neg(Ops::load(im + i + 4)));
            Ops::store(im + i + 8, Ops::neg(Ops::load(im + i + 8)));
            Ops::store(im + i + 12, Ops::neg(Ops::load(im + i + 12)));
        }
    }
};

}  // namespace neonfft
}  // namespace tavro

#endif
