// One way to reach a subsystem's kernels at the level in force.
//
// A subsystem declares one struct of kernel pointers and a pure function
// kernelsFor(level) that fills it: the portable kernels first, then its
// architecture's init (the map file in its x86/ or arm/ folder, the only
// place where that architecture's kernels are named) replaces each kernel
// that has a version the level reaches (simd::reaches). Tests call
// kernelsFor for any level; processing calls read the struct of the level
// in force from a KernelsByLevel built once at load time, with one load of
// the level and no search.
#ifndef TAVROREC_SIMD_DISPATCH_H
#define TAVROREC_SIMD_DISPATCH_H

#include "common/simd_level.h"

namespace tavro {
namespace simd {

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
