// NEON passes of the vectorised transform (ARM only): four int32 lanes per
// operation on split real and imaginary arrays. The Q31 products are
// VQRDMULH, the saturating rounding doubling multiply-high, which is exactly
// R(x, w) = (2 x w + 2^31) >> 32; sums and differences wrap like the scalar
// adder. The results equal the portable passes bit for bit.

#include "common/isa_guard.h"

#include <cstdint>

#include "windfft/neon_fft_internal.h"
#include "windfft/neon_fft_vector_passes.h"
#include "tavrorec_fft_neon.h"

namespace tavro {
namespace neonfft {
namespace {

struct NeonOps {
    using V = int32x4_t;
    static V load(const int32_t* p) { return vld1q_s32(p); }
    static void store(int32_t* p, V v) { vst1q_s32(p, v); }
    static V add(V a, V b) { return vaddq_s32(a, b); }
    static V sub(V a, V b) { return vsubq_s32(a, b); }
    static V neg(V a) { return vnegq_s32(a); }
    static V dup(int32_t v) { return vdupq_n_s32(v); }
    static V qrdmulh(V x, V w) { return vqrdmulhq_s32(x, w); }
    // vtrn in pairs of rows, then the 2 x 2 blocks of halves exchanged:
    // (a, b) <- ((a.low, b.low), (a.high, b.high)) is one vswp of a's high
    // and b's low half on A32 (the compiler forms the vcombines with moves),
    // two 64-bit zips on A64, which has no vswp.
#if defined(__aarch64__)
    static void swapHalves(V& a, V& b) {
        const int64x2_t a64 = vreinterpretq_s64_s32(a), b64 = vreinterpretq_s64_s32(b);
        a = vreinterpretq_s32_s64(vzip1q_s64(a64, b64));
        b = vreinterpretq_s32_s64(vzip2q_s64(a64, b64));
    }
#else
    static void swapHalves(V& a, V& b) { asm("vswp %f0, %e1" : "+w"(a), "+w"(b)); }
#endif
    static void transpose(V& r0, V& r1, V& r2, V& r3) {
        const int32x4x2_t p01 = vtrnq_s32(r0, r1);
        const int32x4x2_t p23 = vtrnq_s32(r2, r3);
        r0 = p01.val[0];
        r2 = p23.val[0];
        r1 = p01.val[1];
        r3 = p23.val[1];
        swapHalves(r0, r2);
        swapHalves(r1, r3);
    }
    static void loadEntries4(const int32_t* p, V& c, V& s) {
        const int32x4x2_t w = vld2q_s32(p);
        c = w.val[0];
        s = w.val[1];
    }
    static void loadEntries8(const int32_t* p, V& c0, V& s0, V& c1, V& s1) {
        const int32x4x4_t w = vld4q_s32(p);
        c0 = w.val[0];
        s0 = w.val[1];
        c1 = w.val[2];
        s1 = w.val[3];
    }
};

using P = VectorPasses<NeonOps>;
using Cx4 = P::Cx4;

// Butterfly with the twiddle entry (c, s) held in one d register, the
// products taken by lane (so that the block's seven entries take four
// registers rather than fourteen).
inline void butterflyEntry(Cx4& a, Cx4& b, int32x2_t w) {
    const int32x4_t tr = vsubq_s32(vqrdmulhq_lane_s32(b.re, w, 0), vqrdmulhq_lane_s32(b.im, w, 1));
    const int32x4_t ti = vaddq_s32(vqrdmulhq_lane_s32(b.re, w, 1), vqrdmulhq_lane_s32(b.im, w, 0));
    P::combine(a, b, tr, ti);
}

// The last two stages of one half of a radix-8 block: points 0..3 of the
// half (x), twiddles w2 for the pairs (0, 2), (1, 3) and w4a, w4b for
// (0, 1) and (2, 3).
inline void quarterStages(Cx4* x, int32x2_t w2, int32x2_t w4a, int32x2_t w4b) {
    butterflyEntry(x[0], x[2], w2);
    butterflyEntry(x[1], x[3], w2);
    butterflyEntry(x[0], x[1], w4a);
    butterflyEntry(x[2], x[3], w4b);
}

// Rows m of a block walked with one pointer per array, a stride apart.
inline void loadRows(const int32_t* r, const int32_t* m, int stride, Cx4* x, int count) {
    for (int k = 0; k < count; ++k, r += stride, m += stride) x[k] = {vld1q_s32(r), vld1q_s32(m)};
}
inline void storeRows(int32_t* r, int32_t* m, int stride, const Cx4* x, int count) {
    for (int k = 0; k < count; ++k, r += stride, m += stride) {
        vst1q_s32(r, x[k].re);
        vst1q_s32(m, x[k].im);
    }
}

// The last two stages (spans 2 and 1) of the 16-point tile m at base,
// whose four rows t lie transposed as vld4 gives them (vector i holds
// points 4k + i of the groups k = 0..3), then the tile stored back.
TAVRO_INLINE void lastTwoStagesStored(Cx4 (&t)[4], int32_t* re, int32_t* im, const int32_t* twiddle, int m,
                                      int base) {
    // Span 2: lane k uses entry 4m + k.
    int32x4_t c4, s4;
    NeonOps::loadEntries4(twiddle + 2 * 4 * m, c4, s4);
    P::butterfly(t[0], t[2], c4, s4);
    P::butterfly(t[1], t[3], c4, s4);
    // Span 1: lane k uses entry 8m + 2k (points 4k, 4k + 1) and
    // 8m + 2k + 1 (points 4k + 2, 4k + 3).
    int32x4_t ce, se, co, so;
    NeonOps::loadEntries8(twiddle + 2 * 8 * m, ce, se, co, so);
    P::butterfly(t[0], t[1], ce, se);
    P::butterfly(t[2], t[3], co, so);
    int32x4x4_t outR;
    for (int r = 0; r < 4; ++r) outR.val[r] = t[r].re;
    vst4q_s32(re + base, outR);
#if defined(__aarch64__)
    int32x4x4_t outI;
    for (int r = 0; r < 4; ++r) outI.val[r] = t[r].im;
    vst4q_s32(im + base, outI);
#else
    // A32 has no registers left to line up a second vst4: the imaginary
    // parts are transposed back and stored as rows.
    NeonOps::transpose(t[0].im, t[1].im, t[2].im, t[3].im);
    for (int r = 0; r < 4; ++r) vst1q_s32(im + base + 4 * r, t[r].im);
#endif
}

}  // namespace

namespace {

// A row pointer the compiler takes as new: each walk over a block's rows
// then steps one register a stride at a time (A32's post-indexed loads and
// stores) rather than keeping every row's address from an earlier walk,
// which spills them on A32 (A64's register offsets need no walk). The
// empty statement emits no instruction.
template <typename T>
inline T* rowWalk(T* p) {
    asm("" : "+r"(p));
    return p;
}

// One radix-8 block (stage2_3 with a valid span).
TAVRO_INLINE void radix8Block(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2,
                              const int32_t* tw4, int span) {
    const int32x2_t w1 = vld1_s32(tw1);
    const int32x2_t w2a = vld1_s32(tw2), w2b = vld1_s32(tw2 + 2);
    const int32x2_t w4[4] = {vld1_s32(tw4), vld1_s32(tw4 + 2), vld1_s32(tw4 + 4), vld1_s32(tw4 + 6)};
    for (int i = 0; i < span; i += 4) {
#if defined(__aarch64__)
        // 32 registers hold the whole block and its twiddles.
        Cx4 x[8];
        loadRows(re + i, im + i, span, x, 8);
        for (int m = 0; m < 4; ++m) butterflyEntry(x[m], x[m + 4], w1);
        quarterStages(x, w2a, w4[0], w4[1]);
        quarterStages(x + 4, w2b, w4[2], w4[3]);
        storeRows(re + i, im + i, span, x, 8);
#else
        // Stage one pairs m with m + 4, a pair at a time, with the lower
        // half's rows kept in registers and the upper half's stored; the
        // lower half then finishes and is stored, and the upper one returns
        // to finish, so the block never needs more registers than A32 has.
        // One pointer per array walks the loads (rows 0..7, then 4..7
        // again) and one the stores (rows 4..7, 0..3, 4..7), each going
        // back by whole rows between the walks.
        Cx4 x[4];
        int32_t* lr = rowWalk(re + i);
        int32_t* li = rowWalk(im + i);
        int32_t* sr = rowWalk(lr + 4 * span);
        int32_t* si = rowWalk(li + 4 * span);
        for (int m = 0; m < 4; ++m, lr += span, li += span) x[m] = {vld1q_s32(lr), vld1q_s32(li)};
        for (int m = 0; m < 4; ++m, lr += span, li += span, sr += span, si += span) {
            Cx4 b{vld1q_s32(lr), vld1q_s32(li)};
            butterflyEntry(x[m], b, w1);
            vst1q_s32(sr, b.re);
            vst1q_s32(si, b.im);
        }
        quarterStages(x, w2a, w4[0], w4[1]);
        sr = rowWalk(sr - 8 * span);
        si = rowWalk(si - 8 * span);
        for (int m = 0; m < 4; ++m, sr += span, si += span) {
            vst1q_s32(sr, x[m].re);
            vst1q_s32(si, x[m].im);
        }
        lr = rowWalk(lr - 4 * span);
        li = rowWalk(li - 4 * span);
        for (int m = 0; m < 4; ++m, lr += span, li += span) x[m] = {vld1q_s32(lr), vld1q_s32(li)};
        quarterStages(x, w2b, w4[2], w4[3]);
        for (int m = 0; m < 4; ++m, sr += span, si += span) {
            vst1q_s32(sr, x[m].re);
            vst1q_s32(si, x[m].im);
        }
#endif
    }
}

}  // namespace

void stage2_3Neon(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4,
                  int span) {
    if (!validSpan(span)) return;
    radix8Block(re, im, tw1, tw2, tw4, span);
}

namespace {

// A radix-8 pass of the transform: the blocks of len points one after the
// other in one call (their twiddles are entries b, 2b and 4b).
void radix8Pass(int32_t* re, int32_t* im, int blocks, int len) {
    for (int b = 0; b < blocks; ++b)
        radix8Block(re + b * len, im + b * len, neonTwiddle[b], neonTwiddle[2 * b], neonTwiddle[4 * b], len / 8);
}

// Stage one (P::stage1With) with each array's eight rows walked by one
// pointer, a stride at a time, for loading and again for storing: on A32,
// whose loads take no offset, the compiler otherwise keeps sixteen row
// addresses and spills them.
// (A64 loads take offsets: the shared pass is as short there.)
template <bool Conj>
void firstPass(int32_t* re, int32_t* im, int order) {
#if defined(__aarch64__)
    P::stage1With<Conj>(re, im, order);
#else
    if (!validOrder(order)) return;
    const int e = (1 << order) / 8;  // a multiple of 4 for every valid order
    for (int j = 0; j < e; j += 4) {
        Cx4 x[8];
        int32_t* lr = rowWalk(re + j);
        int32_t* li = rowWalk(im + j);
        for (int m = 0; m < 8; ++m, lr += e, li += e) {
            x[m].re = vld1q_s32(lr);
            x[m].im = Conj ? vnegq_s32(vld1q_s32(li)) : vld1q_s32(li);
        }
        for (int m = 0; m < 4; ++m) P::butterflyOne(x[m], x[m + 4]);
        P::butterflyOne(x[0], x[2]);
        P::butterflyOne(x[1], x[3]);
        P::butterflyMinusJ(x[4], x[6]);
        P::butterflyMinusJ(x[5], x[7]);
        P::butterflyOne(x[0], x[1]);
        P::butterflyMinusJ(x[2], x[3]);
        P::butterflyDiagonal(x[4], x[5], false);
        P::butterflyDiagonal(x[6], x[7], true);
        // The stores walk back from the row past the last.
        int32_t* sr = rowWalk(lr - 8 * e);
        int32_t* si = rowWalk(li - 8 * e);
        for (int m = 0; m < 8; ++m, sr += e, si += e) {
            vst1q_s32(sr, x[m].re);
            vst1q_s32(si, x[m].im);
        }
    }
#endif
}

}  // namespace

void stage1Neon(int32_t* re, int32_t* im, int order) { firstPass<false>(re, im, order); }

void stage2_2Neon(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span) {
    P::stage2_2(re, im, tw1, tw2, span);
}
void stage2_1Neon(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    P::stage2_1(re, im, twiddle, groups);
}
void stage3Neon(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    if (!validOrder(order)) return;
    const int steps = (1 << order) / 16;
    for (int m = 0; m < steps; ++m) {
        const int base = 16 * m;
        // vld4 gives the tile transposed: vector i holds points 4k + i of
        // the four 4-point groups k = 0..3; vst4 puts it back.
        const int32x4x4_t vr = vld4q_s32(re + base), vi = vld4q_s32(im + base);
        Cx4 t[4];
        for (int r = 0; r < 4; ++r) t[r] = {vr.val[r], vi.val[r]};
        lastTwoStagesStored(t, re, im, twiddle, m, base);
    }
}
void complconjNeon(int32_t* im, int order) { P::complconj(im, order); }

namespace {

// Tiles of the bit reversal. With N = 2^order, write i = A N/4 + 4 B + C
// (A, C of two bits, B of order - 4 bits); its reverse is
// rev(C) N/4 + 4 rev(B) + rev(A). The four vectors at A N/4 + 4 B (lanes C)
// thus go, transposed, to the vectors at rev(C) N/4 + 4 rev(B) with lane
// rev(A): rows taken in the order A = 0 2 1 3, transposed, row C stored as
// row rev(C) = 0 2 1 3 of tile rev(B).
struct Tile {
    int32x4_t r[4];
};

// Walk: the rows reached by one pointer stepped a quarter at a time, in
// address order (on A32 the forward transform's reversal is shorter so;
// the inverse's, which also negates, is not).
template <bool Walk = false>
inline Tile loadTile(const int32_t* p, int quarter) {
    Tile t;
    if (Walk) {
        p = rowWalk(p);
        const int32x4_t a0 = vld1q_s32(p);
        p += quarter;
        const int32x4_t a1 = vld1q_s32(p);
        p += quarter;
        const int32x4_t a2 = vld1q_s32(p);
        p += quarter;
        // Rows in the order A = 0, 2, 1, 3.
        t = Tile{{a0, a2, a1, vld1q_s32(p)}};
    } else {
        // Rows in the order A = 0, 2, 1, 3.
        t = Tile{{vld1q_s32(p), vld1q_s32(p + 2 * quarter), vld1q_s32(p + quarter), vld1q_s32(p + 3 * quarter)}};
    }
    NeonOps::transpose(t.r[0], t.r[1], t.r[2], t.r[3]);
    return t;
}

template <bool Walk = false>
inline void storeTile(int32_t* p, int quarter, const Tile& t) {
    if (Walk) {
        p = rowWalk(p);
        vst1q_s32(p, t.r[0]);
        p += quarter;
        vst1q_s32(p, t.r[2]);
        p += quarter;
        vst1q_s32(p, t.r[1]);
        p += quarter;
        vst1q_s32(p, t.r[3]);
        return;
    }
    vst1q_s32(p, t.r[0]);
    vst1q_s32(p + 2 * quarter, t.r[1]);
    vst1q_s32(p + quarter, t.r[2]);
    vst1q_s32(p + 3 * quarter, t.r[3]);
}

// tableReverses sixteen entries per step: the table against the copy taken
// when it was built (the library's comparison of 2^order words costs many
// times this on ARMv7). Only equality matters, so the words may come in any
// order: one A64 ld1 takes sixteen, one A32 vld2 eight.
inline int32x4_t wordsDiffer(int32x4_t a, int32x4_t b) { return veorq_s32(a, b); }
bool tableStillReverses(int order) {
    const int32_t* const built = builtReversal(order);
    if (built == nullptr) return false;
    const int n = 1 << order;  // a multiple of 16 for every valid order
    int32x4_t diff0 = vdupq_n_s32(0), diff1 = diff0;
    for (int i = 0; i < n; i += 16) {
#if defined(__aarch64__)
        const int32x4x4_t a = vld1q_s32_x4(neonBitRev + i), b = vld1q_s32_x4(built + i);
        diff0 = vorrq_s32(diff0, vorrq_s32(wordsDiffer(a.val[0], b.val[0]), wordsDiffer(a.val[1], b.val[1])));
        diff1 = vorrq_s32(diff1, vorrq_s32(wordsDiffer(a.val[2], b.val[2]), wordsDiffer(a.val[3], b.val[3])));
#else
        const int32x4x2_t a0 = vld2q_s32(neonBitRev + i), b0 = vld2q_s32(built + i);
        const int32x4x2_t a1 = vld2q_s32(neonBitRev + i + 8), b1 = vld2q_s32(built + i + 8);
        diff0 = vorrq_s32(diff0, vorrq_s32(wordsDiffer(a0.val[0], b0.val[0]), wordsDiffer(a0.val[1], b0.val[1])));
        diff1 = vorrq_s32(diff1, vorrq_s32(wordsDiffer(a1.val[0], b1.val[0]), wordsDiffer(a1.val[1], b1.val[1])));
#endif
    }
    const uint32x4_t diff = vreinterpretq_u32_s32(vorrq_s32(diff0, diff1));
#if defined(__aarch64__)
    return vmaxvq_u32(diff) == 0;
#else
    const uint32x2_t half = vorr_u32(vget_low_u32(diff), vget_high_u32(diff));
    return (vget_lane_u32(half, 0) | vget_lane_u32(half, 1)) == 0;
#endif
}

}  // namespace

namespace {

Tile negated(const Tile& t) { return Tile{{vnegq_s32(t.r[0]), vnegq_s32(t.r[1]), vnegq_s32(t.r[2]), vnegq_s32(t.r[3])}}; }

// The bit reversal, with Conj the imaginary parts negated as they are
// stored (complconj fused into the last pass of an inverse).
// reverses: tableStillReverses(order) for the table as it is.
template <bool Conj>
void bitReverseWith(int order, int32_t* re, int32_t* im, bool reverses) {
    if (!reverses) {
        bitReverseTable(order, re, im);
        if (Conj) complconjNeon(im, order);
        return;
    }
#if defined(__aarch64__)
    constexpr bool kWalk = false;
#else
    constexpr bool kWalk = !Conj;
#endif
    const int quarter = (1 << order) / 4;
    const int tiles = quarter / 4;
    for (int b = 0; b < tiles; ++b) {
        // rev(B) from the table: the reverse of 4 B is 4 rev(B).
        const int r = neonBitRev[4 * b] >> 2;
        if (r < b) continue;
        const Tile xr = loadTile<kWalk>(re + 4 * b, quarter);
        const Tile xi = Conj ? negated(loadTile<kWalk>(im + 4 * b, quarter)) : loadTile<kWalk>(im + 4 * b, quarter);
        if (r == b) {
            storeTile<kWalk>(re + 4 * b, quarter, xr);
            storeTile<kWalk>(im + 4 * b, quarter, xi);
            continue;
        }
        const Tile yr = loadTile<kWalk>(re + 4 * r, quarter);
        const Tile yi = Conj ? negated(loadTile<kWalk>(im + 4 * r, quarter)) : loadTile<kWalk>(im + 4 * r, quarter);
        storeTile<kWalk>(re + 4 * r, quarter, xr);
        storeTile<kWalk>(im + 4 * r, quarter, xi);
        storeTile<kWalk>(re + 4 * b, quarter, yr);
        storeTile<kWalk>(im + 4 * b, quarter, yi);
    }
}

// The radix-2 stage (stage2_1 over groups 2m and 2m + 1 of eight points)
// and the last two stages (stage3) of each 16-point tile m, in registers:
// the four rows take the radix-2 butterflies in natural order, are then
// transposed as stage3's vld4 would give them, and vst4 puts them back.
void lastStagesNeon(int32_t* re, int32_t* im, const int32_t* twiddle, int order) {
    const int steps = (1 << order) / 16;
    for (int m = 0; m < steps; ++m) {
        const int base = 16 * m;
        Cx4 t[4];
        for (int r = 0; r < 4; ++r) t[r] = P::load(re, im, base + 4 * r);
        // Entries 2m and 2m + 1 in one load, a d register each.
        const int32x4_t w01 = vld1q_s32(twiddle + 2 * (2 * m));
        butterflyEntry(t[0], t[1], vget_low_s32(w01));
        butterflyEntry(t[2], t[3], vget_high_s32(w01));
        NeonOps::transpose(t[0].re, t[1].re, t[2].re, t[3].re);
        NeonOps::transpose(t[0].im, t[1].im, t[2].im, t[3].im);
        lastTwoStagesStored(t, re, im, twiddle, m, base);
    }
}

// A whole transform in the pass plan of forward() (neon_fft.cpp), with the
// radix-2 stage and the last pass fused where the plan has one, and for an
// inverse the two conjugations fused into the first and the last pass;
// the table is checked at the bit reversal, or *reverses is its answer.
template <bool Inverse>
void transformNeon(int order, int32_t* re, int32_t* im, const bool* reverses) {
    if (!validOrder(order)) return;
    const int n = 1 << order;
    firstPass<Inverse>(re, im, order);
    const int q = (order - kMinOrder) / 3;
    const int rest = (order - kMinOrder) % 3;
    int blocks = 1;
    for (int pass = 0; pass < q; ++pass) {
        blocks *= 8;
        const int len = n / blocks;
        radix8Pass(re, im, blocks, len);  // len / 8 is a valid span at every valid order
    }
    blocks *= 8;
    if (rest == 2) {
        for (int b = 0; b < blocks; ++b) stage2_2Neon(re + 16 * b, im + 16 * b, neonTwiddle[b], neonTwiddle[2 * b], 4);
        stage3Neon(re, im, neonTwiddle[0], order);
    } else if (rest == 1) {
        lastStagesNeon(re, im, neonTwiddle[0], order);  // blocks = n / 8 groups
    } else {
        stage3Neon(re, im, neonTwiddle[0], order);
    }
    bitReverseWith<Inverse>(order, re, im, reverses != nullptr ? *reverses : tableStillReverses(order));
}

}  // namespace

void bitReverseNeon(int order, int32_t* re, int32_t* im) {
    bitReverseWith<false>(order, re, im, tableStillReverses(order));
}

void forwardNeon(int order, int32_t* re, int32_t* im) { transformNeon<false>(order, re, im, nullptr); }
void inverseNeon(int order, int32_t* re, int32_t* im) { transformNeon<true>(order, re, im, nullptr); }

namespace {
void forwardCheckedNeon(int order, int32_t* re, int32_t* im, bool reverses) {
    transformNeon<false>(order, re, im, &reverses);
}
void inverseCheckedNeon(int order, int32_t* re, int32_t* im, bool reverses) {
    transformNeon<true>(order, re, im, &reverses);
}
}  // namespace

extern const CheckedTransforms kCheckedNeon;
const CheckedTransforms kCheckedNeon = {tableStillReverses, forwardCheckedNeon, inverseCheckedNeon};

extern const Passes kNeon;
const Passes kNeon = {stage1Neon,   stage2_3Neon,  stage2_2Neon,  stage2_1Neon,
                      stage3Neon,   complconjNeon, bitReverseNeon};

}  // namespace neonfft
}  // namespace tavro
