// Set-up hand-off: the only way the module's tables learn the addresses of
// the constants' storage and of interp1d. Each takes a set-up routine and
// calls it once with those addresses.
#pragma once

#include <cstddef>
#include <utility>

#include "../numerics/constants.hpp"

namespace gas_f {

template <std::size_t>
using double_address = double*;

template <class Indices>
struct ConstantsSetupOf;
template <std::size_t... I>
struct ConstantsSetupOf<std::index_sequence<I...>> {
    using type = void (*)(double_address<I>...);
};

// Receives the addresses of the constants, in declaration order.
using ConstantsSetup = ConstantsSetupOf<std::make_index_sequence<constant_count>>::type;
// Receives the entry point of interp1d.
using InterpolationSetup = void (*)(char* interp1d);

}  // namespace gas_f

extern "C" {
GAS_F_EXPORT void f2pyinitconstants_(gas_f::ConstantsSetup setup);
GAS_F_EXPORT void f2pyinitinterpolation_(gas_f::InterpolationSetup setup);
}
