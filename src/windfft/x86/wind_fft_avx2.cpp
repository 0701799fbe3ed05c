// x86-64 passes of the vectorised transform, chosen at the AVX2 level: the
// shared vector passes on four int32 lanes (VEX-encoded SSE). The Q31
// product R(x, w) = (2 x w + 2^31) >> 32 is formed as NEON's VQRDMULH is:
// the full 64-bit signed products (vpmuldq on the even and the odd lanes),
// doubled, rounded, high words kept; the one product that exceeds the
// range, (-2^31)^2, comes out as -2^31 and is saturated to 2^31 - 1 (no
// other product gives -2^31). Sums and differences wrap like the scalar
// adder.

#include "common/isa_guard.h"

#include <cstdint>

#include "windfft/neon_fft_internal.h"
#include "windfft/neon_fft_vector_passes.h"
#include "windfft/x86/wind_fft_x86.h"

namespace tavro {
namespace neonfft {
namespace {

struct Avx2Ops {
    using V = __m128i;
    static V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V neg(V a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
    static V dup(int32_t v) { return _mm_set1_epi32(v); }
    static V qrdmulh(V x, V w) {
        const V round = _mm_set1_epi64x(static_cast<int64_t>(1) << 31);
        V even = _mm_mul_epi32(x, w);
        V odd = _mm_mul_epi32(_mm_srli_epi64(x, 32), _mm_srli_epi64(w, 32));
        even = _mm_add_epi64(_mm_add_epi64(even, even), round);
        odd = _mm_add_epi64(_mm_add_epi64(odd, odd), round);
        const V r = _mm_blend_epi32(_mm_srli_epi64(even, 32), odd, 0xA);
        return _mm_xor_si128(r, _mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN)));
    }
    static void transpose(V& r0, V& r1, V& r2, V& r3) {
        const V t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
        const V t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
        r0 = _mm_unpacklo_epi64(t0, t2);
        r1 = _mm_unpackhi_epi64(t0, t2);
        r2 = _mm_unpacklo_epi64(t1, t3);
        r3 = _mm_unpackhi_epi64(t1, t3);
    }
    static void loadEntries4(const int32_t* p, V& c, V& s) {
        const __m128 a = _mm_castsi128_ps(load(p)), b = _mm_castsi128_ps(load(p + 4));
        c = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        s = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // The eight entries as a 4 x 4 block of words, transposed.
    static void loadEntries8(const int32_t* p, V& c0, V& s0, V& c1, V& s1) {
        c0 = load(p);
        s0 = load(p + 4);
        c1 = load(p + 8);
        s1 = load(p + 12);
        transpose(c0, s0, c1, s1);
    }
};

using P = VectorPasses<Avx2Ops>;

}  // namespace

void stage1Avx2(int32_t* re, int32_t* im, int order) { P::stage1(re, im, order); }
void stage2_3Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, const int32_t* tw4,
                  int span) {
    P::stage2_3(re, im, tw1, tw2, tw4, span);
}
void stage2_2Avx2(int32_t* re, int32_t* im, const int32_t* tw1, const int32_t* tw2, int span) {
    P::stage2_2(re, im, tw1, tw2, span);
}
void stage2_1Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int groups) {
    P::stage2_1(re, im, twiddle, groups);
}
void stage3Avx2(int32_t* re, int32_t* im, const int32_t* twiddle, int order) { P::stage3(re, im, twiddle, order); }
void complconjAvx2(int32_t* im, int order) { P::complconj(im, order); }

const Passes kAvx2 = {stage1Avx2,  stage2_3Avx2,  stage2_2Avx2,   stage2_1Avx2,
                      stage3Avx2,  complconjAvx2, bitReverseSwaps};

}  // namespace neonfft
}  // namespace tavro
