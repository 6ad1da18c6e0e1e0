#!/usr/bin/env python3
"""The disk driver's implicit step against a pure-NumPy driver and a Numba whole step.

    python benchmarks/driver_step.py [--sizes 200,1000,10000] [--repeats 9]

Two cases of the main job's backward Euler step (analytic edge values):
"fixed J" (constant luminosity: the operator is factorised once and every
step back-substitutes) and "J every step" (a fading star: the structure
chain t_pass -> cs_isothermal -> hp -> viscosity -> jac_abc and the operator
are rebuilt at every step). Each case runs three drivers of the same step:

- package: disk_evolution's ImplicitStep (the gas_f routines, LAPACK), its step as a run takes it;
- numpy: the same step written with NumPy (the routines' NumPy forms from
  dev/reference/numpy_forms.py) and SciPy's LAPACK, once per solver that fits the case
  (fixed J: dgttrf once + dgttrs, or dgtsv; J every step: dgtsv or
  solve_banded); the best of them is the reference;
- numba: one compiled call per step (edge values, the chain and the
  Jacobian when they change, a Thomas solve, the edge fluxes), if numba is
  installed (the `bench` extra); otherwise skipped with a message;
- numba kept (fixed J only): one compiled call per step on the package's
  own kept factorisation (`FactoredTridiagonal`'s weights and L D L^T
  factors: the edge values moved to the right-hand side, the row scaling,
  dpttrs's two sweeps), with the package's edge values and edge fluxes.

Every driver first runs a few steps from the same state and must agree
with the package to 1e-9. The kept Numba step does what the package does
in the same order, so after 400 steps its state must equal the package's
bit for bit; the section says so or gives the difference, and the run
fails beyond 1e-12. The drivers are then timed in turn, sample by sample
(timeit's autorange sets the calls per sample, repeat takes the
samples), and the medians and their ratios are printed and written into the
"Driver step" section of benchmarks/results.md (the rest of the file is
left as it is). The goals, and how the last run met them, are the prose of
the "Driver step: goals" section of that file, which this script keeps.
"""

from __future__ import annotations

import argparse
import math
import statistics
import sys
import timeit
from typing import Callable, Dict, List, Tuple

import numpy as np
import scipy
import scipy.linalg
from scipy.linalg import lapack

from harness import RESULTS, calls_per_sample, command, gas_f, interleaved_samples, load, machine_lines, publish

from disk_evolution.evolution import Setup, prepare
from disk_evolution.parameters import Parameters
from reference.numpy_forms import NumpyForms

try:
    import numba
except ImportError:
    numba = None

# The fading star of the "J every step" case: L(t) = L0 (1 + t / 1 Myr)^(-2/3).
CASES = {"fixed J": {}, "J every step": {"luminosity_time": 1e6}}
# Steps after which the kept Numba step must still equal the package bit for bit, and
# the relative difference beyond which a run fails.
KEPT_CHECK_STEPS = 400
KEPT_TOLERANCE = 1e-12


def setup_for(case: str, nr: int) -> Setup:
    return prepare(Parameters(nr=nr, **CASES[case]))


# ------------------------------------------------------------------ drivers

class PackageDriver:
    """The installed driver's step."""

    def __init__(self, setup: Setup) -> None:
        self.stepper = setup.stepper
        self.sigma = self.stepper.sigma       # solved in place by the implicit stepper
        twopi = float(gas_f.constants.twopi)
        self.twopi_ri_in, self.twopi_ri_out = twopi * float(setup.grid.ri[0]), twopi * float(setup.grid.ri[-1])

    def step(self) -> Tuple[float, float]:
        # The edge fluxes (positive outward) from the rates the step reports.
        report = self.stepper.step(math.inf)
        return -report.accretion_rate / self.twopi_ri_in, report.outflow_rate / self.twopi_ri_out


