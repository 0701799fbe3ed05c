// The first include of every file of an instruction set (the kernels in a
// subsystem's x86/ and arm/ folders named name_sse2.cpp, name_avx2.cpp,
// name_avx512.cpp, name_neon.cpp).
//
// The build gives each such file its set's flags and the macro
// TAVRO_BUILD_ISA_<SET> from the file's name; this header checks that the
// compiler really targets that set (and, for SSE2 and AVX2, no wider one),
// includes the set's intrinsics, and names the per-set namespace that
// shared headers put their inline helpers in (common/isa_namespace.h). It
// must come before any other header of the library, which it checks: a
// helper header included before it would already have chosen its
// namespace.
#ifndef TAVROREC_ISA_GUARD_H
#define TAVROREC_ISA_GUARD_H

#if defined(TAVRO_ISA_NS)
#error "common/isa_guard.h must be the first include of a file of an instruction set"
#endif

#if defined(TAVRO_BUILD_ISA_AVX512)
#if !(defined(__x86_64__) && defined(__AVX2__) && defined(__AVX512F__) && defined(__AVX512BW__) && \
      defined(__AVX512DQ__) && defined(__AVX512VL__))
#error "an AVX-512 file built without the AVX2 and AVX-512 F, BW, DQ and VL flags"
#endif
// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" vector, which -Wuninitialized and -Wmaybe-uninitialized then
// report wherever they are inlined, although the instructions write every
// bit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#elif defined(TAVRO_BUILD_ISA_AVX2)
#if !(defined(__x86_64__) && defined(__AVX2__)) || defined(__AVX512F__)
#error "an AVX2 file built without the AVX2 flag, or with AVX-512"
#endif
#include <immintrin.h>
#elif defined(TAVRO_BUILD_ISA_SSE2)
#if !(defined(__x86_64__) && defined(__SSE2__)) || defined(__AVX__)
#error "an SSE2 file built for another target than baseline x86-64"
#endif
#include <emmintrin.h>
#elif defined(TAVRO_BUILD_ISA_NEON)
#if !defined(__ARM_NEON)
#error "a NEON file built for a target without NEON"
#endif
#include <arm_neon.h>
#else
#error "common/isa_guard.h is for the files of an instruction set (name_sse2.cpp, name_avx2.cpp, name_avx512.cpp, name_neon.cpp)"
#endif

#include "common/isa_namespace.h"

#endif
