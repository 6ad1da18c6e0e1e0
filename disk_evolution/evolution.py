"""The evolution loop: steps up to each snapshot, the mass budget, and `evolve`."""

from __future__ import annotations

import dataclasses
import math
import time
from typing import Callable, List, Optional, Union

import numpy as np

from .boundaries import AnalyticEdges, OpenEdges
from .disk import Disk
from .explicit import ExplicitStep
from .grid import Grid
from .implicit import ImplicitStep
from .parameters import Parameters
from .result import Result, error_cells, l1_error
from .similarity import SelfSimilarDisk
from .star import Luminosity
from .tridiagonal import SingularMatrixError
from .units import L_SUN, const, converted, evaluated, require_finite, require_positive_finite


# The parameters the viscosity of the structure chain is made from, on the
# grid and at r1 (a grid that passes leaves r1 as the likely cause).
STRUCTURE = "mstar, lstar, alpha, mu, rin and rout"
AT_R1 = "rc, mstar, lstar, alpha and mu"


class RunStopped(RuntimeError):
    """A run that cannot go on: its state is no longer finite, its system is
    singular, or it needs too many steps."""


@dataclasses.dataclass(eq=False)
class Setup:
    """Everything a run builds before its first step, in CGS units."""

    parameters: Parameters
    grid: Grid
    disk: Disk
    luminosity: Luminosity
    nu: np.ndarray              # viscosity at t = 0
    nu1: float                  # viscosity at r1 at t = 0
    exact: SelfSimilarDisk
    edges: Union[AnalyticEdges, OpenEdges]
    times: np.ndarray           # snapshot times, s, t = 0 first
    dt: float                   # implicit: the step length
    implicit: Optional[ImplicitStep]
    explicit: Optional[ExplicitStep]

    def initial_state(self) -> np.ndarray:
        """The exact surface density at t = 0 (a new array)."""
        return self.exact.sigma(self.grid.r, 0.0)


def prepare(parameters: Parameters) -> Setup:
    """Validate the parameters and build the grid, the disk, the exact solution,
    the edge conditions and the integrator's step."""
    p = parameters
    p.validate()
    au, year, msun = const("au"), const("year"), const("m_sun")
    # Valid parameters can still leave the range of doubles in CGS units:
    # each quantity is refused where it is made (ValueError), and its
    # arithmetic on the way is not warned about.
    with np.errstate(all="ignore"):
        mstar, mdisk = converted("mstar", p.mstar, msun, "g"), converted("mdisk", p.mdisk, msun, "g")
        r1 = converted("rc", p.rc, au, "cm")
        luminosity = Luminosity(converted("lstar", p.lstar, L_SUN, "erg s^-1"),
                                converted("luminosity_time", p.luminosity_time, year, "s")
                                if p.luminosity_time > 0 else p.luminosity_time * year, p.luminosity_power)
        grid = Grid.make(p.nr, converted("rin", p.rin, au, "cm"), converted("rout", p.rout, au, "cm"), p.spacing)
        require_positive_finite("rin and rout", "cell area", grid.area, "cm^2", grid.r)
        mu = converted("mu", p.mu, const("m_p"), "g")
        disk = Disk(grid.r, mstar, p.alpha, mu)
        nu = disk.viscosity(luminosity.l0)
        require_positive_finite(STRUCTURE, "viscosity", nu, "cm^2 s^-1", grid.r)
        nu1 = float(Disk(np.array([r1]), mstar, p.alpha, mu).viscosity(luminosity.l0)[0])
        require_positive_finite(AT_R1, "viscosity at r1", nu1, "cm^2 s^-1")
        t_s = r1 * r1 / (3.0 * nu1)
        require_positive_finite(AT_R1, "viscous time r1^2 / (3 nu(r1))", t_s, "s")
        times = np.array(p.snapshot_ages()) * year
        require_positive_finite("t_end", "end time", times[-1], "s")
        if not luminosity.constant:
            # L(t), and nu with it, is monotonic: the ends of the run bound it.
            changing = "lstar, luminosity_time and luminosity_power"
            l_end = evaluated(changing, "luminosity at t_end", luminosity, float(times[-1]), "erg s^-1")
            require_positive_finite(f"{STRUCTURE}, with {changing},", "viscosity at t_end",
                                    disk.viscosity(l_end), "cm^2 s^-1", grid.r)
            evaluated(changing, "viscous clock at t_end", luminosity.time_integral_of_root, float(times[-1]), "s")
        exact = SelfSimilarDisk(mdisk, r1, t_s, None if luminosity.constant else luminosity.time_integral_of_root)
        # Sigma(r, t) = c(r) T^-3/2 exp(-(r/r1) / T) never exceeds c(r) = M / (2 pi r1 r), and an
        # infinite c(r) gives an infinite or NaN Sigma(r, 0): a finite start bounds every later time.
        require_finite("mdisk, rc and rin", "surface density", exact.sigma(grid.r, 0.0), "g cm^-2", grid.r)
    edges: Union[AnalyticEdges, OpenEdges] = (
        AnalyticEdges(exact, grid.r) if p.boundary == "analytic" else OpenEdges(nu, grid.r))
    dt = float(times[-1] / p.steps) if p.integrator == "implicit" else math.nan
    if p.integrator == "implicit":
        require_positive_finite("t_end and steps", "step length t_end / steps", dt, "s")
    return Setup(
        parameters=p, grid=grid, disk=disk, luminosity=luminosity, nu=nu, nu1=nu1, exact=exact,
        edges=edges, times=times, dt=dt,
        implicit=ImplicitStep(grid, disk, luminosity, edges, dt) if p.integrator == "implicit" else None,
        explicit=ExplicitStep(grid, disk, luminosity, edges, p.courant, p.floor)
        if p.integrator == "explicit" else None,
    )


