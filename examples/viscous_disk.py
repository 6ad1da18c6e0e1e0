#!/usr/bin/env python3
"""Evolve a viscous accretion disk with gas_f and check it against the exact solution.

A star of mass M* and luminosity L* irradiates a gas disk, whose temperature
then falls as r^-1/2 (``t_pass``). The alpha viscosity built from it
(``cs_isothermal`` -> ``hp`` -> ``viscosity``) grows linearly with radius,
nu = nu1 * r / r1, and for that viscosity the diffusion equation of the
surface density,

    dSigma/dt = (3/r) d/dr [ r^1/2 d/dr (nu Sigma r^1/2) ],

has the self-similar solution (viscosity proportional to radius)

    Sigma(r, t) = M / (2 pi r1^2) * (r/r1)^-1 * T^-3/2 * exp(-(r/r1) / T),
    T = 1 + t / t_s,   t_s = r1^2 / (3 nu1),

where M is the disk mass at t = 0 (the integral of 2 pi r Sigma over
0 < r < infinity is M / T^1/2). The program starts from that profile at
t = 0, evolves it with the module's kernels and compares.

Run ``python3 examples/viscous_disk.py --help`` for the options. The functions
``evolve`` (the simulation, no output) and ``analytic_sigma`` can be imported.
"""

from __future__ import annotations

import argparse
import dataclasses
import sys
import time
from typing import Callable, Optional

import numpy as np
import scipy.sparse
import scipy.sparse.linalg

import gas_f

C = gas_f.constants


def const(name: str) -> float:
    """A constant of gas_f.constants as a Python float, read when called."""
    return float(getattr(C, name))

# Nominal solar luminosity (erg s^-1); the module's constants have no luminosity.
L_SUN = 3.828e33

INTEGRATORS = ("implicit", "explicit")
BOUNDARIES = ("analytic", "open")
SPACINGS = ("log", "linear")


@dataclasses.dataclass
class Config:
    """Parameters of one run, in the units of the command line."""

    mstar: float = 1.0          # stellar mass, M_sun
    lstar: float = 1.0          # stellar luminosity, L_sun
    mdisk: float = 0.01         # disk mass at t = 0, M_sun
    rc: float = 30.0            # characteristic radius r1, au
    alpha: float = 1e-3         # alpha viscosity parameter
    mu: float = 2.3             # mean molecular mass, proton masses
    nr: int = 200               # number of cells
    rin: float = 1.0            # inner edge of the grid, au
    rout: float = 1000.0        # outer edge of the grid, au
    spacing: str = "log"        # interface spacing: log or linear
    t_end: float = 1e7          # end time, yr
    snapshots: int = 4          # number of snapshots after t = 0
    integrator: str = "implicit"
    steps: int = 2000           # implicit steps over the whole run
    courant: float = 0.5        # explicit: fraction of the diffusive limit
    boundary: str = "analytic"
    floor: float = 1e-30        # explicit: surface density floor, g cm^-2
    margin: float = 0.05        # fraction of cells left out of the error at each end
    max_steps: int = 10_000_000  # a run that needs more steps is stopped


@dataclasses.dataclass
class Result:
    """What a run produced, in CGS units unless a name says otherwise."""

    r: np.ndarray               # cell centres, cm
    ri: np.ndarray              # interfaces, cm
    area: np.ndarray            # cell areas, cm^2
    nu: np.ndarray              # viscosity, cm^2 s^-1
    nu1: float                  # viscosity at r1, cm^2 s^-1
    t_s: float                  # viscous time r1^2 / (3 nu1), s
    times: np.ndarray           # snapshot times (t = 0 first), s
    sigma: np.ndarray           # numerical surface density per snapshot, g cm^-2
    sigma_exact: np.ndarray     # analytic surface density per snapshot, g cm^-2
    l1: np.ndarray              # relative L1 error per snapshot
    error_cells: slice          # cells that enter the error
    mass_initial: float         # g
    mass_final: float           # g
    mass_inner: float           # mass that left through the inner edge (inward), g
    mass_outer: float           # mass that left through the outer edge (outward), g
    mass_floor: float           # mass the floor added, g
    steps: int
    wall: float                 # wall time of the evolution loop, s

    @property
    def mass_imbalance(self) -> float:
        """(initial - inner - outer + floor - final) / initial."""
        expected = self.mass_initial - self.mass_inner - self.mass_outer + self.mass_floor
        return (expected - self.mass_final) / self.mass_initial


