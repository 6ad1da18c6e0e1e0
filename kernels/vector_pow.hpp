// Two-lane power function of the C library's vector companion (libmvec),
// used by t_pass for every element, two at a time. Where it is not
// available the kernel uses scalar pow for every element.
#pragma once

#if defined(GAS_F_HAVE_LIBMVEC) && defined(__x86_64__)
#include <emmintrin.h>
#define GAS_F_VECTOR_POW 1
extern "C" __m128d _ZGVbN2vv_pow(__m128d x, __m128d y);
#else
#define GAS_F_VECTOR_POW 0
#endif
