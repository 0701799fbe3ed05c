// The balance test's band filter written once over a small layer of
// two-lane operations (left and right microphone), compiled for each
// instruction set; the three sections are fused per sample and the scratch
// still receives each sample after section 2. The layer supplies, for its
// two-lane type V:
//   V dup(int32_t), V pair(int32_t left, int32_t right), void lanes(V, int32_t* two),
//   V coef(int16_t c): c in the form r16 takes it,
//   V add(V, V), V shl2(V), V abs(V) (wrapping: |-2^31| = -2^31),
//   V r16(V c, V w) = (c w + 2^15) >> 16 with the product in 64 bits, low word
//     (c from coef),
//   V input(const short* pair): the two samples sign-extended.
#ifndef TAVROREC_WINDNR_WIND_BANDS_VECTOR_H
#define TAVROREC_WINDNR_WIND_BANDS_VECTOR_H

#include <cstdint>

#include "windnr/wind_bands_internal.h"

namespace tavro {
namespace windnr {

template <typename Ops>
struct VectorBands {
    using V = typename Ops::V;

    struct Lanes {
        V b0, b1, b2, a1, a2;  // coefficients, the same in both lanes
        V w1, w2;              // (left, right)
    };

    static Lanes load(const int16_t* c, const int32_t* st) {
        return {Ops::coef(c[0]), Ops::coef(c[1]), Ops::coef(c[2]), Ops::coef(c[3]), Ops::coef(c[4]),
                Ops::pair(st[0], st[2]), Ops::pair(st[1], st[3])};
    }

    static void store(const Lanes& s, int32_t* st) {
        int32_t w1[2], w2[2];
        Ops::lanes(s.w1, w1);
        Ops::lanes(s.w2, w2);
        st[0] = w1[0];
        st[1] = w2[0];
        st[2] = w1[1];
        st[3] = w2[1];
    }

    // w0 = 4 (x + R16(a2' w2) + R16(a1' w1)), y = R16(b1 w1) + R16(b2 w2) + R16(b0 w0).
    static V section(Lanes& s, V x) {
        const V w0 = Ops::shl2(Ops::add(Ops::add(x, Ops::r16(s.a2, s.w2)), Ops::r16(s.a1, s.w1)));
        const V y = Ops::add(Ops::add(Ops::r16(s.b1, s.w1), Ops::r16(s.b2, s.w2)), Ops::r16(s.b0, w0));
        s.w2 = s.w1;
        s.w1 = w0;
        return y;
    }

    static void run(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t* sum) {
        Lanes s1 = load(coef, state), s2 = load(coef + 5, state + 4), s3 = load(coef + 10, state + 8);
        V acc = Ops::pair(sum[0], sum[1]);
        auto sample = [&](int i) {
            const V y2 = section(s2, section(s1, Ops::input(in[i])));
            Ops::lanes(y2, scratch[i]);
            acc = Ops::add(acc, Ops::abs(section(s3, y2)));
        };
        // Two samples per pass, so that the state moves become renamings.
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            sample(i);
            sample(i + 1);
        }
        if (i < n) sample(i);
        Ops::lanes(acc, sum);
        store(s1, state);
        store(s2, state + 4);
        store(s3, state + 8);
    }
};

}  // namespace windnr
}  // namespace tavro

#endif