class NumpyDriver:
    """The same step without the module: NumPy forms of the routines, SciPy's LAPACK.

    The glue is the package's (scalar edge values, the state solved in
    place, the edge fluxes from the rows of J), so the two differ only in
    what the module does.
    """

    def __init__(self, setup: Setup, solver: str) -> None:
        self.f = NumpyForms(gas_f.constants)
        self.setup, self.solver = setup, solver
        g, disk = setup.grid, setup.disk
        self.r, self.ri, self.area, self.omegak = g.r, g.ri, g.area, disk.omegak
        self.mu, self.alpha, self.zeros = disk.mu, disk.alpha, np.zeros(g.nr)
        self.lum = setup.luminosity
        self.edge_values = setup.exact.edge_values(float(g.r[0]), float(g.r[-1]))
        self.twopi = float(gas_f.constants.twopi)
        self.dt = setup.stepper.dt
        self.sigma, self.t = setup.initial_state(), 0.0
        self.rebuild = not self.lum.constant
        self.bands = np.zeros((3, g.nr))
        self.operator(self.lum(0.0))
        if not self.rebuild and solver == "dgttrs":
            self.factors = lapack.dgttrf(self.dl, self.d, self.du)[:5]

    def operator(self, lstar: float) -> None:
        """Diagonals of I - dt J and the edge-flux coefficients, for the luminosity lstar."""
        f, dt, area = self.f, self.dt, self.area
        temp = f.t_pass(lstar, self.r)
        cs = f.cs_isothermal(self.mu, temp)
        nu = f.viscosity(self.alpha, cs, f.hp(cs, self.omegak))
        a, b, c = f.jac_abc(area, nu, self.r, self.ri, self.zeros)
        self.dl, self.d, self.du = -(a[1:] * dt), -(b * dt) + 1.0, -(c[:-1] * dt)
        self.a_in, self.b_in = float(area[1] * a[1]), float(area[1] * b[1] + area[2] * a[2])
        self.b_out, self.c_out = float(area[-3] * c[-3] + area[-2] * b[-2]), float(area[-2] * c[-2])

    def solve(self, s: np.ndarray) -> None:
        if self.solver == "dgttrs":
            lapack.dgttrs(*self.factors, s, overwrite_b=1)
        elif self.solver == "dgtsv":
            # The diagonals are made anew each step only when J changes;
            # otherwise dgtsv must work on copies.
            keep = 0 if not self.rebuild else 1
            lapack.dgtsv(self.dl, self.d, self.du, s, keep, keep, keep, 1)
        else:
            bands = self.bands
            bands[0, 1:], bands[1], bands[2, :-1] = self.du, self.d, self.dl
            s[...] = scipy.linalg.solve_banded((1, 1), bands, s, overwrite_ab=True, check_finite=False)

    def step(self) -> Tuple[float, float]:
        self.t += self.dt
        dt, s, ri = self.dt, self.sigma, self.ri
        if self.rebuild:
            self.operator(self.lum(self.t))
        old_first, old_last = float(s[0]), float(s[-1])
        first, last = self.edge_values(self.t)
        s[0], s[-1] = first, last
        self.solve(s)
        s[0], s[-1] = first, last
        twopi, n = self.twopi, s.size
        f2 = (self.a_in * first + self.b_in * float(s[1])) / twopi / ri[1]
        fn = -(self.b_out * float(s[-2]) + self.c_out * last) / twopi / ri[n - 1]
        d = dt + 1e-100
        rate_first, rate_last = (first - old_first) / d, (last - old_last) / d
        inner = ((ri[1] * ri[1] - ri[0] * ri[0]) * (rate_first * 0.5) + ri[1] * f2) / ri[0]
        outer = (ri[n - 1] * fn - (rate_last * 0.5) * (ri[n] * ri[n] - ri[n - 1] * ri[n - 1])) / ri[n]
        return inner, outer


