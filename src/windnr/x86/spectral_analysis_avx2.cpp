// The analysis and synthesis loops of one hop with AVX2 instructions: the
// shared loops on eight 32-bit lanes of 256-bit registers (the windowing,
// the separation and the recombination in forms of their own, below, each
// saying how they differ); hop sizes the
// eight-lane steps do not fit take the four-lane loops over 128-bit lanes
// (VEX-encoded SSE4.1 where a signed 32-bit product is needed). The 64-bit
// products of the eight-lane form are vpmuldq's on the even lanes and on
// the odd lanes shifted down, bits 16..47 put back in each lane by a blend.

#include "common/isa_guard.h"

#include "windnr/spectral_analysis_vector.h"

namespace tavro {
namespace windnr {
namespace {

struct Sse4Ops {
    using V = __m128i;
    static V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V shr5(V a) { return _mm_srai_epi32(a, 5); }
    static V shrBy(V a, int s) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(s)); }
    static V reverse(V v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static void loadPairs(const short (*in)[2], V& left, V& right) {
        const V pairs = _mm_loadu_si128(reinterpret_cast<const V*>(in[0]));
        left = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        right = _mm_srai_epi32(pairs, 16);
    }
    static V window(const int16_t* w) { return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const V*>(w))); }
    static V windowReversed(const int16_t* w) { return reverse(window(w)); }
    static V windowed(V x, V w) { return _mm_srai_epi32(_mm_mullo_epi32(x, w), 15); }
    static V doubledQ16(V a, V w) {
        const V a2 = _mm_add_epi32(a, a);
        const __m256i p = _mm256_mul_epi32(_mm256_cvtepi32_epi64(a2), _mm256_cvtepi32_epi64(w));
        const __m256i q = _mm256_srli_epi64(_mm256_add_epi64(p, _mm256_set1_epi64x(1 << 15)), 16);
        return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    }
    static void join(ComplexInt* c, V re, V im) {
        store(&c[0].re, _mm_unpacklo_epi32(re, im));
        store(&c[2].re, _mm_unpackhi_epi32(re, im));
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const __m128 a = _mm_castsi128_ps(load(&c[0].re)), b = _mm_castsi128_ps(load(&c[2].re));
        re = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        im = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    static void storePairs(short (*out)[2], V left, V right) {
        const V packed = _mm_packs_epi32(left, right);  // saturated: l0..l3, r0..r3
        _mm_storeu_si128(reinterpret_cast<V*>(out[0]), _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8)));
    }
};

struct Avx2Ops {
    using V = __m256i;
    static V load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V shr5(V a) { return _mm256_srai_epi32(a, 5); }
    static V shrBy(V a, int s) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(s)); }
    static V reverse(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static void loadPairs(const short (*in)[2], V& left, V& right) {
        const V pairs = _mm256_loadu_si256(reinterpret_cast<const V*>(in[0]));
        left = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
        right = _mm256_srai_epi32(pairs, 16);
    }
    static V window(const int16_t* w) {
        return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    }
    static V windowReversed(const int16_t* w) { return reverse(window(w)); }
    static V windowed(V x, V w) { return _mm256_srai_epi32(_mm256_mullo_epi32(x, w), 15); }
    static V doubledQ16(V a, V w) {
        const V a2 = _mm256_add_epi32(a, a), half = _mm256_set1_epi64x(1 << 15);
        const V even = _mm256_add_epi64(_mm256_mul_epi32(a2, w), half);
        const V odd =
            _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a2, 32), _mm256_srli_epi64(w, 32)), half);
        // Bits 16..47 of each sum back in its lane.
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 16), _mm256_slli_epi64(odd, 16), 0xAA);
    }
    static void join(ComplexInt* c, V re, V im) {
        // Bins 0 1 4 5 | 2 3 6 7, so that the unpacks per half give bins
        // 0..3 and 4..7.
        const V r = _mm256_permute4x64_epi64(re, _MM_SHUFFLE(3, 1, 2, 0));
        const V i = _mm256_permute4x64_epi64(im, _MM_SHUFFLE(3, 1, 2, 0));
        store(&c[0].re, _mm256_unpacklo_epi32(r, i));
        store(&c[4].re, _mm256_unpackhi_epi32(r, i));
    }
    static void split(const ComplexInt* c, V& re, V& im) {
        const __m256 a = _mm256_castsi256_ps(load(&c[0].re)), b = _mm256_castsi256_ps(load(&c[4].re));
        // The shuffles work per 128-bit half: bins 0 1 4 5 2 3 6 7.
        re = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
        im = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                      _MM_SHUFFLE(3, 1, 2, 0));
    }
    static void storePairs(short (*out)[2], V left, V right) {
        // Per half: l0..l3, r0..r3 saturated, then interleaved.
        const V packed = _mm256_packs_epi32(left, right);
        _mm256_storeu_si256(reinterpret_cast<V*>(out[0]), _mm256_unpacklo_epi16(packed, _mm256_bsrli_epi128(packed, 8)));
    }
};

