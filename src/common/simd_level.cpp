// Choice of the instruction-set path, made once when the library is loaded.
#include "common/simd_level.h"

#include <cstdlib>
#include <cstring>

namespace tavro {
namespace simd {
namespace {

// Limits a wanted level to what best can run. With best Avx2, Avx512 gives Avx2 and Sse2 stays;
// with best Neon, any x86 level falls to Portable.
Level lowered(Level want, Level best) {
    if (want == Level::Portable) return Level::Portable;
    if (best == Level::Neon) return want == Level::Neon ? Level::Neon : Level::Portable;
    if (want == Level::Neon) return best;  // not an x86 path: the best one
    if (best == Level::Portable) return Level::Portable;
    return x86Rank(want) <= x86Rank(best) ? want : best;
}

Level initialLevel() {
    const Level best = detectBest();
    const char* env = std::getenv("TAVROREC_SIMD");
    Level want;
    // An unset variable or unknown name falls through to best; want is read only after parseLevel
    // has filled it.
    if (env != nullptr && parseLevel(env, &want)) return lowered(want, best);
    return best;
}

const Level gBest = detectBest();
Level gLevel = initialLevel();

}  // namespace

Level level() { return gLevel; }
Level bestLevel() { return gBest; }
// A level is supported when lowering leaves it unchanged: with best Avx2, Neon becomes Avx2 and so
// fails.
bool supported(Level l) { return lowered(l, gBest) == l; }

// Returns the level now in force, which can differ from l, so callers need to check it.
Level setLevel(Level l) {
    gLevel = lowered(l, gBest);
    return gLevel;
}

const char* levelName(Level l) {
    switch (l) {
        case Level::Portable: return "portable";
        case Level::Sse2: return "sse2";
        case Level::Avx2: return "avx2";
        case Level::Neon: return "neon";
        case Level::Avx512: return "avx512";
    }
    return "portable";
}

// Names match exactly, case included; on failure *out is left unwritten.
bool parseLevel(const char* name, Level* out) {
    static const struct { const char* name; Level level; } kNames[] = {
        {"portable", Level::Portable}, {"sse2", Level::Sse2},
        {"avx2", Level::Avx2}, {"avx512", Level::Avx512}, {"neon", Level::Neon}};
    if (name == nullptr) return false;
    for (const auto& n : kNames) {
        if (std::strcmp(name, n.name) == 0) {
            *out = n.level;
            return true;
        }
    }
    return false;
}

}  // namespace simd
}  // namespace tavro
