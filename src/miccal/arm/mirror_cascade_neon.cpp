// The mirror cascade on NEON (ARMv7 and AArch64): the one channel's
// sections in 64-bit lanes, sections 0 and 1 in the two lanes of register
// P and section 2 in lane 0 of register Q, each section one sample behind
// the one before it, its input the previous step's output of that section
// (moved into place in registers). With a trailing section (the record
// stage's high-pass of a mirrored frame) the chain has up to four
// sections, the fourth in lane 1 of Q, and the outputs of the section
// ahead of the trailing one are ORed as they pass, for the silence test
// that reads them. The products, sums, fed-back words and
// saturation are the two-channel cascade's (arm/biquad_neon.cpp):
// vmlal_s32 forms the 32 x 32 -> 64-bit products and adds them with the
// scalar accumulator's 64-bit wrap; the output is the upper word >> 4
// saturated to 16 bits (acc >> 36 saturated), the fed-back words the upper
// word times 4 (wrapping) and the lower word. The last section's output
// goes to both values of its pair. The first and last steps, where some
// section has no sample, keep the idle lanes' state by a select; lanes past
// the chain have zero coefficients and are never read.
#include "common/isa_guard.h"

#include <cstring>
#include <type_traits>

#include "miccal/mirror_cascade.h"

namespace tavro {
namespace miccal {
namespace {

struct Lanes {
    int32x2_t b0, b1, b2, c3, c4;
    int32x2_t s0, s1, s2, s3;
    uint64x2_t s4;

    // Lane j holds section `first + j` where it is below `stages`.
    void load(const BiquadSection (&sec)[4], int first, int stages) {
        auto pair = [&](int32_t BiquadSection::*f) {
            int32_t v[2] = {0, 0};
            for (int j = 0; j < 2; ++j)
                if (first + j < stages) v[j] = sec[first + j].*f;
            return vld1_s32(v);
        };
        b0 = pair(&BiquadSection::b0);
        b1 = pair(&BiquadSection::b1);
        b2 = pair(&BiquadSection::b2);
        c3 = pair(&BiquadSection::c3);
        c4 = pair(&BiquadSection::c4);
        s0 = pair(&BiquadSection::s0);
        s1 = pair(&BiquadSection::s1);
        s2 = pair(&BiquadSection::s2);
        s3 = pair(&BiquadSection::s3);
        uint32_t w[2] = {0, 0};
        for (int j = 0; j < 2; ++j)
            if (first + j < stages) w[j] = sec[first + j].s4;
        s4 = vmovl_u32(vld1_u32(w));
    }

    void save(BiquadSection (&sec)[4], int first, int stages) const {
        int32_t v[2];
        auto put = [&](int32x2_t x, int32_t BiquadSection::*f) {
            vst1_s32(v, x);
            for (int j = 0; j < 2; ++j)
                if (first + j < stages) sec[first + j].*f = v[j];
        };
        put(s0, &BiquadSection::s0);
        put(s1, &BiquadSection::s1);
        put(s2, &BiquadSection::s2);
        put(s3, &BiquadSection::s3);
        uint64_t w[2];
        vst1q_u64(w, s4);
        for (int j = 0; j < 2; ++j)
            if (first + j < stages) sec[first + j].s4 = static_cast<uint32_t>(w[j]);
    }

    // One step of both lanes from the inputs xs; returns the upper
    // accumulator words. With Masked, lanes whose mask is zero keep their state.
    template <bool Masked>
    int32x2_t step(int32x2_t xs, uint64x2_t low32, uint32x2_t mask) {
        const int32x2_t hi = advance<Masked>(accumulate(xs), low32, mask);
        if (Masked) {
            s1 = vbsl_s32(mask, s0, s1);
            s0 = vbsl_s32(mask, xs, s0);
        } else {
            s1 = s0;
            s0 = xs;
        }
        return hi;
    }

    int64x2_t accumulate(int32x2_t xs) {
        int64x2_t acc = vmlal_s32(vreinterpretq_s64_u64(s4), b0, xs);
        acc = vmlal_s32(acc, b1, s0);
        acc = vmlal_s32(acc, b2, s1);
        acc = vmlal_s32(acc, c4, s3);
        return vmlal_s32(acc, c3, s2);
    }

