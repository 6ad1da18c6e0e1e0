// The twenty gas-disk kernels, exported for compiled callers.
//
// Every argument is passed by address: the inputs in row order, then the
// outputs, then the sizes (signed 32-bit). Arrays are contiguous; element k
// of the 1-based formulas is element k-1 here. Kernels check nothing, keep
// no state and never allocate: bad values come back as IEEE infinities or
// NaN, and a size below what a formula needs gives the documented result
// without touching memory outside the arguments.
#pragma once

#include <cstdint>

#include "../numerics/exported.hpp"

extern "C" {

// Local disk structure (element-wise; nothing written for nr < 1).
GAS_F_EXPORT void cs_isothermal_(const double* mu, const double* t, double* cs, const std::int32_t* nr);
GAS_F_EXPORT void hp_(const double* cs, const double* omegak, double* h_p, const std::int32_t* nr);
GAS_F_EXPORT void mfp_midplane_(const double* n, double* mfp, const std::int32_t* nr);
GAS_F_EXPORT void n_midplane_(const double* mu, const double* rho, double* n, const std::int32_t* nr);
GAS_F_EXPORT void p_midplane_(const double* cs, const double* rho, double* p, const std::int32_t* nr);
GAS_F_EXPORT void rho_midplane_(const double* hp, const double* sigma, double* rho, const std::int32_t* nr);
GAS_F_EXPORT void t_pass_(const double* l, const double* r, double* t, const std::int32_t* nr);
GAS_F_EXPORT void viscosity_(const double* alpha, const double* cs, const double* hp, double* nu,
                             const std::int32_t* nr);

// Pressure gradient and radial velocities.
GAS_F_EXPORT void eta_midplane_(const double* hp, const double* p, const double* r, const double* ri,
                                double* eta, const std::int32_t* nr);
GAS_F_EXPORT void v_visc_(const double* sigma, const double* nu, const double* r, const double* ri,
                          double* vvisc, const std::int32_t* nr);
GAS_F_EXPORT void v_rad_(const double* a, const double* b, const double* eta, const double* omegak,
                         const double* r, const double* vv, const double* vtor, double* v,
                         const std::int32_t* nr);

// Fluxes, sources, floor and time step.
GAS_F_EXPORT void fi_(const double* sigma, const double* v, const double* r, const double* ri, double* f_i,
                      const std::int32_t* nr);
GAS_F_EXPORT void s_hyd_(const double* fi, const double* ri, double* shyd, const std::int32_t* nr);
GAS_F_EXPORT void s_tot_(const double* s_ext, const double* s_hyd, double* s, const std::int32_t* nr);
GAS_F_EXPORT void enforce_floor_(const double* sigma, const double* sigmafloor, double* r,
                                 const std::int32_t* nr);
GAS_F_EXPORT void timestep_(const double* s, const double* sigma, const double* sigmafloor, double* dt,
                            const std::int32_t* nr);

// Implicit update.
GAS_F_EXPORT void jac_abc_(const double* area, const double* nu, const double* r, const double* ri,
                           const double* v, double* a, double* b, double* c, const std::int32_t* nr);
GAS_F_EXPORT void implicit_boundaries_(const double* dt, const double* fi, const double* ri, const double* sigma,
                                       const double* sigmaold, double* ret, const std::int32_t* nr);
GAS_F_EXPORT void modified_jacobian_(const double* dt, const double* dat, const std::int32_t* ind,
                                     const std::int32_t* indptr, double* a, const std::int32_t* nd,
                                     const std::int32_t* nc);
GAS_F_EXPORT void modified_rhs_(const double* dt, const double* rhs, const double* s, double* r,
                                const std::int32_t* nr);
}
