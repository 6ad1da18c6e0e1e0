// The row of every routine, the one place that describes it: name, where
// Python reaches it, arguments with their kinds and bounds, size keywords,
// returns, whether its outputs are cleared first, kernel and extra check.
// The wrappers, docstrings, messages, the module's tables and the kernel
// tests are all derived from these rows.
#pragma once

#include <cstddef>

#include "../kernels/gas.hpp"
#include "../numerics/interpolation.hpp"
#include "index_checks.hpp"
#include "routine_row.hpp"

namespace gas_f::rows {

using wrap::Arg;
using wrap::Bound;
using wrap::Kind;
using wrap::Row;

inline constexpr Bound by_nr{0, false, 0};           // (nr), or (n), or (nd)
inline constexpr Bound by_one_plus_nr{0, true, 0};   // (1 + nr), or (1 + n)
inline constexpr Bound by_one_plus_nc{1, true, 0};   // (1 + nc), second size
inline constexpr Bound four{-1, false, 4};

// How the hidden outputs start (see wrap::Outputs). Every kernel below but
// interp1d writes each output element for every size the wrapper lets
// through: element-wise loops cover 0..nr-1, the end cells and end
// interfaces are written for every nr >= 1, fi writes its one interface for
// nr = 0 and implicit_boundaries its four values for every nr. interp1d
// writes nothing for n = 0, which an xi of one element gives, so its yi is
// cleared first.
inline constexpr wrap::Outputs kernel_writes_all = wrap::Outputs::written_by_kernel;
inline constexpr wrap::Outputs zero_filled = wrap::Outputs::zero_filled;

constexpr Arg d(const char* name, Bound bound = by_nr) { return {name, Kind::array_d, bound}; }
constexpr Arg i(const char* name, Bound bound = by_nr) { return {name, Kind::array_i, bound}; }
constexpr Arg real(const char* name) { return {name, Kind::real, {}}; }

// ROW(name, placement, (arguments), (size keywords), (returns), outputs,
//     kernel, extra check). The routines of each placement are in the
// order of its attribute table (alphabetical), the module's first.
#define GAS_F_ROUTINE_ROWS(ROW)                                                                                   \
    ROW(cs_isothermal, module, (d("mu"), d("t")), ("nr"), (d("cs")), kernel_writes_all, cs_isothermal_, nullptr) \
    ROW(enforce_floor, module, (d("sigma"), d("sigmafloor")), ("nr"), (d("r")), kernel_writes_all,               \
        enforce_floor_, nullptr)                                                                                  \
    ROW(eta_midplane, module, (d("hp"), d("p"), d("r"), d("ri", by_one_plus_nr)), ("nr"), (d("eta")),            \
        kernel_writes_all, eta_midplane_, nullptr)                                                                \
    ROW(fi, module, (d("sigma"), d("v"), d("r"), d("ri", by_one_plus_nr)), ("nr"), (d("f_i", by_one_plus_nr)),   \
        kernel_writes_all, fi_, nullptr)                                                                          \
    ROW(hp, module, (d("cs"), d("omegak")), ("nr"), (d("h_p")), kernel_writes_all, hp_, nullptr)                 \
    ROW(implicit_boundaries, module,                                                                              \
        (real("dt"), d("fi", by_one_plus_nr), d("ri", by_one_plus_nr), d("sigma"), d("sigmaold")), ("nr"),        \
        (d("ret", four)), kernel_writes_all, implicit_boundaries_, nullptr)                                       \
    ROW(jac_abc, module, (d("area"), d("nu"), d("r"), d("ri", by_one_plus_nr), d("v")), ("nr"),                  \
        (d("a"), d("b"), d("c")), kernel_writes_all, jac_abc_, nullptr)                                           \
    ROW(mfp_midplane, module, (d("n")), ("nr"), (d("mfp")), kernel_writes_all, mfp_midplane_, nullptr)           \
    ROW(modified_jacobian, module, (real("dt"), d("dat"), i("ind"), i("indptr", by_one_plus_nc)), ("nd", "nc"),  \
        (d("a")), kernel_writes_all, modified_jacobian_, &check_column_offsets)                                   \
    ROW(modified_rhs, module, (real("dt"), d("rhs"), d("s")), ("nr"), (d("r")), kernel_writes_all,               \
        modified_rhs_, nullptr)                                                                                   \
    ROW(n_midplane, module, (d("mu"), d("rho")), ("nr"), (d("n")), kernel_writes_all, n_midplane_, nullptr)      \
    ROW(p_midplane, module, (d("cs"), d("rho")), ("nr"), (d("p")), kernel_writes_all, p_midplane_, nullptr)      \
    ROW(rho_midplane, module, (d("hp"), d("sigma")), ("nr"), (d("rho")), kernel_writes_all, rho_midplane_,       \
        nullptr)                                                                                                  \
    ROW(s_hyd, module, (d("fi", by_one_plus_nr), d("ri", by_one_plus_nr)), ("nr"), (d("shyd")),                  \
        kernel_writes_all, s_hyd_, nullptr)                                                                       \
    ROW(s_tot, module, (d("s_ext"), d("s_hyd")), ("nr"), (d("s")), kernel_writes_all, s_tot_, nullptr)           \
    ROW(t_pass, module, (real("l"), d("r")), ("nr"), (d("t")), kernel_writes_all, t_pass_, nullptr)              \
    ROW(timestep, module, (d("s"), d("sigma"), d("sigmafloor")), ("nr"), (real("dt")), kernel_writes_all,        \
        timestep_, nullptr)                                                                                       \
    ROW(v_rad, module, (d("a"), d("b"), d("eta"), d("omegak"), d("r"), d("vv"), d("vtor")), ("nr"), (d("v")),    \
        kernel_writes_all, v_rad_, nullptr)                                                                       \
    ROW(v_visc, module, (d("sigma"), d("nu"), d("r"), d("ri", by_one_plus_nr)), ("nr"), (d("vvisc")),            \
        kernel_writes_all, v_visc_, nullptr)                                                                      \
    ROW(viscosity, module, (d("alpha"), d("cs"), d("hp")), ("nr"), (d("nu")), kernel_writes_all, viscosity_,     \
        nullptr)                                                                                                  \
    ROW(interp1d, interpolation, (d("xi", by_one_plus_nr), d("x"), d("y")), ("n"), (d("yi", by_one_plus_nr)),    \
        zero_filled, gas_f_interp1d, nullptr)

// Removes the parentheses around a list of the table above.
#define GAS_F_UNPARENTHESISED(...) __VA_ARGS__

#define GAS_F_ROW_VALUE(name, placement, args, sizes, returns, outputs, kernel, check)                 \
    Row{#name, wrap::Placement::placement, {GAS_F_UNPARENTHESISED args}, {GAS_F_UNPARENTHESISED sizes}, \
        {GAS_F_UNPARENTHESISED returns}, outputs, wrap::kernel_of<&kernel>, check},
inline constexpr Row all[] = {GAS_F_ROUTINE_ROWS(GAS_F_ROW_VALUE)};
#undef GAS_F_ROW_VALUE

inline constexpr int count = static_cast<int>(sizeof all / sizeof all[0]);

// Index of each routine's row in `all`: index_<name>.
#define GAS_F_ROW_INDEX(name, ...) index_##name,
enum Index : int { GAS_F_ROUTINE_ROWS(GAS_F_ROW_INDEX) };
#undef GAS_F_ROW_INDEX

constexpr int count_in(wrap::Placement placement) {
    int n = 0;
    for (const Row& row : all) n += row.placement == placement;
    return n;
}

constexpr bool rows_are_consistent() {
    for (const Row& row : all) {
        if (!row.matches_kernel() || !row.sizes_have_defining_arrays()) return false;
    }
    return true;
}

// Ordered by placement, the module's routines first, and alphabetically
// within each, which also makes every name unique.
constexpr bool rows_are_in_table_order() {
    for (int k = 1; k < count; ++k) {
        const Row& a = all[k - 1];
        const Row& b = all[k];
        if (a.placement > b.placement) return false;
        if (a.placement == b.placement && !wrap::sorts_before(a.name, b.name)) return false;
    }
    return true;
}

static_assert(rows_are_consistent(), "a row's arguments, returns and sizes do not match its kernel's parameters in number, order or type");
static_assert(rows_are_in_table_order(), "rows must be grouped by placement and in strictly alphabetical order");

}  // namespace gas_f::rows