    // The fed-back words of acc: s2, s3, s4 (step moves s0, s1).
    template <bool Masked>
    int32x2_t advance(int64x2_t acc, uint64x2_t low32, uint32x2_t mask) {
        const int32x2_t hi = vshrn_n_s64(acc, 32);
        const uint64x2_t low = vandq_u64(vreinterpretq_u64_s64(acc), low32);
        if (Masked) {
            const uint64x2_t wide = vreinterpretq_u64_s64(vmovl_s32(vreinterpret_s32_u32(mask)));
            s3 = vbsl_s32(mask, s2, s3);
            s2 = vbsl_s32(mask, vshl_n_s32(hi, 2), s2);
            s4 = vbslq_u64(wide, low, s4);
        } else {
            s3 = s2;
            s2 = vshl_n_s32(hi, 2);
            s4 = low;
        }
        return hi;
    }
};

// Runs the Stages (1 to 4) sections over count pairs: step k gives
// section s the sample k - s. y holds the saturated outputs of the last
// step, sections 0, 1, 2, 3 in lanes 0, 1, 2, 3. With Tap >= 0 the
// outputs of section Tap are ORed together; returns that OR (0 without).
// The input pairs are read from x, the output pairs written to y (x
// itself, or a buffer apart from it).
template <int Stages, int Tap>
int16_t mirrorRun(const int16_t *x, int16_t *y, int count, BiquadSection (&sec)[4]) {
    static_assert(Tap < Stages, "the tapped section is one of the chain's");
    constexpr int lead = Stages - 1;
    Lanes p, q;
    p.load(sec, 0, Stages);
    if (Stages > 2) q.load(sec, 2, Stages);
    const uint64x2_t low32 = vdupq_n_u64(0xffffffffu);
    int32x4_t handed = vdupq_n_s32(0);  // the last step's outputs x 64
    int16x4_t ored = vdup_n_s16(0);       // the inner steps' outputs ORed
    int16_t edgeOred = 0;                 // the tapped section's outputs in the edge steps

    // One step from the input pair at `in` to the output pair at `out`;
    // Edge where some section has no sample (only the sections that have
    // one advance; a null `in` or `out` there: no input or no output).
    auto step = [&](const int16_t *in, int16_t *out, auto edge, int k) {
        constexpr bool kEdge = decltype(edge)::value;
        uint32x2_t maskP = vdup_n_u32(0), maskQ = vdup_n_u32(0);
        int32x2_t xs = vdup_n_s32(0);
        if (kEdge) {
            auto on = [&](int s) { return s < Stages && k - s >= 0 && k - s < count ? 0xffffffffu : 0u; };
            const uint32_t mp[2] = {on(0), on(1)}, mq[2] = {on(2), on(3)};
            maskP = vld1_u32(mp);
            maskQ = vld1_u32(mq);
        }
        if (!kEdge || in) xs = vget_low_s32(vshll_n_s16(vld1_dup_s16(in + 1), 6));
        // P: the new sample and section 0's last output; Q: section 1's.
        const int32x2_t hiP = p.step<kEdge>(vext_s32(xs, vget_low_s32(handed), 1), low32, maskP);
        int32x4_t hi;
        if (Stages > 2) {
            hi = vcombine_s32(hiP, q.step<kEdge>(vget_low_s32(vextq_s32(handed, handed, 1)), low32, maskQ));
        } else {
            hi = vcombine_s32(hiP, hiP);
        }
        const int16x4_t y = vqshrn_n_s32(hi, 4);
        if (Tap >= 0) {
            // Only a section that had a sample has an output.
            if (!kEdge) {
                ored = vorr_s16(ored, y);
            } else if (k - Tap >= 0 && k - Tap < count) {
                edgeOred = static_cast<int16_t>(edgeOred | vget_lane_s16(y, Tap < 0 ? 0 : Tap));
            }
        }
        handed = vshll_n_s16(y, 6);
        if (!kEdge || out) {
            const int16x4_t both = vdup_lane_s16(y, Stages - 1);
            vst1_lane_u32(reinterpret_cast<uint32_t *>(out), vreinterpret_u32_s16(both), 0);
        }
    };
    std::integral_constant<bool, true> edge;
    std::integral_constant<bool, false> inner;
    auto edgeStep = [&](int k) {
        const int i = k - lead;
        step(k < count ? x + 2 * k : nullptr, i >= 0 && i < count ? y + 2 * i : nullptr, edge, k);
    };
    int k = 0;
    for (; k < lead && k < count; ++k) edgeStep(k);
    // Every section has a sample: four steps per pass, so that the state
    // moves become renamings.
    const int16_t *in = x + 2 * k;
    int16_t *out = y + 2 * (k - lead);
    for (; k + 4 <= count; k += 4, in += 8, out += 8) {
        step(in, out, inner, 0);
        step(in + 2, out + 2, inner, 0);
        step(in + 4, out + 4, inner, 0);
        step(in + 6, out + 6, inner, 0);
    }
    for (; k < count; ++k, in += 2, out += 2) step(in, out, inner, 0);
    for (; k < count + lead; ++k) edgeStep(k);
    p.save(sec, 0, Stages);
    if (Stages > 2) q.save(sec, 2, Stages);
    return Tap >= 0 ? static_cast<int16_t>(edgeOred | vget_lane_s16(ored, Tap < 0 ? 0 : Tap)) : 0;
}

}  // namespace

void mirrorCascadeNeon(int16_t *x, int n, const BiquadChain &chain) {
    if (n < 0 || chain.count < 1) return;
    const int count = n < 1 ? 1 : n;
    BiquadSection sec[4];
    for (int s = 0; s < chain.count; ++s) sec[s] = BiquadSection(chain.coef[s], chain.state[s]);
    if (chain.count == 1) mirrorRun<1, -1>(x, x, count, sec);
    if (chain.count == 2) mirrorRun<2, -1>(x, x, count, sec);
    if (chain.count == 3) mirrorRun<3, -1>(x, x, count, sec);
    for (int s = 0; s < chain.count; ++s) sec[s].save(chain.state[s]);
}

bool mirrorCascadeTrailNeon(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                            int32_t *state) {
    if (n < 1) return false;
    BiquadSection sec[4];
    for (int s = 0; s < chain.count; ++s) sec[s] = BiquadSection(chain.coef[s], chain.state[s]);
    sec[chain.count] = BiquadSection(coef, state);
    int16_t ored = 0;
    switch (chain.count) {
        case 0:
            // No section ahead of the trailing one: the silence test reads the input.
            for (int k = 0; k < n; ++k) ored = static_cast<int16_t>(ored | x[2 * k + 1]);
            mirrorRun<1, -1>(x, y, n, sec);
            break;
        case 1: ored = mirrorRun<2, 0>(x, y, n, sec); break;
        case 2: ored = mirrorRun<3, 1>(x, y, n, sec); break;
        default: ored = mirrorRun<4, 2>(x, y, n, sec); break;
    }
    for (int s = 0; s < chain.count; ++s) sec[s].save(chain.state[s]);
    sec[chain.count].save(state);
    return ored == 0;
}

}  // namespace miccal
}  // namespace tavro
