// The AVX-512 intrinsics, for the files compiled with the AVX-512 flags
// (name_avx512.cpp) only. GCC 12's AVX-512 intrinsics start some results
// from a self-initialised "undefined" vector, which -Wuninitialized and
// -Wmaybe-uninitialized then report wherever they are inlined, although
// the instructions write every bit; the including file silences both.
// Declares no functions of its own: nothing here can be shared with code
// compiled for a narrower set.
#ifndef TAVROREC_AVX512_INTRINSICS_H
#define TAVROREC_AVX512_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#endif
