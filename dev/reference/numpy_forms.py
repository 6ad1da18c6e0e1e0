"""The routines of gas_f written as plain NumPy expressions: the reference
of the kernel tests and the baseline of the benchmarks.

Each function computes the same values as its gas_f routine, operation by
operation in the same order and grouping, with the same rules for NaN and
signed zeros (reference.special_values), on every size the routine takes
(no cells, one and two cells, sizes taken from the same argument as the
routine's), so that the results agree bit for bit on any input (t_pass
excepted: NumPy's power and the module's vector power may differ in the
last bit). tests/test_routines.py checks this on data holding NaN, both
zeros and both infinities in every input.
"""

from __future__ import annotations

import math

import numpy as np

from reference.special_values import floor_applied, negative_part, positive_part

# The time-step limit when no cell drains: longer than any evolution.
NO_LIMIT = 1e100
# Added to the step before dividing by it, so that a zero step gives a
# finite rate of 0 for an unchanged state instead of 0/0.
TINY_STEP = 1e-100
# Fraction of the stellar luminosity that heats the disk, phi / 8 with the
# grazing angle phi = 0.05: T^4 = phi L / (8 pi r^2 sigma_SB), the
# passively irradiated disk of Chiang & Goldreich (1997).
IRRADIATED_FRACTION = 0.00625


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

    def t_pass_fourth_power(self, l, r):
        """T^4 of t_pass, the quotient whose fourth root t_pass takes."""
        return (l * IRRADIATED_FRACTION) / (((r * r) * self.pi) * self.sigma_sb)

    def t_pass(self, l, r):
        return np.power(self.t_pass_fourth_power(l, r), 0.25)

    def viscosity(self, alpha, cs, hp):
        return (alpha * cs) * hp

    # --------------------------------------------------------- interpolation

    @staticmethod
    def interp1d(xi, x, y):
        # n from xi, as the routine takes it; x and y may be longer. With
        # no centre nothing is computed and the output stays zero-filled.
        n = len(xi) - 1
        if n <= 0:
            return np.zeros(n + 1)
        if n == 1:
            return np.full(2, y[0])
        x, y = x[:n], y[:n]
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

    def v_visc(self, sigma, nu, r, ri, extrapolate_ends=True):
        """The interface-gradient formula in every cell, then (from three
        cells on, unless extrapolate_ends is false) each end cell on the
        straight line through its two neighbours, the last one through the
        already rebuilt first cell when there are only three."""
        sqrt_r = np.sqrt(r)
        q_i = self.interp1d(ri, r, (sigma * nu) * sqrt_r)
        dqdr = (q_i[1:] - q_i[:-1]) / (ri[1:] - ri[:-1])
        vv = -((dqdr * 3.0) / (sqrt_r * sigma))
        if extrapolate_ends and len(sigma) >= 3:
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
        if n == 0:
            return np.zeros(1)  # no cell, no flux: +0
        f = np.empty(n + 1)
        v_i = (ri[1:n] - r[:-1]) * ((v[1:] - v[:-1]) / (r[1:] - r[:-1])) + v[:-1]
        f[1:n] = (negative_part(v_i) * sigma[1:]) + (positive_part(v_i) * sigma[:-1])
        f[0] = sigma[0] * negative_part(v[0])
        f[n] = sigma[n - 1] * positive_part(v[n - 1])
        return f

    @staticmethod
    def s_hyd(fi, ri):
        return ((fi[:-1] * ri[:-1] - fi[1:] * ri[1:]) * 2.0) / (ri[1:] * ri[1:] - ri[:-1] * ri[:-1])

    @staticmethod
    def s_tot(s_ext, s_hyd):
        s = s_hyd[:len(s_ext)].copy()
        s[1:-1] = s_hyd[1:-1] + s_ext[1:-1]
        return s

    @staticmethod
    def enforce_floor(sigma, sigmafloor):
        return floor_applied(sigma, sigmafloor)

    @staticmethod
    def timestep(s, sigma, sigmafloor):
        s_in, sigma_in = s[1:-1], sigma[1:-1]
        limits = (s_in < 0.0) & (sigma_in > sigmafloor[1:-1])
        candidates = -(sigma_in[limits] / s_in[limits])
        # A candidate replaces the limit only when strictly smaller: NaN never
        # does, and of equal candidates (two zeros) the first is kept.
        candidates = candidates[candidates < NO_LIMIT]
        if not candidates.size:
            return NO_LIMIT
        return float(candidates[np.flatnonzero(candidates == candidates.min())[0]])

    # ----------------------------------------------------------- implicit step

    def jac_abc(self, area, nu, r, ri, v):
        # Every interior row is accumulated term by term from 0.0, as the
        # kernel does: a sum that starts from 0.0 turns a first term of -0.0
        # into +0.0, and dropping the start would change zero signs. The
        # boundary rows (and every row below three cells) are 0 times the
        # scale, so a zero, negative, infinite or NaN area shows there too.
        n = len(area)
        a, b, c = np.zeros(n), np.zeros(n), np.zeros(n)
        if n >= 3:
            v_i = (ri[1:n] - r[:-1]) * ((v[1:] - v[:-1]) / (r[1:] - r[:-1])) + v[:-1]
            v_pos, v_neg = positive_part(v_i), negative_part(v_i)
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
        n = len(fi) - 1
        if n <= 0:
            return np.zeros(4)  # no cell: nothing is read
        d = dt + TINY_STEP
        first = (sigma[0] - sigmaold[0]) / d
        last = (sigma[n - 1] - sigmaold[n - 1]) / d
        inner = ((ri[1] * ri[1] - ri[0] * ri[0]) * (first * 0.5) + ri[1] * fi[1]) / ri[0]
        outer = (ri[n - 1] * fi[n - 1] - (last * 0.5) * (ri[n] * ri[n] - ri[n - 1] * ri[n - 1])) / ri[n]
        return np.array([first, last, inner, outer])

    @staticmethod
    def modified_jacobian(dt, dat, ind, indptr, nd=None):
        """-dt * dat, then 1 added to every stored diagonal entry (row ind[p]
        of column j for p from indptr[j] to indptr[j + 1]). nd entries are
        read (all of dat unless given); the column offsets are taken within
        0..nd, and a column whose offsets decrease holds nothing."""
        nd = len(dat) if nd is None else max(nd, 0)
        a = -(dat[:nd] * dt)
        counts = np.diff(indptr)
        # Differences of int32 offsets may wrap around; non-negative ones
        # that add up to nd from 0 cannot have.
        if indptr[0] == 0 and counts.min(initial=0) >= 0 and counts.sum(dtype=np.int64) == nd:
            # The columns hold every entry once, in order (a matrix's pattern).
            columns = np.repeat(np.arange(len(counts), dtype=ind.dtype), counts)
            a[columns == ind[:nd]] += 1.0
            return a
        offsets = np.asarray(indptr, dtype=np.int64)
        start, stop = np.clip(offsets[:-1], 0, nd), np.clip(offsets[1:], 0, nd)
        counts = np.maximum(stop - start, 0)
        columns = np.repeat(np.arange(len(counts)), counts)
        # Position of every entry of every column, column after column.
        first = np.repeat(start - (np.cumsum(counts) - counts), counts)
        positions = first + np.arange(counts.sum())
        # An entry lies in several columns' ranges only where they overlap,
        # and its row is the diagonal of at most one of them.
        a[positions[ind[positions] == columns]] += 1.0
        return a

    @staticmethod
    def modified_rhs(dt, rhs, s):
        r = rhs.copy()
        r[1:-1] = dt * s[1:-1] + rhs[1:-1]
        return r


def quiet(func):
    """`func` with NumPy's floating-point warnings off, as the kernels give
    inf and NaN without a word."""
    def call(*args, **kwargs):
        with np.errstate(all="ignore"):
            return func(*args, **kwargs)
    return call
