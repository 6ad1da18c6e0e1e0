// Set-up hand-off routines: pass the addresses of the constants' storage
// and of the interpolation object's routine to the set-up routine they are
// given.
#include "setup_handoff.hpp"

#include "routine_rows.hpp"

namespace {

template <std::size_t... I>
void call_with_addresses(gas_f::ConstantsSetup setup, double* const* addresses, std::index_sequence<I...>) {
    setup(addresses[I]...);
}

}  // namespace

extern "C" void f2pyinitconstants_(gas_f::ConstantsSetup setup) {
#define GAS_F_ADDRESS_OF(name, value) &gas_f_constant_##name,
    double* const addresses[] = {GAS_F_CONSTANTS(GAS_F_ADDRESS_OF)};
#undef GAS_F_ADDRESS_OF
    call_with_addresses(setup, addresses, std::make_index_sequence<gas_f::constant_count>{});
}

extern "C" void f2pyinitinterpolation_(gas_f::InterpolationSetup setup) {
    for (const gas_f::wrap::Row& row : gas_f::rows::all) {
        if (row.placement == gas_f::wrap::Placement::interpolation) setup(static_cast<char*>(row.kernel.address()));
    }
}
