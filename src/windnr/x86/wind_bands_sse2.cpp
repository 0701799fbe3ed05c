// The balance test's band filter at the SSE2 level. SSE2 has no signed
// 32 x 32 -> 64-bit vector product, so the two lanes (left and right
// microphone) are two scalar words; what this gains over the portable
// filter is the shared loop's order: the three sections fused per sample,
// so the six recurrences (each a chain of a product, adds and a shift)
// overlap instead of running one after another through the hop. The
// arithmetic is the named fixed-point vocabulary of the portable form.

#include "common/isa_guard.h"

#include "common/fixed_point.h"
#include "windnr/wind_bands_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct ScalarPairOps {
    struct V {
        int32_t l, r;
    };
    static V dup(int32_t v) { return {v, v}; }
    static V coef(int16_t c) { return dup(c); }
    static V pair(int32_t l, int32_t r) { return {l, r}; }
    static void lanes(V v, int32_t* two) {
        two[0] = v.l;
        two[1] = v.r;
    }
    static V add(V a, V b) { return {add32w(a.l, b.l), add32w(a.r, b.r)}; }
    static V shl2(V a) { return {shl32w(a.l, 2), shl32w(a.r, 2)}; }
    static V abs(V a) { return {abs32w(a.l), abs32w(a.r)}; }
    static V r16(V c, V w) { return {mulShr32r(c.l, w.l, 16), mulShr32r(c.r, w.r, 16)}; }
    static V input(const short* p) { return {p[0], p[1]}; }
};

}  // namespace

void bandFilterSse2(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t* sum) {
    VectorBands<ScalarPairOps>::run(coef, state, scratch, in, n, sum);
}

}  // namespace windnr
}  // namespace tavro
