// One way to reach a subsystem's kernels at the level in force.
//
// A subsystem declares one struct of kernel pointers and a pure function
// kernelsFor(level) that fills it: the portable kernels first, then its
// architecture's init (the map file in its x86/ or arm/ folder, the only
// place where that architecture's kernels are named) sets each kernel
// from its Versions, named by level. Tests call kernelsFor for any level;
// processing calls read the struct of the level in force from a
// KernelsByLevel built once at load time, with one load of the level and
// no search.
#ifndef TAVROREC_SIMD_DISPATCH_H
#define TAVROREC_SIMD_DISPATCH_H

#include "common/simd_level.h"

namespace tavro {
namespace simd {

// One kernel's versions, each named by its level (no position in a list
// to confuse, no order of statements that matters): set() stores in
// *kernel the version of the highest level that l reaches (simd::reaches)
// and leaves *kernel as it is where l reaches none of them.
//   simd::Versions<PeakFn>().sse2(peakSse2).avx2(peakAvx2).set(&k->peak, l);
template <typename Fn>
class Versions {
public:
    Versions &sse2(Fn f) { return with(Level::Sse2, f); }
    Versions &avx2(Fn f) { return with(Level::Avx2, f); }
    Versions &avx512(Fn f) { return with(Level::Avx512, f); }
    Versions &neon(Fn f) { return with(Level::Neon, f); }

    void set(Fn *kernel, Level l) const {
        constexpr Level kHighestFirst[] = {Level::Avx512, Level::Avx2, Level::Sse2, Level::Neon};
        for (Level v : kHighestFirst) {
            if (fn_[static_cast<int>(v)] != Fn{} && reaches(l, v)) {
                *kernel = fn_[static_cast<int>(v)];
                return;
            }
        }
    }

private:
    Versions &with(Level v, Fn f) {
        fn_[static_cast<int>(v)] = f;
        return *this;
    }
    Fn fn_[kLevelCount] = {};
};

template <typename Kernels>
class KernelsByLevel {
public:
    explicit KernelsByLevel(Kernels (*kernelsFor)(Level)) {
        for (int i = 0; i < kLevelCount; ++i) byLevel_[i] = kernelsFor(static_cast<Level>(i));
    }
    // The kernels of the level in force.
    const Kernels &operator()() const { return byLevel_[static_cast<int>(level())]; }

private:
    Kernels byLevel_[kLevelCount];
};

}  // namespace simd
}  // namespace tavro

#endif
