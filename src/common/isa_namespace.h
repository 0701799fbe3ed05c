// The namespace that the inline helpers of shared headers live in, named
// after the instruction set the including file is compiled for.
//
// A file of a wider instruction set (name_avx2.cpp, name_avx512.cpp) and a
// baseline file may include the same header. An inline function of that
// header that the compiler keeps out of line (a Debug build, an address
// taken, a large body) is emitted in both objects under one name, and the
// linker keeps one of the copies for every caller: a baseline caller could
// then run the AVX2 copy on a processor without AVX2. Inside
// TAVRO_ISA_NS the two copies have different names, so each caller links
// to the copy of its own instruction set. It is an inline namespace:
// callers name the helpers as before (tavro::sat16).
//
// Only helpers go in it: a type or kernel entry point that one file hands
// to another (a kernel's prototype, a state struct) stays outside, where
// its name is the same in every object.
#ifndef TAVROREC_ISA_NAMESPACE_H
#define TAVROREC_ISA_NAMESPACE_H

#if defined(__AVX512F__)
#define TAVRO_ISA_NS isa_avx512
#elif defined(__AVX2__)
#define TAVRO_ISA_NS isa_avx2
#elif defined(__ARM_NEON)
#define TAVRO_ISA_NS isa_neon
#else
#define TAVRO_ISA_NS isa_base
#endif

// The fixed-point vocabulary's helpers: always inlined, so not even a
// Debug build emits an out-of-line copy of them.
#define TAVRO_INLINE inline __attribute__((always_inline))

#endif
