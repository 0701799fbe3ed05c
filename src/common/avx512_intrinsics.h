// The AVX-512 intrinsics, for the files compiled with the AVX-512 flags
// (name_avx512.cpp) only. GCC 12's AVX-512 intrinsics start some results
// from a self-initialised "undefined" vector, which its uninitialised-use
// warnings then report although the instructions write every bit; the two
// warnings are silenced for the intrinsics' headers alone.
#ifndef TAVROREC_AVX512_INTRINSICS_H
#define TAVROREC_AVX512_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
