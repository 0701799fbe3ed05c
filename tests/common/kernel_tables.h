// The parity tests' view of the real kernel tables: for one kernel of a
// subsystem's struct (a pointer to its field), the distinct versions that
// the subsystem's kernelsFor gives at the levels this processor runs, each
// with the lowest level that sets it. A kernel an architecture's map sets
// is tested from the map itself; no test keeps its own list of kernels.
//
// Levels the run must execute (TAVROREC_REQUIRE_LEVELS, simd_levels.h)
// fail here when the processor cannot run them.
#ifndef TAVROREC_TEST_KERNEL_TABLES_H
#define TAVROREC_TEST_KERNEL_TABLES_H

#include <string>
#include <vector>

#include "common/simd_level.h"
#include "common/simd_levels.h"

namespace tavrotest {

template <typename Fn>
struct TableKernel {
    tavro::simd::Level level;  // the lowest level whose table holds fn
    std::string name;          // "<level>"
    Fn fn;
};

// The versions of field at every level this processor runs, besides the
// portable one (withPortable puts it first). Two levels that share a
// kernel give it once, under the lower level.
template <typename Kernels, typename Fn>
std::vector<TableKernel<Fn>> tableKernels(Kernels (*kernelsFor)(tavro::simd::Level), Fn Kernels::*field,
                                          bool withPortable = false) {
    using tavro::simd::Level;
    const Fn portable = kernelsFor(Level::Portable).*field;
    std::vector<TableKernel<Fn>> out;
    if (withPortable) out.push_back({Level::Portable, "portable", portable});
    for (Level l : acceleratedLevels()) {
        const Fn fn = kernelsFor(l).*field;
        bool seen = fn == portable;
        for (const auto &k : out) seen = seen || k.fn == fn;
        if (!seen) out.push_back({l, tavro::simd::levelName(l), fn});
    }
    return out;
}

}  // namespace tavrotest

#endif
