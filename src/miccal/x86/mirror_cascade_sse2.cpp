// The mirror cascade with SSE2 alone (the x86-64 baseline): the one
// channel's sections two to a register, sections 0 and 1 in the two 64-bit
// lanes of P and section 2 in lane 0 of Q, each section kLag samples behind
// the one before it. A section's output is handed to the next through the
// right values of the buffer, in place: step k runs section 0 on pair k,
// section 1 on pair k - kLag and section 2 on pair k - 2 kLag, so each reads
// what the section before it wrote kLag steps earlier; the last section's
// output goes to both values of its pair. The steps at the start and end,
// where some section has no pair, run the one-channel section.
//
// With a trailing section (the record stage's high-pass), sections 2 and
// 3 share Q; section 0 reads its input from the input frame and writes the
// output frame, through which the hand-over then runs.
//
// Two sections a register through the offset products of
// x86/offset_sections_sse2.h, as the two-channel cascade runs its channels.
#include "common/isa_guard.h"

#include "miccal/mirror_cascade.h"
#include "miccal/x86/offset_sections_sse2.h"

#include <cstring>

namespace tavro {
namespace miccal {
namespace {

constexpr int kLag = 4;  // as in the two-channel cascade

inline int32_t two(int16_t lo, int16_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

// Steps lead ... end - 1 of `Stages` (2 or 3) sections, every section with
// a pair (the right value of pair i at x[2i + 1]).
template <int Stages>
void mirrorSteps(int16_t *x, int lead, int end, BiquadSection (&sec)[3]) {
    BiquadSection spare = sec[Stages - 1];
    OffsetPair p(sec[0], sec[1]), q(Stages > 2 ? sec[2] : spare, spare);
    for (int k = lead; k < end; ++k) {
        int16_t *a = x + 2 * k + 1, *b = a - 2 * kLag;
        const int32_t out = p.step(two(*a, *b));
        *a = static_cast<int16_t>(out);
        *b = static_cast<int16_t>(out >> 16);
        if (Stages > 2) {
            int16_t *c = b - 2 * kLag;
            const int16_t y = static_cast<int16_t>(q.step(two(*c, 0)));
            c[-1] = y;
            c[0] = y;
        } else {
            b[-1] = *b;
        }
    }
    p.save(sec[0], sec[1]);
    if (Stages > 2) q.save(sec[2], spare);
}

// The same with the input pairs read from x and the pairs written to y
// (x itself, or a frame apart), `Stages` (2 to 4) sections, the last one
// the trailing section. Returns the OR of the outputs of section
// Stages - 2 (the chain's last section: the trailing one's input).
template <int Stages>
int16_t trailSteps(const int16_t *x, int16_t *y, int lead, int end, BiquadSection (&sec)[4]) {
    BiquadSection spare = sec[Stages - 1];
    OffsetPair p(sec[0], sec[1]), q(Stages > 2 ? sec[2] : spare, Stages > 3 ? sec[3] : spare);
    int32_t ored = 0;
    for (int k = lead; k < end; ++k) {
        const int16_t *in = x + 2 * k + 1;
        int16_t *a = y + 2 * k + 1, *b = a - 2 * kLag;
        const int32_t out = p.step(two(*in, *b));
        *a = static_cast<int16_t>(out);
        *b = static_cast<int16_t>(out >> 16);
        if (Stages == 2) {
            ored |= out;
            b[-1] = *b;
        } else {
            int16_t *c = b - 2 * kLag;
            if (Stages == 3) {
                ored |= out >> 16;
                const int16_t v = static_cast<int16_t>(q.step(two(*c, 0)));
                c[-1] = v;
                c[0] = v;
            } else {
                int16_t *d = c - 2 * kLag;
                const int32_t r = q.step(two(*c, *d));
                ored |= r;
                *c = static_cast<int16_t>(r);
                d[-1] = static_cast<int16_t>(r >> 16);
                d[0] = d[-1];
            }
        }
    }
    p.save(sec[0], sec[1]);
    if (Stages > 3) q.save(sec[2], sec[3]);
    if (Stages == 3) q.save(sec[2], spare);
    return static_cast<int16_t>(ored);
}

}  // namespace

void mirrorCascadeSse2(int16_t *x, int n, const BiquadChain &chain) {
    // One section has no second one to share a register with: the
    // portable cascade.
    if (n < 0 || chain.count < 2) {
        mirrorCascadePortable(x, n, chain);
        return;
    }
    const int count = n < 1 ? 1 : n;
    const int stages = chain.count;
    BiquadSection sec[3];
    for (int s = 0; s < stages; ++s) sec[s] = BiquadSection(chain.coef[s], chain.state[s]);
    // Step k runs section s on pair k - s * kLag: the one-channel section
    // where some section has no pair, the lanes where all have.
    const int lead = kLag * (stages - 1);
    for (int k = 0; k < count + lead;) {
        if (k >= lead && k < count) {
            if (stages == 2) mirrorSteps<2>(x, lead, count, sec);
            if (stages == 3) mirrorSteps<3>(x, lead, count, sec);
            k = count;
            continue;
        }
        for (int s = 0; s < stages; ++s) {
            const int i = k - s * kLag;
            if (i < 0 || i >= count) continue;
            int16_t *p = x + 2 * i;
            p[1] = sec[s].step(p[1]);
            if (s == stages - 1) p[0] = p[1];
        }
        ++k;
    }
    for (int s = 0; s < stages; ++s) sec[s].save(chain.state[s]);
}

bool mirrorCascadeTrailSse2(const int16_t *x, int16_t *y, int n, const BiquadChain &chain, const int32_t *coef,
                            int32_t *state) {
    // The trailing section alone has no second one to share a register
    // with: the portable kernel.
    if (n < 1 || chain.count < 1) return mirrorCascadeTrailPortable(x, y, n, chain, coef, state);
    const int count = n;
    const int stages = chain.count + 1;
    BiquadSection sec[4];
    for (int s = 0; s < chain.count; ++s) sec[s] = BiquadSection(chain.coef[s], chain.state[s]);
    sec[chain.count] = BiquadSection(coef, state);
    const int lead = kLag * (stages - 1);
    int16_t ored = 0;
    for (int k = 0; k < count + lead;) {
        if (k >= lead && k < count) {
            if (stages == 2) ored = static_cast<int16_t>(ored | trailSteps<2>(x, y, lead, count, sec));
            if (stages == 3) ored = static_cast<int16_t>(ored | trailSteps<3>(x, y, lead, count, sec));
            if (stages == 4) ored = static_cast<int16_t>(ored | trailSteps<4>(x, y, lead, count, sec));
            k = count;
            continue;
        }
        for (int s = 0; s < stages; ++s) {
            const int i = k - s * kLag;
            if (i < 0 || i >= count) continue;
            int16_t *p = y + 2 * i;
            p[1] = sec[s].step(s == 0 ? x[2 * i + 1] : p[1]);
            if (s == stages - 2) ored = static_cast<int16_t>(ored | p[1]);
            if (s == stages - 1) p[0] = p[1];
        }
        ++k;
    }
    for (int s = 0; s < chain.count; ++s) sec[s].save(chain.state[s]);
    sec[chain.count].save(state);
    return ored == 0;
}

}  // namespace miccal
}  // namespace tavro
