// The twenty gas-disk kernels, exported for compiled callers.
//
// Their one declaration is the installed C header, which documents every
// argument and length; here it is read with default visibility, so that the
// definitions in gas.cpp are exported although the extension hides its
// other symbols. Every argument is passed by address: the inputs in the
// order of the routine's arguments, then the outputs, then the sizes
// (signed 32-bit). Arrays are contiguous and indexed from 0. Kernels check
// nothing, keep no state and never allocate: bad values come back as IEEE
// infinities or NaN, and a size below what a formula needs gives the
// documented result without touching memory outside the arguments.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif
#include "../include/gas_f_include/gas_f.h"
#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