def numba_kernels():
    """The compiled whole steps (built on first use)."""
    njit = numba.njit(cache=False, fastmath=False, error_model="numpy")

    @njit
    def thomas(dl, d, du, b, cp, dp):
        # Forward elimination and back substitution without pivoting; b is
        # overwritten with the solution.
        n = d.size
        cp[0] = du[0] / d[0]
        dp[0] = b[0] / d[0]
        for i in range(1, n):
            m = d[i] - dl[i - 1] * cp[i - 1]
            if i < n - 1:
                cp[i] = du[i] / m
            dp[i] = (b[i] - dl[i - 1] * dp[i - 1]) / m
        b[n - 1] = dp[n - 1]
        for i in range(n - 2, -1, -1):
            b[i] = dp[i] - cp[i] * b[i + 1]

    @njit
    def edges_and_fluxes(s, ri, old_first, old_last, q, dt):
        n = s.size
        twopi = q[9]
        f2 = (q[10] * s[0] + q[11] * s[1]) / twopi / ri[1]
        fn = -(q[12] * s[n - 2] + q[13] * s[n - 1]) / twopi / ri[n - 1]
        d = dt + 1e-100
        rate_first, rate_last = (s[0] - old_first) / d, (s[n - 1] - old_last) / d
        inner = ((ri[1] * ri[1] - ri[0] * ri[0]) * (rate_first * 0.5) + ri[1] * f2) / ri[0]
        outer = (ri[n - 1] * fn - (rate_last * 0.5) * (ri[n] * ri[n] - ri[n - 1] * ri[n - 1])) / ri[n]
        return inner, outer

    @njit
    def edge_values(q, clock_t):
        # q: mass, r1, t_s, pi, r_first, r_last
        tt = 1.0 + clock_t / q[2]
        scale = q[0] / (2.0 * q[3] * q[1] * q[1])
        decay = tt ** -1.5
        x0, x1 = q[4] / q[1], q[5] / q[1]
        return scale / x0 * decay * math.exp(-x0 / tt), scale / x1 * decay * math.exp(-x1 / tt)

    @njit
    def fixed_step(s, dl, d, du, cp, dp, ri, q, t_new, dt):
        first, last = edge_values(q, t_new)
        old_first, old_last = s[0], s[s.size - 1]
        s[0], s[s.size - 1] = first, last
        thomas(dl, d, du, s, cp, dp)
        s[0], s[s.size - 1] = first, last
        return edges_and_fluxes(s, ri, old_first, old_last, q, dt)

    @njit
    def rebuild_step(s, dl, d, du, cp, dp, r, ri, sqrt_r, sqrt_ri, area, mu, alpha, omegak, q, t_new, dt):
        # q: ..., [14] l0, [15] t_l, [16] power, [17] k_b, [18] sigma_sb
        n = s.size
        lum = q[14] * (1.0 + t_new / q[15]) ** -q[16]
        x = t_new / q[15]
        qq = 0.25 * q[16]
        clock_t = q[15] * math.expm1((1.0 - qq) * math.log1p(x)) / (1.0 - qq)
        # Structure chain and the viscous rows of J (no advection in this
        # disk), straight into the operator I - dt J.
        pi, twopi, k_b, sigma_sb = q[3], q[9], q[17], q[18]
        visc_c = cp                     # scratch until the solve
        for k in range(n):
            temp = ((lum * 0.00625) / (((r[k] * r[k]) * pi) * sigma_sb)) ** 0.25
            cs = math.sqrt((temp * k_b) / mu[k])
            nu = (alpha[k] * cs) * (cs / omegak[k])
            visc_c[k] = nu / sqrt_r[k]
        d[0], du[0] = 1.0, 0.0
        d[n - 1], dl[n - 2] = 1.0, 0.0
        for k in range(1, n - 1):
            scale = twopi / area[k]
            vi_in, vi_out = sqrt_ri[k] * 3.0, sqrt_ri[k + 1] * 3.0
            dr_in, dr_out = r[k] - r[k - 1], r[k + 1] - r[k]
            a = ((visc_c[k - 1] * vi_in) / dr_in) * r[k - 1] * scale
            b = (-((vi_in * visc_c[k]) / dr_in) * r[k] - ((visc_c[k] * vi_out) / dr_out) * r[k]) * scale
            c = ((vi_out * visc_c[k + 1]) / dr_out) * r[k + 1] * scale
            dl[k - 1], d[k], du[k] = -(a * dt), -(b * dt) + 1.0, -(c * dt)
            if k == 1:
                q[10] = area[1] * a
                q[11] = area[1] * b
            elif k == 2:
                q[11] += area[2] * a
            if k == n - 3:
                q[12] = area[n - 3] * c
            elif k == n - 2:
                q[12] += area[n - 2] * b
                q[13] = area[n - 2] * c
        first, last = edge_values(q, clock_t)
        old_first, old_last = s[0], s[n - 1]
        s[0], s[n - 1] = first, last
        thomas(dl, d, du, s, cp, dp)
        s[0], s[n - 1] = first, last
        return edges_and_fluxes(s, ri, old_first, old_last, q, dt)

    @njit
    def kept_step(s, weights, d, e, coupling_first, coupling_last, ri, q, t_new, dt):
        # The package's kept factorisation of the fixed operator: the edge
        # values move to the right-hand side of rows 1 and n-2, the inner
        # rows are scaled by the weights that make their block symmetric,
        # and its L D L^T factors are substituted as LAPACK's dpttrs does
        # for one right-hand side (a sweep down with L, one up with D L^T).
        n = s.size
        m = n - 2
        first, last = edge_values(q, t_new)
        old_first, old_last = s[0], s[n - 1]
        s[0], s[n - 1] = first, last
        s[1] = s[1] - coupling_first * first
        s[n - 2] = s[n - 2] - coupling_last * last
        for i in range(m):
            s[i + 1] = s[i + 1] * weights[i]
        for i in range(1, m):
            s[i + 1] = s[i + 1] - s[i] * e[i - 1]
        s[m] = s[m] / d[m - 1]
        for i in range(m - 2, -1, -1):
            s[i + 1] = s[i + 1] / d[i] - s[i + 2] * e[i]
        return edges_and_fluxes(s, ri, old_first, old_last, q, dt)

    return fixed_step, rebuild_step, kept_step


