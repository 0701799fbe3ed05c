// The AVX-512 intrinsics for the compressor's *_avx512.cpp files (only
// they may include this). GCC 12's AVX-512 headers form their undefined
// vectors from themselves, which its uninitialised-use warnings report at
// every use; the warnings are silenced for the headers alone.
#ifndef TAVROREC_MBC_FFT_AVX512_H
#define TAVROREC_MBC_FFT_AVX512_H

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#endif
