// The balance test's band filter on ARMv7 NEON: the shared two-lane loop.
// With the 16-bit coefficient held as c 2^15, the rounding doubling
// multiply-high vqrdmulh(w, c 2^15) = (2 w c 2^15 + 2^31) >> 32 is
// (c w + 2^15) >> 16 exactly: it saturates only for two operands of -2^31,
// which c 2^15 never is, and the result (at most 2^30 in magnitude) is its
// own low word. The sums wrap at 32 bits like the scalar ones.

#include "common/isa_guard.h"

#include <cstring>

#include "windnr/wind_bands_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct NeonOps {
    using V = int32x2_t;
    static V dup(int32_t v) { return vdup_n_s32(v); }
    static V coef(int16_t c) { return vdup_n_s32(static_cast<int32_t>(c) * 32768); }
    static V pair(int32_t l, int32_t r) { return vset_lane_s32(r, vdup_n_s32(l), 1); }
    static void lanes(V v, int32_t* two) { vst1_s32(two, v); }
    static V add(V a, V b) { return vadd_s32(a, b); }
    static V shl2(V a) { return vshl_n_s32(a, 2); }
    static V abs(V a) { return vabs_s32(a); }  // vabs wraps, vqabs would saturate
    static V r16(V c, V w) { return vqrdmulh_s32(w, c); }
    static V input(const short* p) {
        uint32_t w;  // the two samples as one word
        std::memcpy(&w, p, sizeof w);
        return vget_low_s32(vmovl_s16(vreinterpret_s16_u32(vdup_n_u32(w))));
    }
};

}  // namespace

void bandFilterNeon(const int16_t* coef, int32_t* state, int32_t (*scratch)[2], const short (*in)[2], int n,
                    int32_t* sum) {
    VectorBands<NeonOps>::run(coef, state, scratch, in, n, sum);
}

}  // namespace windnr
}  // namespace tavro