def step_scalars(setup: Setup, flux_rows: Tuple[float, float, float, float]) -> np.ndarray:
    """The scalars of the compiled steps in one array: the exact solution's and the grid's
    for the edge values, the rows of J that give the edge-adjacent transport (a_in,
    b_in, b_out, c_out), the star's and the constants of the structure chain."""
    g, ex, lum, c = setup.grid, setup.exact, setup.luminosity, gas_f.constants
    return np.array([ex.mass, ex.r1, ex.t_s, float(c.pi), float(g.r[0]), float(g.r[-1]), 0, 0, 0,
                     float(c.twopi), *flux_rows, lum.l0, lum.t_l, lum.power, float(c.k_b), float(c.sigma_sb)])


class NumbaDriver:
    """One compiled call per step; the scalars travel in one array."""

    kernels = None

    def __init__(self, setup: Setup) -> None:
        if NumbaDriver.kernels is None:
            NumbaDriver.kernels = numba_kernels()
        self.fixed_step, self.rebuild_step = NumbaDriver.kernels[:2]
        g, disk, lum = setup.grid, setup.disk, setup.luminosity
        ref = NumpyDriver(setup, "dgtsv")       # the fixed operator and its edge-flux coefficients
        n = g.nr
        self.dl, self.d, self.du = ref.dl.copy(), ref.d.copy(), ref.du.copy()
        self.cp, self.dp = np.empty(n), np.empty(n)
        self.q = step_scalars(setup, (ref.a_in, ref.b_in, ref.b_out, ref.c_out))
        self.r, self.ri, self.area = g.r, g.ri, g.area
        self.sqrt_r, self.sqrt_ri = np.sqrt(g.r), np.sqrt(g.ri)
        self.mu, self.alpha, self.omegak = disk.mu, disk.alpha, disk.omegak
        self.rebuild = not lum.constant
        self.dt = setup.stepper.dt
        self.sigma, self.t = setup.initial_state(), 0.0

    def step(self) -> Tuple[float, float]:
        self.t += self.dt
        if self.rebuild:
            return self.rebuild_step(self.sigma, self.dl, self.d, self.du, self.cp, self.dp, self.r, self.ri,
                                     self.sqrt_r, self.sqrt_ri, self.area, self.mu, self.alpha, self.omegak,
                                     self.q, self.t, self.dt)
        return self.fixed_step(self.sigma, self.dl, self.d, self.du, self.cp, self.dp, self.ri, self.q,
                               self.t, self.dt)


