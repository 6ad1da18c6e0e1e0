"""Disk states for the benchmarks, and one implicit step of the surface
density written as a chain of routine calls.

The step is written once against a table of routines, so that the same
driver code runs with the gas_f routines and with their NumPy forms; only
the routine calls differ between the two.
"""

from __future__ import annotations

import time

import numpy as np
import scipy.linalg

from harness import gas_f

from disk_evolution.tridiagonal import TridiagonalPattern
from disk_evolution.units import L_SUN

_C = gas_f.constants
AU, M_P, G, M_SUN, K_B = (float(x) for x in (_C.au, _C.m_p, _C.g, _C.m_sun, _C.k_b))


def disk_state(nr, rng):
    """Cell and interface arrays of a disk of nr cells with some scatter."""
    ri = np.geomspace(0.05 * AU, 300.0 * AU, nr + 1)
    r = np.sqrt(ri[1:] * ri[:-1])
    jitter = lambda: 1.0 + 0.05 * rng.random(nr)  # noqa: E731
    omegak = np.sqrt(G * M_SUN / r**3) * jitter()
    sigma = 1700.0 * (r / AU) ** -1.0 * jitter()
    mu = 2.3 * M_P * jitter()
    t = 280.0 * (r / AU) ** -0.5 * jitter()
    cs = np.sqrt(K_B * t / mu)
    hp = cs / omegak
    rho = sigma / (hp * np.sqrt(2.0 * np.pi))
    state = dict(
        r=r, ri=ri, omegak=omegak, sigma=sigma, mu=mu, t=t, cs=cs, hp=hp, rho=rho,
        p=cs * cs * rho, n=rho / mu, alpha=1e-3 * jitter(),
        nu=1e-3 * cs * hp * jitter(),
        area=np.pi * (ri[1:] ** 2 - ri[:-1] ** 2),
        # signed velocities and fluxes, so both upwind branches run
        v=100.0 * rng.standard_normal(nr), vv=-10.0 * jitter(), vtor=rng.standard_normal(nr),
        eta=-1e-3 * jitter(), fi=1e3 * rng.standard_normal(nr + 1),
        a=np.ones(nr), b=jitter(), s_ext=1e-9 * rng.standard_normal(nr),
        s=1e-6 * rng.standard_normal(nr), sigmafloor=sigma * rng.random(nr),
        sigmaold=sigma * jitter(), l=L_SUN,
    )
    return state


def tridiagonal_pattern(nr):
    """Compressed sparse column pattern of an nr x nr tri-diagonal matrix, the driver's.

    Returns (indices, indptr, positions of a[1:], b and c[:-1] in the data):
    column j holds c(j-1) in row j-1, b(j) in row j and a(j+1) in row j+1,
    so the three lie at fixed strides.
    """
    pattern = TridiagonalPattern(nr)
    positions = np.arange(pattern.nd)
    sub, diag, sup = pattern.diagonals(positions)
    return pattern.indices, pattern.indptr, sub, diag, sup


class RoutineChainStep:
    """One backward Euler step of the surface density on a fixed grid, as
    the chain of every routine a step calls.

    `routines` holds the routine table (gas_f, or the NumPy forms). The
    step adds the time of its routine calls to totals["gas"] and that of the
    banded solve to totals["solve"]; the caller times the whole step, and
    the rest (assembly, bookkeeping, timer calls) is Python glue.
    """

    def __init__(self, routines, state, dt):
        self.f = routines
        self.s = state
        self.dt = dt
        nr = len(state["r"])
        self.indices, self.indptr, self.pos_a, self.pos_b, self.pos_c = tridiagonal_pattern(nr)
        self.nd = len(self.indices)
        self.bands = np.zeros((3, nr))

    def solve(self, op, rhs):
        """Solves op x = rhs, op being the data of the tri-diagonal pattern,
        with LAPACK's banded solver on the three diagonals read from it."""
        bands = self.bands
        bands[0, 1:] = op[self.pos_c]
        bands[1] = op[self.pos_b]
        bands[2, :-1] = op[self.pos_a]
        return scipy.linalg.solve_banded((1, 1), bands, rhs, overwrite_ab=True, check_finite=False)

    def run(self, totals):
        f, s, dt = self.f, self.s, self.dt
        r, ri, sigma, omegak = s["r"], s["ri"], s["sigma"], s["omegak"]
        clock = time.perf_counter
        t0 = clock()
        # structure chain
        t = f.t_pass(s["l"], r)
        cs = f.cs_isothermal(s["mu"], t)
        hp = f.hp(cs, omegak)
        rho = f.rho_midplane(hp, sigma)
        p = f.p_midplane(cs, rho)
        nu = f.viscosity(s["alpha"], cs, hp)
        eta = f.eta_midplane(hp, p, r, ri)
        vv = f.v_visc(sigma, nu, r, ri)
        v = f.v_rad(s["a"], s["b"], eta, omegak, r, vv, s["vtor"])
        a, b, c = f.jac_abc(s["area"], nu, r, ri, v)
        t1 = clock()
        # sparse assembly of J in the fixed pattern
        data = np.empty(self.nd)
        data[self.pos_b] = b
        data[self.pos_a] = a[1:]
        data[self.pos_c] = c[:-1]
        t2 = clock()
        op = f.modified_jacobian(dt, data, self.indices, self.indptr)
        rhs = f.modified_rhs(dt, sigma, s["s_ext"])
        t3 = clock()
        sigma_new = self.solve(op, rhs)
        t5 = clock()
        flux = f.fi(sigma_new, v, r, ri)
        ret = f.implicit_boundaries(dt, flux, ri, sigma_new, sigma)
        t6 = clock()
        totals["gas"] += (t1 - t0) + (t3 - t2) + (t6 - t5)
        totals["solve"] += t5 - t3
        return sigma_new, ret