using Narrow = VectorAnalysis<Sse4Ops>;
using Wide = VectorAnalysis<Avx2Ops>;
constexpr int kLanes = Wide::L;

// Eight pairs per step, read as they lie: vpmaddwd of the (left, right)
// words with (w, 0) gives left x w, with (0, w) right x w, each exact in 32
// bits (two 16-bit values), as the portable product is.
void window(const short (*in)[2], const int16_t* w, int h, int32_t* curL, int32_t* othL, int32_t* curR,
            int32_t* othR) {
    if (h % kLanes != 0) return Narrow::window(in, w, h, curL, othL, curR, othR);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int i = 0; i < h; i += kLanes) {
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i]));
        // Each window word in the low half of its lane (zero above it), and
        // moved up into the high half.
        const __m256i rising = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        const __m256i falling = _mm256_permutevar8x32_epi32(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + h - kLanes - i))), reverse);
        auto windowed = [&](__m256i ww) { return _mm256_srai_epi32(_mm256_madd_epi16(pairs, ww), 15); };
        Avx2Ops::store(curL + h + i, windowed(falling));
        Avx2Ops::store(othL + i, windowed(rising));
        Avx2Ops::store(curR + h + i, windowed(_mm256_slli_epi32(falling, 16)));
        Avx2Ops::store(othR + i, windowed(_mm256_slli_epi32(rising, 16)));
    }
}
// The shared loops' steps (bins k .. k + 7, their mirrors n - k - 7 ..
// n - k), two at a time while sixteen bins remain: each statement over
// both in turn, so that their chains overlap. The last step ends at
// H - 1 (it may overlap the one before; both write the same values).
template <int N>
TAVRO_INLINE void separateSteps(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR,
                                int k) {
    using O = Avx2Ops;
    __m256i zr[N], zi[N], zrm[N], zim[N];
    for (int j = 0; j < N; ++j) {
        const int at = k + 8 * j;
        zr[j] = O::load(curL + at);
        zi[j] = O::load(curR + at);
        zrm[j] = O::reverse(O::load(curL + n - at - 7));
        zim[j] = O::reverse(O::load(curR + n - at - 7));
    }
    // (a >> 1) >> 4 = a >> 5: the halving and the scaling by 1/16 at once.
    for (int j = 0; j < N; ++j)
        O::join(specL + k + 8 * j, O::shr5(O::add(zr[j], zrm[j])), O::shr5(O::sub(zi[j], zim[j])));
    for (int j = 0; j < N; ++j)
        O::join(specR + k + 8 * j, O::shr5(O::add(zi[j], zim[j])), O::shr5(O::sub(zrm[j], zr[j])));
}
template <int N>
TAVRO_INLINE void recombineSteps(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR,
                                 int k) {
    using O = Avx2Ops;
    __m256i lre[N], lim[N], rre[N], rim[N];
    for (int j = 0; j < N; ++j) {
        O::split(specL + k + 8 * j, lre[j], lim[j]);
        O::split(specR + k + 8 * j, rre[j], rim[j]);
    }
    for (int j = 0; j < N; ++j) {
        const int at = k + 8 * j;
        O::store(curL + at, O::sub(lre[j], rim[j]));
        O::store(curR + at, O::add(lim[j], rre[j]));
        O::store(curL + n - at - 7, O::reverse(O::add(lre[j], rim[j])));
        O::store(curR + n - at - 7, O::reverse(O::sub(rre[j], lim[j])));
    }
}