class NumbaKeptDriver:
    """One compiled call per step that substitutes the package's own kept
    factorisation of the fixed operator (`FactoredTridiagonal` with its
    symmetric inner block), with the package's edge-flux rows: the same
    doubles in the same order as `ImplicitStep`, so its state stays equal
    to the package's bit for bit (`kept_equals_package`)."""

    def __init__(self, setup: Setup) -> None:
        if NumbaDriver.kernels is None:
            NumbaDriver.kernels = numba_kernels()
        self.kept_step = NumbaDriver.kernels[2]
        stepper = setup.stepper
        factored = stepper.factored
        if factored is None or not factored.symmetric or not setup.luminosity.constant:
            raise ValueError("the kept step needs a fixed operator factorised as L D L^T")
        self.weights, self.d, self.e = factored._weights, factored._d, factored._e
        self.coupling_first, self.coupling_last = factored._coupling_first, factored._coupling_last
        self.q = step_scalars(setup, (stepper.a_in, stepper.b_in, stepper.b_out, stepper.c_out))
        self.ri = setup.grid.ri
        self.dt = stepper.dt
        self.sigma, self.t = setup.initial_state(), 0.0

    def step(self) -> Tuple[float, float]:
        self.t += self.dt
        return self.kept_step(self.sigma, self.weights, self.d, self.e, self.coupling_first,
                              self.coupling_last, self.ri, self.q, self.t, self.dt)


def kept_equals_package(make_setup: Callable[[], Setup], steps: int = KEPT_CHECK_STEPS) -> float:
    """The largest relative difference between the kept Numba step's state and the
    package's after `steps` steps from the same state (0.0: equal bit for bit)."""
    package, kept = PackageDriver(make_setup()), NumbaKeptDriver(make_setup())
    for _ in range(steps):
        package.step()
        kept.step()
    if np.array_equal(package.sigma, kept.sigma):
        return 0.0
    return float(np.max(np.abs(kept.sigma - package.sigma) / np.abs(package.sigma)))


def kept_check_line(differences: Dict[str, float], steps: int = KEPT_CHECK_STEPS) -> str:
    """The sentence a section gives on the kept step's agreement with the package."""
    equal = [where for where, diff in differences.items() if diff == 0.0]
    other = [f"{where}: {diff:.1e}" for where, diff in differences.items() if diff != 0.0]
    text = f"The kept Numba step's state after {steps} steps against the package's: "
    if equal:
        text += "equal bit for bit (" + ", ".join(equal) + ")"
    if other:
        text += ("; " if equal else "") + "DIFFERENT, largest relative difference " + ", ".join(other)
    return text + "."


def kept_fails(differences: Dict[str, float]) -> bool:
    """Whether the kept step left the package by more than rounding could explain."""
    return any(not diff <= KEPT_TOLERANCE for diff in differences.values())


def drivers_for(case: str, nr: int) -> Dict[str, object]:
    out: Dict[str, object] = {"package": PackageDriver(setup_for(case, nr))}
    solvers = ("dgttrs", "dgtsv") if case == "fixed J" else ("dgtsv", "banded")
    for solver in solvers:
        out[f"numpy {solver}"] = NumpyDriver(setup_for(case, nr), solver)
    if numba is not None:
        out["numba"] = NumbaDriver(setup_for(case, nr))
        if case == "fixed J":
            out["numba kept"] = NumbaKeptDriver(setup_for(case, nr))
    return out


# ----------------------------------------------------------------- checking

def check(drivers: Dict[str, object], steps: int = 20) -> List[str]:
    """Names of the drivers whose state after `steps` steps differs from the
    package's by more than 1e-9 (relative), or whose edge fluxes differ by
    more than 1e-5.

    The drivers' Jacobians differ in the last bits (t_pass is within one
    ulp of NumPy's power), and on fine grids I - dt J is ill-conditioned:
    at 10^4 cells the states then differ by about 1e-10. The edge fluxes
    are differences of nearly equal terms there (nu Sigma r^1/2 of two
    close cells), which magnifies that by about 10^3."""
    runs = {}
    for name, driver in drivers.items():
        fluxes = [driver.step() for _ in range(steps)]       # type: ignore[attr-defined]
        runs[name] = (driver.sigma.copy(), np.array(fluxes))  # type: ignore[attr-defined]
    ref_sigma, ref_flux = runs["package"]
    bad = []
    for name, (sigma, flux) in runs.items():
        scale = np.max(np.abs(ref_flux))
        if not (np.allclose(sigma, ref_sigma, rtol=1e-9, atol=0.0)
                and np.allclose(flux, ref_flux, rtol=1e-5, atol=1e-5 * scale)):
            bad.append(name)
    return bad


# ------------------------------------------------------------------ timing