def analytic_sigma(r, t, mass, r1, t_s):
    """Self-similar surface density (g cm^-2) for nu proportional to r; CGS arguments."""
    x = np.asarray(r, dtype=float) / r1
    tt = 1.0 + t / t_s
    return mass / (2.0 * const("pi") * r1 * r1) / x * tt ** -1.5 * np.exp(-x / tt)


def make_grid(nr, rin, rout, spacing):
    """Interfaces, centres and annulus areas of the grid (cm, cm, cm^2)."""
    if spacing == "log":
        ri = np.geomspace(rin, rout, nr + 1)
        r = np.sqrt(ri[1:] * ri[:-1])
    else:
        ri = np.linspace(rin, rout, nr + 1)
        r = 0.5 * (ri[1:] + ri[:-1])
    area = const("pi") * (ri[1:] ** 2 - ri[:-1] ** 2)
    return ri, r, area


def disk_viscosity(r, mstar, lstar, alpha, mu):
    """nu (cm^2 s^-1) of the passively irradiated alpha disk, through the module's chain."""
    r = np.asarray(r, dtype=float)
    temp = gas_f.t_pass(lstar, r)
    cs = gas_f.cs_isothermal(np.full(r.size, mu), temp)
    omegak = np.sqrt(const("g") * mstar / r ** 3)
    h = gas_f.hp(cs, omegak)
    return gas_f.viscosity(np.full(r.size, alpha), cs, h), omegak


class TridiagonalCSC:
    """Fixed compressed-sparse-column pattern of a tri-diagonal nr x nr matrix.

    Every diagonal entry is stored, also where its value is zero (the
    boundary rows of the Jacobian): the modified Jacobian adds 1 only to
    stored diagonal entries, and SciPy's own constructors drop zeros.
    """

    def __init__(self, nr):
        self.nr = nr
        cols = [[j - 1, j, j + 1] for j in range(nr)]
        rows = [[i for i in col if 0 <= i < nr] for col in cols]
        self.indices = np.array([i for col in rows for i in col], dtype=np.int32)
        self.indptr = np.zeros(nr + 1, dtype=np.int32)
        self.indptr[1:] = np.cumsum([len(col) for col in rows])
        col_of = np.repeat(np.arange(nr), [len(col) for col in rows])
        self.pos_a = np.flatnonzero(self.indices == col_of + 1)   # row j+1, column j: a(j+1)
        self.pos_b = np.flatnonzero(self.indices == col_of)       # diagonal: b(j)
        self.pos_c = np.flatnonzero(self.indices == col_of - 1)   # row j-1, column j: c(j-1)
        self.data = np.empty(self.indices.size)

    def fill(self, a, b, c):
        self.data[self.pos_a] = a[1:]
        self.data[self.pos_b] = b
        self.data[self.pos_c] = c[:-1]
        return self.data

    def matrix(self, data):
        return scipy.sparse.csc_matrix((data, self.indices, self.indptr), shape=(self.nr, self.nr))


