// The lane count of a vector layer for the shared per-bin and per-sample
// loops: Ops::kLanes where the layer defines it, else four (the 128-bit
// and NEON layers).
#ifndef TAVROREC_WINDNR_VECTOR_LANES_H
#define TAVROREC_WINDNR_VECTOR_LANES_H

#include <type_traits>

namespace tavro {
namespace windnr {

template <typename Ops, typename = void>
struct LanesOf {
    static constexpr int value = 4;
};
template <typename Ops>
struct LanesOf<Ops, std::void_t<decltype(Ops::kLanes)>> {
    static constexpr int value = Ops::kLanes;
};

}  // namespace windnr
}  // namespace tavro

#endif
