"""The routines of gas_f written as plain NumPy expressions.

Each function computes the same values as its gas_f routine, operation by
operation in the same order and grouping, so that the results agree bit for
bit (t_pass excepted: NumPy's power and the module's vector power may differ
in the last bit). They are what a driver would write without the module, and
serve as the baseline of the benchmarks.
"""

import math

import numpy as np


class NumpyForms:
    """NumPy versions of the routines, with the constants read once."""

    def __init__(self, constants):
        self.k_b = float(constants.k_b)
        self.pi = float(constants.pi)
        self.twopi = float(constants.twopi)
        self.sigma_sb = float(constants.sigma_sb)
        self.sqrt_2pi = math.sqrt(self.pi + self.pi)
        self.mfp_factor = 1.4142135623730951 * float(constants.sigma_h2)

    # ------------------------------------------------------------ structure

    def cs_isothermal(self, mu, t):
        return np.sqrt((t * self.k_b) / mu)

    def hp(self, cs, omegak):
        return cs / omegak

    def mfp_midplane(self, n):
        return 1.0 / (n * self.mfp_factor)

    def n_midplane(self, mu, rho):
        return rho / mu

    def p_midplane(self, cs, rho):
        return (cs * cs) * rho

    def rho_midplane(self, hp, sigma):
        return sigma / (hp * self.sqrt_2pi)

    def t_pass(self, l, r):
        return np.power((l * 0.00625) / (((r * r) * self.pi) * self.sigma_sb), 0.25)

    def viscosity(self, alpha, cs, hp):
        return (alpha * cs) * hp

    # --------------------------------------------------------- interpolation

    @staticmethod
    def interp1d(xi, x, y):
        n = len(x)
        if n == 1:
            return np.full(2, y[0])
        s = (y[1:] - y[:-1]) / (x[1:] - x[:-1])
        yi = np.empty(n + 1)
        yi[1:n] = (xi[1:n] - x[:-1]) * s + y[:-1]
        yi[0] = (xi[0] - x[0]) * s[0] + y[0]
        yi[n] = (xi[n] - x[n - 1]) * s[n - 2] + y[n - 1]
        return yi

    # ------------------------------------------- pressure gradient, velocities

    def eta_midplane(self, hp, p, r, ri):
        p_i = self.interp1d(ri, r, p)
        dpdr = (p_i[1:] - p_i[:-1]) / (ri[1:] - ri[:-1])
        return -((((hp * hp) * 0.5) / (p * r)) * dpdr)

    def v_visc(self, sigma, nu, r, ri):
        sqrt_r = np.sqrt(r)
        q_i = self.interp1d(ri, r, (sigma * nu) * sqrt_r)
        dqdr = (q_i[1:] - q_i[:-1]) / (ri[1:] - ri[:-1])
        vv = -((dqdr * 3.0) / (sqrt_r * sigma))
        if len(r) >= 3:
            vv[0] = ((r[0] - r[1]) * (vv[2] - vv[1])) / (r[2] - r[1]) + vv[1]
            vv[-1] = ((r[-1] - r[-3]) * (vv[-2] - vv[-3])) / (r[-2] - r[-3]) + vv[-3]
        return vv

    @staticmethod
    def v_rad(a, b, eta, omegak, r, vv, vtor):
        return (((((eta + eta) * r) * omegak) * b) + (vv * a)) + vtor

    # ---------------------------------------------- fluxes, sources, time step

    @staticmethod
    def fi(sigma, v, r, ri):
        n = len(sigma)
        f = np.empty(n + 1)
        v_i = (ri[1:n] - r[:-1]) * ((v[1:] - v[:-1]) / (r[1:] - r[:-1])) + v[:-1]
        f[1:n] = (np.minimum(v_i, 0.0) * sigma[1:]) + (np.maximum(v_i, 0.0) * sigma[:-1])
        f[0] = sigma[0] * min(v[0], 0.0)
        f[n] = sigma[n - 1] * max(v[n - 1], 0.0)
        return f

    @staticmethod
    def s_hyd(fi, ri):
        return ((fi[:-1] * ri[:-1] - fi[1:] * ri[1:]) * 2.0) / (ri[1:] * ri[1:] - ri[:-1] * ri[:-1])

    @staticmethod
    def s_tot(s_ext, s_hyd):
        s = s_hyd.copy()
        s[1:-1] = s_hyd[1:-1] + s_ext[1:-1]
        return s

    @staticmethod
    def enforce_floor(sigma, sigmafloor):
        return np.maximum(sigma, sigmafloor)

    @staticmethod
    def timestep(s, sigma, sigmafloor):
        s_in, sigma_in = s[1:-1], sigma[1:-1]
        limits = (s_in < 0.0) & (sigma_in > sigmafloor[1:-1])
        if not limits.any():
            return 1e100
        return min(1e100, float((-(sigma_in[limits] / s_in[limits])).min()))

    # ----------------------------------------------------------- implicit step

    def jac_abc(self, area, nu, r, ri, v):
        n = len(r)
        a, b, c = np.zeros(n), np.zeros(n), np.zeros(n)
        if n >= 3:
            v_i = (ri[1:n] - r[:-1]) * ((v[1:] - v[:-1]) / (r[1:] - r[:-1])) + v[:-1]
            v_pos, v_neg = np.maximum(v_i, 0.0), np.minimum(v_i, 0.0)
            visc_i = np.sqrt(ri[1:n]) * 3.0
            visc_c = nu / np.sqrt(r)
            dr = r[1:] - r[:-1]
            r_m, r_k, r_p = r[:-2], r[1:-1], r[2:]
            vc_m, vc_k, vc_p = visc_c[:-2], visc_c[1:-1], visc_c[2:]
            vis_in, vis_out, dr_in, dr_out = visc_i[:-1], visc_i[1:], dr[:-1], dr[1:]
            a[1:-1] = (0.0 + v_pos[:-1] * r_m) + ((vc_m * vis_in) / dr_in) * r_m
            b[1:-1] = ((((0.0 - v_pos[1:] * r_k) + v_neg[:-1] * r_k) - ((vis_in * vc_k) / dr_in) * r_k)
                       - ((vc_k * vis_out) / dr_out) * r_k)
            c[1:-1] = (0.0 - v_neg[1:] * r_p) + ((vis_out * vc_p) / dr_out) * r_p
        scale = self.twopi / area
        return a * scale, b * scale, c * scale

    @staticmethod
    def implicit_boundaries(dt, fi, ri, sigma, sigmaold):
        n = len(sigma)
        d = dt + 1e-100
        first = (sigma[0] - sigmaold[0]) / d
        last = (sigma[n - 1] - sigmaold[n - 1]) / d
        inner = ((ri[1] * ri[1] - ri[0] * ri[0]) * (first * 0.5) + ri[1] * fi[1]) / ri[0]
        outer = (ri[n - 1] * fi[n - 1] - (last * 0.5) * (ri[n] * ri[n] - ri[n - 1] * ri[n - 1])) / ri[n]
        return np.array([first, last, inner, outer])

    @staticmethod
    def modified_jacobian(dt, dat, ind, indptr):
        a = -(dat * dt)
        columns = np.repeat(np.arange(len(indptr) - 1, dtype=ind.dtype), np.diff(indptr))
        a[columns == ind] += 1.0
        return a

    @staticmethod
    def modified_rhs(dt, rhs, s):
        r = rhs.copy()
        r[1:-1] = dt * s[1:-1] + rhs[1:-1]
        return r