def evolve(cfg: Config, progress: Optional[Callable[[float], None]] = None) -> Result:
    """Run the simulation described by cfg and return its snapshots and budgets.

    progress, if given, is called after every step with the time advanced by
    that step, in years.
    """
    if cfg.integrator not in INTEGRATORS:
        raise ValueError(f"unknown integrator {cfg.integrator!r}")
    if cfg.boundary not in BOUNDARIES:
        raise ValueError(f"unknown boundary condition {cfg.boundary!r}")
    if cfg.spacing not in SPACINGS:
        raise ValueError(f"unknown spacing {cfg.spacing!r}")
    if cfg.nr < 5 or not 0 < cfg.rin < cfg.rout or cfg.snapshots < 1 or cfg.t_end <= 0:
        raise ValueError("need nr >= 5, 0 < rin < rout, snapshots >= 1 and t_end > 0")

    au, year, msun, twopi = const("au"), const("year"), const("m_sun"), const("twopi")
    mstar, lstar = cfg.mstar * msun, cfg.lstar * L_SUN
    mdisk, r1 = cfg.mdisk * msun, cfg.rc * au
    mu = cfg.mu * const("m_p")
    nr = cfg.nr

    ri, r, area = make_grid(nr, cfg.rin * au, cfg.rout * au, cfg.spacing)
    nu, omegak = disk_viscosity(r, mstar, lstar, cfg.alpha, mu)
    nu1 = float(disk_viscosity(np.array([r1]), mstar, lstar, cfg.alpha, mu)[0][0])
    t_s = r1 * r1 / (3.0 * nu1)

    def exact(t):
        return analytic_sigma(r, t, mdisk, r1, t_s)

    # Gas moves by viscosity alone here. The viscous velocity is carried by
    # jac_abc through nu, so the velocity jac_abc gets is the rest of the
    # radial velocity, which is zero for this disk.
    v_other = np.zeros(nr)
    zeros = np.zeros(nr)
    ones = np.ones(nr)
    sigmafloor = np.full(nr, cfg.floor)
    twopi_ri_in, twopi_ri_out = twopi * ri[0], twopi * ri[-1]

    def boundary_values(t_new, sigma):
        """Values of the first and the last cell at t_new, from the state before the step."""
        if cfg.boundary == "analytic":
            return analytic_sigma(r[[0, -1]], t_new, mdisk, r1, t_s)
        # Open edges. Inner: nu * Sigma of the neighbouring cell, the profile
        # of steady accretion (nu Sigma constant), so the inner edge passes on
        # the accretion rate that the disk delivers. Outer: ln Sigma continues
        # linearly in ln r from the two neighbouring cells, so the spreading
        # disk carries mass out through the edge.
        return (sigma[1] * nu[1] / nu[0], sigma[-2] * (sigma[-3] / sigma[-2]) ** lever_out)

    lnr = np.log(r)
    lever_out = (lnr[-1] - lnr[-2]) / (lnr[-3] - lnr[-2])

    t_end = cfg.t_end * year
    times = t_end * np.arange(cfg.snapshots + 1) / cfg.snapshots
    sigma = exact(0.0)
    snaps = [sigma.copy()]
    mass_initial = float(np.sum(area * sigma))
    mass_inner = mass_outer = mass_floor = 0.0
    steps = 0

    if cfg.integrator == "implicit":
        csc = TridiagonalCSC(nr)
        # nu does not change with time: the Jacobian and its pattern are fixed.
        ja, jb, jc = gas_f.jac_abc(area, nu, r, ri, v_other)
        jdat = csc.fill(ja, jb, jc).copy()
        a_in, b_in = area[1] * ja[1], area[1] * jb[1] + area[2] * ja[2]
        b_out, c_out = area[-3] * jc[-3] + area[-2] * jb[-2], area[-2] * jc[-2]
        dt_nominal = t_end / cfg.steps
    else:
        # Forward-Euler limit of diffusion with coefficient 3 nu. The explicit
        # chain differences nu Sigma r^1/2 between interface values that are
        # interpolated from both neighbours, so its stencil spans two cell
        # widths: the limit is (2 dr)^2 / (2 * 3 nu).
        cell_width = np.diff(ri)
        dt_diffusive = cfg.courant * float(np.min((2.0 * cell_width) ** 2 / (6.0 * nu)))

    start = time.perf_counter()
    t = 0.0
    for t_snap in times[1:]:
        while t < t_snap:
            remaining = t_snap - t
            sigma_old = sigma
            if cfg.integrator == "implicit":
                dt = dt_nominal if remaining > 1.000001 * dt_nominal else remaining
                t_new = t_snap if dt == remaining else t + dt
                # The first and the last row of I - dt*J are identity rows, so
                # the boundary values written into the right-hand side pass
                # through the solve and the interior sees them at t_new.
                rhs = sigma_old.copy()
                rhs[0], rhs[-1] = boundary_values(t_new, sigma_old)
                b = gas_f.modified_rhs(dt, rhs, zeros)
                amod = gas_f.modified_jacobian(dt, jdat, csc.indices, csc.indptr)
                sigma = scipy.sparse.linalg.spsolve(csc.matrix(amod), b)
                sigma[0], sigma[-1] = rhs[0], rhs[-1]
                # The r-weighted transport Phi that the step applied through
                # interfaces 2 and nr, from the rows of J at the new state: the
                # interior rows give area(k)/twopi * (J x)(k) = Phi(k) - Phi(k+1),
                # and their columns 1, 2 (nr-1, nr) hold what crosses interface 2
                # (nr). fi = Phi / ri is what implicit_boundaries expects.
                f_i = np.zeros(nr + 1)
                f_i[1] = (a_in * sigma[0] + b_in * sigma[1]) / twopi / ri[1]
                f_i[-2] = -(b_out * sigma[-2] + c_out * sigma[-1]) / twopi / ri[-2]
            else:
                vvisc = gas_f.v_visc(sigma_old, nu, r, ri)
                # a = 1 takes the viscous velocity; b = 0 drops the pressure
                # gradient term, which does not move the gas of this disk.
                v = gas_f.v_rad(ones, zeros, zeros, omegak, r, vvisc, zeros)
                f_i = gas_f.fi(sigma_old, v, r, ri)
                s = gas_f.s_tot(zeros, gas_f.s_hyd(f_i, ri))
                # timestep is the time to empty a cell at the present rate, not
                # a stability limit: the diffusive limit caps it.
                dt = min(dt_diffusive, 0.5 * gas_f.timestep(s, sigma_old, sigmafloor), remaining)
                t_new = t_snap if dt == remaining else t + dt
                sigma = sigma_old + dt * s
                sigma[0], sigma[-1] = boundary_values(t_new, sigma)
            ret = gas_f.implicit_boundaries(dt, f_i, ri, sigma, sigma_old)
            # ret[2], ret[3]: fluxes through interfaces 1 and nr+1 that, with the
            # step's own transport next to them, produce the boundary cells'
            # change; positive outward.
            mass_inner -= twopi_ri_in * ret[2] * dt
            mass_outer += twopi_ri_out * ret[3] * dt
            if cfg.integrator == "explicit":
                floored = gas_f.enforce_floor(sigma, sigmafloor)
                mass_floor += float(np.sum(area * (floored - sigma)))
                sigma = floored
            t = t_new
            steps += 1
            if steps >= cfg.max_steps or not np.all(np.isfinite(sigma)):
                raise RuntimeError(
                    f"run stopped at t = {t / year:.4g} yr after {steps} steps: "
                    + ("step limit reached" if steps >= cfg.max_steps else "surface density not finite"))
            if progress is not None:
                progress(dt / year)
        snaps.append(sigma.copy())
    wall = time.perf_counter() - start

    sigma_all = np.array(snaps)
    exact_all = np.array([exact(tt) for tt in times])
    k = max(2, int(round(cfg.margin * nr)))
    cells = slice(k, nr - k)
    w = area[cells]
    l1 = np.array([
        np.sum(w * np.abs(s_num[cells] - s_ex[cells])) / np.sum(w * s_ex[cells])
        for s_num, s_ex in zip(sigma_all, exact_all)
    ])
    return Result(
        r=r, ri=ri, area=area, nu=nu, nu1=nu1, t_s=t_s, times=times,
        sigma=sigma_all, sigma_exact=exact_all, l1=l1, error_cells=cells,
        mass_initial=mass_initial, mass_final=float(np.sum(area * sigma)),
        mass_inner=mass_inner, mass_outer=mass_outer, mass_floor=mass_floor,
        steps=steps, wall=wall,
    )


