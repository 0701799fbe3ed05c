// The AVX-512 intrinsics, for the files compiled with the AVX-512 flags
// (name_avx512.cpp) only. GCC 12's intrinsics start some results from a
// self-initialised "undefined" register, which its uninitialised-use
// warnings then report at every use although the instructions write every
// bit; those two warnings are off in the files that include this one.
#ifndef TAVROREC_AVX512_INTRINSICS_H
#define TAVROREC_AVX512_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#endif
