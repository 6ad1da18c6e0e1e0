/* gas_f.h: the kernels that the gas_f extension module exports, and the
 * storage of its thirteen constants, for callers in C and C++.
 *
 * Every argument is passed by address: the inputs in the order of the Python
 * signature, then the outputs, then the sizes. Arrays are contiguous; the
 * comment above each kernel gives their lengths ("ri(nr+1)": nr + 1 elements)
 * and the arrow separates inputs from outputs. The kernels check nothing and
 * never fail: sizes and lengths are the caller's to keep consistent, and bad
 * values come back as IEEE infinities or NaN. With a size below one a kernel
 * writes nothing, except outputs whose length does not shrink to zero
 * (ret(4), dt, and f_i(1) for nr = 0).
 *
 * The Python functions hand zero-filled outputs to the kernels; a caller that
 * wants bit-identical results to the Python calls does the same.
 *
 * The symbols live in the extension module's shared object, which refers to
 * the Python runtime: link (or load with RTLD_GLOBAL) the libpython of the
 * Python that gas_f is installed for, or loading fails with
 * "undefined symbol: PyExc_ValueError". See gas_f_include.link_args() in Python.
 * No interpreter needs to be running.
 */
#ifndef GAS_F_H
#define GAS_F_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Local disk structure (element-wise) */

/* mu(nr), t(nr) -> cs(nr): isothermal sound speed */
void cs_isothermal_(const double *mu, const double *t, double *cs, const int32_t *nr);
/* cs(nr), omegak(nr) -> h_p(nr): pressure scale height */
void hp_(const double *cs, const double *omegak, double *h_p, const int32_t *nr);
/* n(nr) -> mfp(nr): mean free path */
void mfp_midplane_(const double *n, double *mfp, const int32_t *nr);
/* mu(nr), rho(nr) -> n(nr): midplane number density */
void n_midplane_(const double *mu, const double *rho, double *n, const int32_t *nr);
/* cs(nr), rho(nr) -> p(nr): midplane pressure */
void p_midplane_(const double *cs, const double *rho, double *p, const int32_t *nr);
/* hp(nr), sigma(nr) -> rho(nr): midplane mass density */
void rho_midplane_(const double *hp, const double *sigma, double *rho, const int32_t *nr);
/* l, r(nr) -> t(nr): temperature of a passively irradiated disk */
void t_pass_(const double *l, const double *r, double *t, const int32_t *nr);
/* alpha(nr), cs(nr), hp(nr) -> nu(nr): alpha viscosity */
void viscosity_(const double *alpha, const double *cs, const double *hp, double *nu, const int32_t *nr);

/* ---- Pressure gradient and radial velocities */

/* hp(nr), p(nr), r(nr), ri(nr+1) -> eta(nr): pressure-gradient parameter */
void eta_midplane_(const double *hp, const double *p, const double *r, const double *ri, double *eta,
                   const int32_t *nr);
/* sigma(nr), nu(nr), r(nr), ri(nr+1) -> vvisc(nr): viscous velocity */
void v_visc_(const double *sigma, const double *nu, const double *r, const double *ri, double *vvisc,
             const int32_t *nr);
/* a(nr), b(nr), eta(nr), omegak(nr), r(nr), vv(nr), vtor(nr) -> v(nr): radial velocity */
void v_rad_(const double *a, const double *b, const double *eta, const double *omegak, const double *r,
            const double *vv, const double *vtor, double *v, const int32_t *nr);

/* ---- Fluxes, sources, floor and time step */

/* sigma(nr), v(nr), r(nr), ri(nr+1) -> f_i(nr+1): upwind interface mass fluxes */
void fi_(const double *sigma, const double *v, const double *r, const double *ri, double *f_i,
         const int32_t *nr);
/* fi(nr+1), ri(nr+1) -> shyd(nr): hydrodynamic source */
void s_hyd_(const double *fi, const double *ri, double *shyd, const int32_t *nr);
/* s_ext(nr), s_hyd(nr) -> s(nr): total source */
void s_tot_(const double *s_ext, const double *s_hyd, double *s, const int32_t *nr);
/* sigma(nr), sigmafloor(nr) -> r(nr): surface density raised to the floor */
void enforce_floor_(const double *sigma, const double *sigmafloor, double *r, const int32_t *nr);
/* s(nr), sigma(nr), sigmafloor(nr) -> dt: proposed time step */
void timestep_(const double *s, const double *sigma, const double *sigmafloor, double *dt, const int32_t *nr);

/* ---- Implicit update */

/* area(nr), nu(nr), r(nr), ri(nr+1), v(nr) -> a(nr), b(nr), c(nr): transport Jacobian diagonals */
void jac_abc_(const double *area, const double *nu, const double *r, const double *ri, const double *v,
              double *a, double *b, double *c, const int32_t *nr);
/* dt, fi(nr+1), ri(nr+1), sigma(nr), sigmaold(nr) -> ret(4): boundary rates and fluxes */
void implicit_boundaries_(const double *dt, const double *fi, const double *ri, const double *sigma,
                          const double *sigmaold, double *ret, const int32_t *nr);
/* The operator I - dt J of one backward Euler step, in compressed sparse column form:
 * dat, ind (0-based rows) and indptr (0-based offsets) of J, the same pattern for it. */
/* dt, dat(nd), ind(nd), indptr(nc+1) -> a(nd): data of I - dt J */
void modified_jacobian_(const double *dt, const double *dat, const int32_t *ind, const int32_t *indptr,
                        double *a, const int32_t *nd, const int32_t *nc);
/* dt, rhs(nr), s(nr) -> r(nr): right-hand side of the backward Euler step */
void modified_rhs_(const double *dt, const double *rhs, const double *s, double *r, const int32_t *nr);

/* ---- Interpolation from cell centres to interfaces (Python: gas_f.interpolation.interp1d) */

/* xi(n+1), x(n), y(n) -> yi(n+1) */
void __interpolation_MOD_interp1d(const double *xi, const double *x, const double *y, double *yi,
                                  const int32_t *n);

/* ---- The thirteen constants (CGS), the same storage as gas_f.constants:
 * a value written here is seen by Python and by every later kernel call. */

extern double __constants_MOD_au;
extern double __constants_MOD_g;
extern double __constants_MOD_k_b;
extern double __constants_MOD_m_p;
extern double __constants_MOD_m_earth;
extern double __constants_MOD_m_jup;
extern double __constants_MOD_m_sun;
extern double __constants_MOD_pi;
extern double __constants_MOD_twopi;
extern double __constants_MOD_r_sun;
extern double __constants_MOD_sigma_h2;
extern double __constants_MOD_sigma_sb;
extern double __constants_MOD_year;

#ifdef __cplusplus
}
#endif

#endif /* GAS_F_H */