def report(cfg: Config, res: Result, out=None) -> None:
    """Print the run's parameters, its errors, its mass budget and its speed."""
    out = sys.stdout if out is None else out
    au, year, msun = const("au"), const("year"), const("m_sun")
    p = lambda *a: print(*a, file=out)  # noqa: E731
    p(f"viscous disk: M* = {cfg.mstar:g} M_sun, L* = {cfg.lstar:g} L_sun, "
      f"M_disk = {cfg.mdisk:g} M_sun, r1 = {cfg.rc:g} au, alpha = {cfg.alpha:g}, mu = {cfg.mu:g} m_p")
    p(f"grid: {cfg.nr} cells, {cfg.rin:g} to {cfg.rout:g} au, {cfg.spacing} spacing; "
      f"integrator: {cfg.integrator}; boundary: {cfg.boundary}")
    p(f"viscosity: nu(r1) = {res.nu1:.4e} cm^2/s, nu/r constant to {np.ptp(res.nu / res.r) / np.mean(res.nu / res.r):.1e}; "
      f"viscous time t_s = {res.t_s / year:.4e} yr; t_end = {res.times[-1] / year:.4e} yr = {res.times[-1] / res.t_s:.3g} t_s")
    p("")
    p(f"{'t [yr]':>12} {'T = 1+t/t_s':>12} {'L1 error':>10} {'mass [M_sun]':>14}")
    for t, l1, s in zip(res.times, res.l1, res.sigma):
        p(f"{t / year:12.4e} {1 + t / res.t_s:12.4f} {l1:10.3e} {np.sum(res.area * s) / msun:14.7e}")
    p("")
    lo, hi = res.r[res.error_cells.start] / au, res.r[res.error_cells.stop - 1] / au
    p(f"relative L1 error at t_end, cells {lo:.3g} to {hi:.3g} au: {res.l1[-1]:.3e} "
      f"(largest over the snapshots: {np.max(res.l1):.3e})")
    p(f"mass budget [M_sun]: initial {res.mass_initial / msun:.10e}, final {res.mass_final / msun:.10e}")
    p(f"  left through the inner edge {res.mass_inner / msun:.10e}, "
      f"through the outer edge {res.mass_outer / msun:.10e}, added by the floor {res.mass_floor / msun:.3e}")
    p(f"  relative imbalance (initial - inner - outer + floor - final) / initial: {res.mass_imbalance:.3e}")
    p(f"steps: {res.steps}, wall time {res.wall:.3f} s, {1e6 * res.wall / max(res.steps, 1):.1f} us per step")