def interleaved_medians(steps: Dict[str, Callable[[], object]], repeats: int) -> Dict[str, float]:
    """Median time of one call of each, the samples taken in turn (timeit's
    autorange sets the calls per sample)."""
    timers = {name: timeit.Timer(fn) for name, fn in steps.items()}
    samples = interleaved_samples(timers, repeats, calls_per_sample(timers, 0.2))
    return {name: statistics.median(v) for name, v in samples.items()}


def section(rows, sizes, repeats, argv, disagree, kept, load_before) -> List[str]:
    lines = ["## Driver step", "",
             f"`{command('driver_step.py', argv)}`: one implicit step "
             "of the main job (200 to 10^4 cells, analytic edges). \"fixed J\": constant luminosity, the "
             "operator factorised once (package: its inner rows scaled to a symmetric positive-definite "
             "block, dpttrf once, dpttrs per step; numpy: dgttrf once, dgttrs per step). \"J every "
             "step\": a fading "
             "star, L(t) = L0 (1 + t / 1 Myr)^-2/3; the structure chain, jac_abc and the operator are "
             "rebuilt every step and solved with dgtsv. \"numpy\": the same step with the routines' NumPy "
             "forms and SciPy's LAPACK (the best of the solvers listed); \"numba\": one compiled call per "
             "step with a Thomas solve (it factorises every step); \"numba kept\": one compiled call per "
             "step that substitutes the package's own kept factorisation (row scaling and dpttrs's two "
             "sweeps), fixed J only. Times are medians of "
             f"{repeats} interleaved samples (timeit autorange), in microseconds per step; ratios are "
             "the other driver's time over the package's (above 1: the package is faster). The goals: "
             "\"Driver step: goals\" below.", ""]
    lines += machine_lines({"SciPy": scipy.__version__,
                            "numba": numba.__version__ if numba is not None else "not installed"}, load_before)
    lines += ["", "| case | nr | package | numpy (best solver) | numba | numba kept | numpy / package | "
              "numba / package | numba kept / package |", "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for case in CASES:
        for nr in sizes:
            t = rows[case, nr]
            best = min((k for k in t if k.startswith("numpy")), key=lambda k: t[k])
            times = [f"{t[name] * 1e6:.1f}" if name in t else "-" for name in ("numba", "numba kept")]
            ratios = [f"{t[name] / t['package']:.2f}" if name in t else "-" for name in ("numba", "numba kept")]
            lines.append(f"| {case} | {nr:,} | {t['package'] * 1e6:.1f} | {t[best] * 1e6:.1f} ({best[6:]}) | "
                         + " | ".join(times) + f" | {t[best] / t['package']:.2f} | " + " | ".join(ratios) + " |")
    lines += ["", "Agreement with the package after 20 steps (state 1e-9, edge fluxes 1e-5): "
              + ("every driver agrees." if not disagree else "DISAGREEMENT: " + ", ".join(disagree))]
    if kept:
        lines += ["", kept_check_line(kept)]
    return lines


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="200,1000,10000", help="grid sizes (comma-separated)")
    ap.add_argument("--repeats", type=int, default=9, help="samples per median")
    ap.add_argument("--output", default=RESULTS,
                    help="Markdown file whose driver-step section is written ('' for none)")
    args = ap.parse_args(argv)
    sizes = [int(float(x)) for x in args.sizes.split(",") if x]
    if numba is None:
        print("numba is not installed (pip install '.[bench]'): the Numba whole step is skipped")
    rows, disagree, kept = {}, [], {}
    load_before = load()
    for case in CASES:
        for nr in sizes:
            drivers = drivers_for(case, nr)
            disagree += [f"{name} ({case}, nr={nr})" for name in check(drivers)]
            if "numba kept" in drivers:
                kept[f"nr = {nr:,}"] = kept_equals_package(lambda: setup_for(case, nr))
            rows[case, nr] = interleaved_medians({k: d.step for k, d in drivers.items()}, args.repeats)
            print(f"{case:>13s} nr={nr:<6d} " + "  ".join(f"{k} {v * 1e6:8.1f} us"
                                                           for k, v in rows[case, nr].items()), flush=True)
    lines = section(rows, sizes, args.repeats, argv, disagree, kept, load_before)
    publish("driver_step", lines, args.output)
    return 1 if disagree or kept_fails(kept) else 0


if __name__ == "__main__":
    sys.exit(main())
