// The Python row of every routine: arguments with their kinds and bounds,
// size keywords, returns and kernel. Everything the wrappers, docstrings and
// messages need is derived from these rows (see wrapper_engine.hpp).
#pragma once

#include "../kernels/gas.hpp"
#include "../numerics/interpolation.hpp"
#include "index_checks.hpp"
#include "wrapper_engine.hpp"

// Routines of the module, in the order of the module's attribute table.
#define GAS_F_ROUTINES(X) \
    X(cs_isothermal)      \
    X(enforce_floor)      \
    X(eta_midplane)       \
    X(fi)                 \
    X(hp)                 \
    X(implicit_boundaries) \
    X(jac_abc)            \
    X(mfp_midplane)       \
    X(modified_jacobian)  \
    X(modified_rhs)       \
    X(n_midplane)         \
    X(p_midplane)         \
    X(rho_midplane)       \
    X(s_hyd)              \
    X(s_tot)              \
    X(t_pass)             \
    X(timestep)           \
    X(v_rad)              \
    X(v_visc)             \
    X(viscosity)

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

#define GAS_F_KERNEL(kernel) wrap::invoker_of<kernel>(), wrap::arity_of<kernel>()

inline constexpr Row cs_isothermal{"cs_isothermal", "cs_isothermal", {d("mu"), d("t")}, {"nr"}, {d("cs")},
                                   kernel_writes_all, GAS_F_KERNEL(cs_isothermal_)};
inline constexpr Row hp{"hp", "hp", {d("cs"), d("omegak")}, {"nr"}, {d("h_p")},
                        kernel_writes_all, GAS_F_KERNEL(hp_)};
inline constexpr Row mfp_midplane{"mfp_midplane", "mfp_midplane", {d("n")}, {"nr"}, {d("mfp")},
                                  kernel_writes_all, GAS_F_KERNEL(mfp_midplane_)};
inline constexpr Row n_midplane{"n_midplane", "n_midplane", {d("mu"), d("rho")}, {"nr"}, {d("n")},
                                kernel_writes_all, GAS_F_KERNEL(n_midplane_)};
inline constexpr Row p_midplane{"p_midplane", "p_midplane", {d("cs"), d("rho")}, {"nr"}, {d("p")},
                                kernel_writes_all, GAS_F_KERNEL(p_midplane_)};
inline constexpr Row rho_midplane{"rho_midplane", "rho_midplane", {d("hp"), d("sigma")}, {"nr"}, {d("rho")},
                                  kernel_writes_all, GAS_F_KERNEL(rho_midplane_)};
inline constexpr Row t_pass{"t_pass", "t_pass", {real("l"), d("r")}, {"nr"}, {d("t")},
                            kernel_writes_all, GAS_F_KERNEL(t_pass_)};
inline constexpr Row viscosity{"viscosity", "viscosity", {d("alpha"), d("cs"), d("hp")}, {"nr"}, {d("nu")},
                               kernel_writes_all, GAS_F_KERNEL(viscosity_)};

inline constexpr Row eta_midplane{"eta_midplane",
                                  "eta_midplane",
                                  {d("hp"), d("p"), d("r"), d("ri", by_one_plus_nr)},
                                  {"nr"},
                                  {d("eta")},
                                  kernel_writes_all,
                                  GAS_F_KERNEL(eta_midplane_)};
inline constexpr Row v_visc{"v_visc",
                            "v_visc",
                            {d("sigma"), d("nu"), d("r"), d("ri", by_one_plus_nr)},
                            {"nr"},
                            {d("vvisc")},
                            kernel_writes_all,
                            GAS_F_KERNEL(v_visc_)};
inline constexpr Row v_rad{"v_rad",
                           "v_rad",
                           {d("a"), d("b"), d("eta"), d("omegak"), d("r"), d("vv"), d("vtor")},
                           {"nr"},
                           {d("v")},
                           kernel_writes_all,
                           GAS_F_KERNEL(v_rad_)};

inline constexpr Row fi{"fi",
                        "fi",
                        {d("sigma"), d("v"), d("r"), d("ri", by_one_plus_nr)},
                        {"nr"},
                        {d("f_i", by_one_plus_nr)},
                        kernel_writes_all,
                        GAS_F_KERNEL(fi_)};
inline constexpr Row s_hyd{"s_hyd",
                           "s_hyd",
                           {d("fi", by_one_plus_nr), d("ri", by_one_plus_nr)},
                           {"nr"},
                           {d("shyd")},
                           kernel_writes_all,
                           GAS_F_KERNEL(s_hyd_)};
inline constexpr Row s_tot{"s_tot", "s_tot", {d("s_ext"), d("s_hyd")}, {"nr"}, {d("s")},
                           kernel_writes_all, GAS_F_KERNEL(s_tot_)};
inline constexpr Row enforce_floor{"enforce_floor",
                                   "enforce_floor",
                                   {d("sigma"), d("sigmafloor")},
                                   {"nr"},
                                   {d("r")},
                                   kernel_writes_all,
                                   GAS_F_KERNEL(enforce_floor_)};
inline constexpr Row timestep{"timestep",
                              "timestep",
                              {d("s"), d("sigma"), d("sigmafloor")},
                              {"nr"},
                              {real("dt")},
                              kernel_writes_all,
                              GAS_F_KERNEL(timestep_)};

inline constexpr Row jac_abc{"jac_abc",
                             "jac_abc",
                             {d("area"), d("nu"), d("r"), d("ri", by_one_plus_nr), d("v")},
                             {"nr"},
                             {d("a"), d("b"), d("c")},
                             kernel_writes_all,
                             GAS_F_KERNEL(jac_abc_)};
inline constexpr Row implicit_boundaries{
    "implicit_boundaries",
    "implicit_boundaries",
    {real("dt"), d("fi", by_one_plus_nr), d("ri", by_one_plus_nr), d("sigma"), d("sigmaold")},
    {"nr"},
    {d("ret", four)},
    kernel_writes_all,
    GAS_F_KERNEL(implicit_boundaries_)};
inline constexpr Row modified_jacobian{"modified_jacobian",
                                       "modified_jacobian",
                                       {real("dt"), d("dat"), i("ind"), i("indptr", by_one_plus_nc)},
                                       {"nd", "nc"},
                                       {d("a")},
                                       kernel_writes_all,
                                       GAS_F_KERNEL(modified_jacobian_),
                                       &check_column_offsets};
inline constexpr Row modified_rhs{"modified_rhs",
                                  "modified_rhs",
                                  {real("dt"), d("rhs"), d("s")},
                                  {"nr"},
                                  {d("r")},
                                  kernel_writes_all,
                                  GAS_F_KERNEL(modified_rhs_)};

inline constexpr Row interpolation_interp1d{"interp1d",
                                            "interpolation.interp1d",
                                            {d("xi", by_one_plus_nr), d("x"), d("y")},
                                            {"n"},
                                            {d("yi", by_one_plus_nr)},
                                            zero_filled,
                                            GAS_F_KERNEL(gas_f_interp1d)};

#undef GAS_F_KERNEL

}  // namespace gas_f::rows