def plot(cfg: Config, res: Result, path: str) -> None:
    """Surface density and relative error at the snapshots, as a PNG."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    au, year = const("au"), const("year")
    fig, (ax, axe) = plt.subplots(2, 1, sharex=True, figsize=(7, 7.5),
                                  gridspec_kw={"height_ratios": [3, 1.4]})
    x = res.r / au
    colours = plt.cm.viridis(np.linspace(0, 0.9, len(res.times)))
    for t, s, se, col in zip(res.times, res.sigma, res.sigma_exact, colours):
        label = f"t = {t / year:.3g} yr" if t > 0 else "t = 0"
        ax.loglog(x, se, color=col, lw=3, alpha=0.35)
        ax.loglog(x, s, color=col, lw=1.2, label=label)
        if t > 0:
            with np.errstate(divide="ignore", invalid="ignore"):
                axe.semilogx(x, (s - se) / se, color=col, lw=1.2)
    ax.plot([], [], color="grey", lw=3, alpha=0.35, label="analytic")
    ax.plot([], [], color="grey", lw=1.2, label=f"numerical ({cfg.integrator})")
    peak = np.max(res.sigma_exact)
    ax.set_ylim(peak * 1e-8, peak * 3)
    ax.set_ylabel(r"surface density $\Sigma$ [g cm$^{-2}$]")
    ax.set_title(f"viscous disk, alpha = {cfg.alpha:g}, {cfg.nr} cells, boundary: {cfg.boundary}")
    ax.legend(fontsize=8, loc="lower left")
    ax.grid(True, which="major", alpha=0.3)
    lo, hi = x[res.error_cells.start], x[res.error_cells.stop - 1]
    axe.axvspan(x[0], lo, color="0.9", label="not in the L1 error")
    axe.axvspan(hi, x[-1], color="0.9")
    axe.axhline(0.0, color="k", lw=0.5)
    # The error spans decades (small where the mass is, larger in the thin
    # outer tail): a linear scale within +-1e-4, logarithmic beyond.
    inside = (res.sigma[1:, res.error_cells] - res.sigma_exact[1:, res.error_cells]) / res.sigma_exact[1:, res.error_cells]
    span = 1.5 * float(np.max(np.abs(inside))) if np.all(np.isfinite(inside)) else 1.0
    span = min(max(span, 1e-3), 10.0)
    axe.set_yscale("symlog", linthresh=1e-4, linscale=0.5)
    axe.set_ylim(-span, span)
    axe.set_xlabel("radius r [au]")
    axe.set_ylabel(r"$(\Sigma - \Sigma_{\rm analytic}) / \Sigma_{\rm analytic}$")
    axe.grid(True, alpha=0.3)
    axe.legend(fontsize=8, loc="lower left")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def parse_args(argv=None) -> tuple[Config, argparse.Namespace]:
    d = Config()
    ap = argparse.ArgumentParser(
        description="Evolve a viscous accretion disk (alpha viscosity, passively irradiated, "
                    "so nu is proportional to r) with gas_f, compare it with the exact "
                    "self-similar solution, print the error and the mass budget, and plot.",
        formatter_class=argparse.ArgumentDefaultsHelpFormatter,
    )
    g = ap.add_argument_group("star and disk")
    g.add_argument("--mstar", type=float, default=d.mstar, help="stellar mass [M_sun]")
    g.add_argument("--lstar", type=float, default=d.lstar, help="stellar luminosity [L_sun]")
    g.add_argument("--mdisk", type=float, default=d.mdisk,
                   help="disk mass at t = 0 of the exact solution, over all radii [M_sun]")
    g.add_argument("--rc", type=float, default=d.rc,
                   help="characteristic radius r1 of the exact solution [au]")
    g.add_argument("--alpha", type=float, default=d.alpha, help="alpha viscosity parameter [1]")
    g.add_argument("--mu", type=float, default=d.mu, help="mean molecular mass [proton masses]")
    g = ap.add_argument_group("grid")
    g.add_argument("--nr", type=int, default=d.nr, help="number of cells")
    g.add_argument("--rin", type=float, default=d.rin, help="inner edge of the grid [au]")
    g.add_argument("--rout", type=float, default=d.rout, help="outer edge of the grid [au]")
    g.add_argument("--spacing", choices=SPACINGS, default=d.spacing,
                   help="spacing of the cell interfaces (log: centres at the geometric mean "
                        "of their interfaces; linear: at the midpoint)")
    g = ap.add_argument_group("time integration")
    g.add_argument("--t-end", type=float, default=d.t_end,
                   help="end time [yr]; the run prints it in viscous times t_s = r1^2/(3 nu(r1))")
    g.add_argument("--snapshots", type=int, default=d.snapshots,
                   help="number of snapshots, equally spaced in time up to t_end (t = 0 is added)")
    g.add_argument("--integrator", choices=INTEGRATORS, default=d.integrator,
                   help="implicit: backward Euler with the module's Jacobian and a sparse solve; "
                        "explicit: upwind fluxes of the viscous velocity, forward Euler")
    g.add_argument("--steps", type=int, default=d.steps,
                   help="implicit: number of equal time steps over the run")
    g.add_argument("--courant", type=float, default=d.courant,
                   help="explicit: time step as a fraction of the diffusive limit "
                        "min((2 dr)^2 / (6 nu)), dr the cell width; about 1 is still stable [1]")
    g.add_argument("--floor", type=float, default=d.floor,
                   help="explicit: floor on the surface density [g cm^-2]")
    g.add_argument("--boundary", choices=BOUNDARIES, default=d.boundary,
                   help="values of the first and the last cell at each step. analytic: the exact "
                        "solution at the new time (for validation). open (needs no exact "
                        "solution; from the state before the step): the inner cell takes nu*Sigma "
                        "of its neighbour (steady accretion through the inner edge), the outer "
                        "cell continues the power law of its two neighbours (the spreading disk "
                        "carries mass out)")
    g = ap.add_argument_group("output")
    g.add_argument("--margin", type=float, default=d.margin,
                   help="fraction of the cells at each end left out of the L1 error (at least 2 cells)")
    g.add_argument("-o", "--output", default="viscous_disk.png", help="figure file (PNG)")
    g.add_argument("--no-plot", action="store_true", help="write no figure")
    g.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    ns = ap.parse_args(argv)
    fields = {f.name for f in dataclasses.fields(Config)}
    cfg = Config(**{k: v for k, v in vars(ns).items() if k in fields})
    return cfg, ns


def main(argv=None) -> int:
    cfg, ns = parse_args(argv)
    bar = None
    if not ns.quiet and sys.stderr.isatty():
        try:
            from tqdm import tqdm
            bar = tqdm(total=cfg.t_end, unit="yr", unit_scale=True, file=sys.stderr,
                       desc=f"{cfg.integrator} run", leave=False,
                       bar_format="{desc}: {percentage:3.0f}%|{bar}| {n:.3g}/{total:.3g} yr [{elapsed}<{remaining}]")
        except ImportError:
            bar = None
    try:
        res = evolve(cfg, progress=bar.update if bar is not None else None)
    except (ValueError, RuntimeError) as exc:
        print(f"viscous_disk.py: error: {exc}", file=sys.stderr)
        return 2
    finally:
        if bar is not None:
            bar.close()
    report(cfg, res)
    if not ns.no_plot:
        plot(cfg, res, ns.output)
        print(f"figure: {ns.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