void separate(const int32_t* curL, const int32_t* curR, int n, ComplexInt* specL, ComplexInt* specR) {
    const int h = n / 2;
    if (h < kLanes + 1) return Narrow::separate(curL, curR, n, specL, specR);
    int k = 1;
    for (; k + 16 <= h; k += 16) separateSteps<2>(curL, curR, n, specL, specR, k);
    for (; k < h - kLanes; k += kLanes) separateSteps<1>(curL, curR, n, specL, specR, k);
    separateSteps<1>(curL, curR, n, specL, specR, h - kLanes);
    specL[0] = {curL[0] >> 4, 0};
    specR[0] = {curR[0] >> 4, 0};
    specL[h] = {curL[h] >> 4, 0};
    specR[h] = {curR[h] >> 4, 0};
}
void recombine(const ComplexInt* specL, const ComplexInt* specR, int n, int32_t* curL, int32_t* curR) {
    const int h = n / 2;
    if (h < kLanes + 1) return Narrow::recombine(specL, specR, n, curL, curR);
    int k = 1;
    for (; k + 16 <= h; k += 16) recombineSteps<2>(specL, specR, n, curL, curR, k);
    for (; k < h - kLanes; k += kLanes) recombineSteps<1>(specL, specR, n, curL, curR, k);
    recombineSteps<1>(specL, specR, n, curL, curR, h - kLanes);
    curL[0] = specL[0].re;
    curR[0] = specR[0].re;
    curL[h] = specL[h].re;
    curR[h] = specR[h].re;
}
// The shift of the first halves folded into the windowing loop that reads
// them (the four frames are distinct buffers, so the order of the shifts
// changes nothing); the second halves, the next hop's overlap tails, are
// shifted in a loop of their own. Each window's odd lanes are moved down
// once for both channels.
void synthesize(int32_t* curL, int32_t* curR, const int32_t* othL, const int32_t* othR, const int16_t* w, int n,
                int shift, short (*out)[2]) {
    const int h = n / 2;
    if (h % kLanes != 0) return Narrow::synthesize(curL, curR, othL, othR, w, n, shift, out);
    using O = Avx2Ops;
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int i = h; i < n; i += kLanes) {
        O::store(curL + i, _mm256_sra_epi32(O::load(curL + i), count));
        O::store(curR + i, _mm256_sra_epi32(O::load(curR + i), count));
    }
    const __m256i half = _mm256_set1_epi64x(1 << 15);
    // R16((a + a) x w), wo: w's odd lanes moved down.
    auto doubled = [&](__m256i a, __m256i ww, __m256i wo) {
        const __m256i a2 = _mm256_add_epi32(a, a);
        const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(a2, ww), half);
        const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a2, 32), wo), half);
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 16), _mm256_slli_epi64(odd, 16), 0xAA);
    };
    for (int i = 0; i < h; i += kLanes) {
        const __m256i rising = O::window(w + i), falling = O::windowReversed(w + h - kLanes - i);
        const __m256i ro = _mm256_srli_epi64(rising, 32), fo = _mm256_srli_epi64(falling, 32);
        const __m256i cl = _mm256_sra_epi32(O::load(curL + i), count), cr = _mm256_sra_epi32(O::load(curR + i), count);
        O::store(curL + i, cl);
        O::store(curR + i, cr);
        const __m256i vl = _mm256_add_epi32(doubled(cl, rising, ro), doubled(O::load(othL + h + i), falling, fo));
        const __m256i vr = _mm256_add_epi32(doubled(cr, rising, ro), doubled(O::load(othR + h + i), falling, fo));
        O::storePairs(out + i, vl, vr);
    }
}

}  // namespace

extern const AnalysisLoops kAnalysisAvx2;
const AnalysisLoops kAnalysisAvx2 = {window, separate, recombine, synthesize};

}  // namespace windnr
}  // namespace tavro
