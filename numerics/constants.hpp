// The thirteen physical constants (CGS) that kernels and Python share.
//
// Each constant is one mutable double with static storage, exported under
// the symbol "__constants_MOD_<name>". Identifiers with two leading
// underscores are reserved in C++, so the storage is bound to its symbol
// with an assembler label and named gas_f_constant_<name> in the code.
// Kernels copy the value they need into a local on entry, so a write made
// between two calls is seen by the next call and never in the middle of one.
#pragma once

#include "exported.hpp"

// Declaration order: this is the order of the set-up hand-off and of the
// Python object's listing. X(name, initial value).
#define GAS_F_CONSTANTS(X)                  \
    X(au, 14959787070000.0)                 \
    X(g, 6.674299999999999e-08)             \
    X(k_b, 1.380649e-16)                    \
    X(m_p, 1.67262192369e-24)               \
    X(m_earth, 5.972167867791379e+27)       \
    X(m_jup, 1.8981245973360504e+30)        \
    X(m_sun, 1.988409870698051e+33)         \
    X(pi, 3.141592653589793)                \
    X(twopi, 6.283185307179586)             \
    X(r_sun, 69570000000.0)                 \
    X(sigma_h2, 2e-15)                      \
    X(sigma_sb, 5.6703744191844314e-05)     \
    X(year, 31557600.0)

#define GAS_F_DECLARE_CONSTANT(name, value) \
    GAS_F_EXPORT extern double gas_f_constant_##name __asm__("__constants_MOD_" #name);

extern "C" {
GAS_F_CONSTANTS(GAS_F_DECLARE_CONSTANT)
}

#undef GAS_F_DECLARE_CONSTANT

namespace gas_f {
#define GAS_F_COUNT_CONSTANT(name, value) +1
inline constexpr int constant_count = 0 GAS_F_CONSTANTS(GAS_F_COUNT_CONSTANT);
#undef GAS_F_COUNT_CONSTANT
}  // namespace gas_f
