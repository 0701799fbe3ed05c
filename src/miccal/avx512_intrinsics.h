// The AVX-512 intrinsics for the calibration's *_avx512.cpp files (only
// those are compiled with the AVX-512 sets). GCC 12's intrinsics start
// their results from a self-initialised "undefined" vector, which
// -Wuninitialized / -Wmaybe-uninitialized report wherever they are
// inlined; the value is never read, so the including file silences both.
// Declares no functions of its own: nothing here can be shared with code
// compiled for a narrower set.
#ifndef TAVROREC_MICCAL_AVX512_INTRINSICS_H
#define TAVROREC_MICCAL_AVX512_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#endif