def evolve(parameters: Parameters, progress: Optional[Callable[[float], None]] = None) -> Result:
    """Run the disk that `parameters` describe and return its snapshots and budgets.

    progress, if given, is called after every step with the time advanced by
    that step, in years. Raises ValueError for parameters that cannot run,
    SingularMatrixError (an ArithmeticError) when the first operator has no
    unique solution, and RunStopped (a RuntimeError) for a run that fails on
    the way.
    """
    setup = prepare(parameters)
    p, grid, times = parameters, setup.grid, setup.times
    implicit, explicit, dt_nominal = setup.implicit, setup.explicit, setup.dt
    year, twopi = const("year"), const("twopi")
    sigma = setup.initial_state()
    snaps: List[np.ndarray] = [sigma.copy()]
    accreted, outflow, floored, rates = [0.0], [0.0], [0.0], [math.nan]
    mass_inner = mass_outer = 0.0
    rate_inner = math.nan
    twopi_ri_in, twopi_ri_out = twopi * float(grid.ri[0]), twopi * float(grid.ri[-1])
    steps = 0

    def stopped(t: float, why: str) -> RunStopped:
        return RunStopped(f"run stopped at t = {t / year:.4g} yr after {steps} steps: {why}")

    start = time.perf_counter()
    t = 0.0
    try:
        for t_snap in times[1:].tolist():
            while t < t_snap:
                # Checked before a step, not after: a run that ends on its
                # max_steps-th step has finished and is not stopped.
                if steps >= p.max_steps:
                    raise stopped(t, "step limit reached")
                if implicit is not None:
                    remaining = t_snap - t
                    dt = dt_nominal if remaining > 1.000001 * dt_nominal else remaining
                    t_new = t_snap if dt == remaining else t + dt
                    flux_in, flux_out = implicit.step(sigma, t_new, dt)
                else:
                    assert explicit is not None
                    sigma, t_new, dt, flux_in, flux_out = explicit.step(sigma, t, t_snap)
                rate_inner = -twopi_ri_in * flux_in
                mass_inner += rate_inner * dt
                mass_outer += twopi_ri_out * flux_out * dt
                t = t_new
                steps += 1
                # A state that is no longer finite reaches the edge fluxes within
                # a step or a few; the whole state is checked at each snapshot.
                if not math.isfinite(mass_inner + mass_outer):
                    raise stopped(t, "surface density not finite")
                if progress is not None:
                    progress(dt / year)
            if not np.all(np.isfinite(sigma)):
                raise stopped(t, "surface density not finite")
            snaps.append(sigma.copy())
            accreted.append(mass_inner)
            outflow.append(mass_outer)
            floored.append(explicit.mass_floor if explicit is not None else 0.0)
            rates.append(rate_inner)
    except SingularMatrixError as exc:
        raise stopped(t, str(exc)) from exc
    wall = time.perf_counter() - start

    sigma_all = np.array(snaps)
    exact_all = np.array([setup.exact.sigma(grid.r, tt) for tt in times])
    cells = error_cells(p.nr, p.margin)
    return Result(
        parameters=p, r=grid.r, ri=grid.ri, area=grid.area, nu=setup.nu, nu1=setup.nu1,
        t_s=setup.exact.t_s, times=times,
        clock_times=np.array([setup.exact.clock(tt) for tt in times.tolist()]), sigma=sigma_all, sigma_exact=exact_all,
        l1=l1_error(sigma_all, exact_all, grid.area, cells), error_cells=cells,
        mass=np.array([float(np.sum(grid.area * s)) for s in snaps]),
        mass_accreted=np.array(accreted), mass_outflow=np.array(outflow), accretion_rate=np.array(rates),
        mass_floor_added=np.array(floored), steps=steps, wall=wall,
    )
