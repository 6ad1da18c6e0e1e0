"""The parameters of one disk evolution, in the units of the command line."""

from __future__ import annotations

import dataclasses
import math
from typing import Tuple

INTEGRATORS = ("implicit", "explicit")
BOUNDARIES = ("analytic", "open")
SPACINGS = ("log", "linear")


@dataclasses.dataclass(frozen=True)
class Parameters:
    """One run: star, disk, grid, time span and numerical method.

    Frozen and made of plain numbers, strings and a tuple, so it hashes,
    pickles and can be sent to another process unchanged. The same
    parameters give the same result, bit for bit, in any process.
    """

    mstar: float = 1.0          # stellar mass, M_sun
    lstar: float = 1.0          # stellar luminosity at t = 0, L_sun
    mdisk: float = 0.01         # disk mass at t = 0, M_sun
    rc: float = 30.0            # characteristic radius r1, au
    alpha: float = 1e-3         # alpha viscosity parameter
    mu: float = 2.3             # mean molecular mass, proton masses
    nr: int = 200               # number of cells
    rin: float = 1.0            # inner edge of the grid, au
    rout: float = 1000.0        # outer edge of the grid, au
    spacing: str = "log"        # interface spacing: log or linear
    t_end: float = 1e7          # end time, yr
    snapshots: int = 4          # number of equally spaced snapshots after t = 0
    ages: Tuple[float, ...] = ()  # snapshot ages, yr, in place of the equally spaced ones
    integrator: str = "implicit"
    steps: int = 2000           # implicit steps over the whole run
    courant: float = 0.5        # explicit: fraction of the diffusive limit
    boundary: str = "analytic"
    floor: float = 1e-30        # explicit: surface density floor, g cm^-2
    margin: float = 0.05        # fraction of cells left out of the error at each end
    max_steps: int = 10_000_000  # a run that needs more steps is stopped
    # Luminosity history L(t) = lstar * (1 + t / luminosity_time)^(-luminosity_power);
    # luminosity_time = 0 keeps the luminosity constant.
    luminosity_time: float = 0.0    # yr
    luminosity_power: float = 2.0 / 3.0

    def __post_init__(self) -> None:
        # A list given for the ages becomes a tuple, so that the parameters hash.
        object.__setattr__(self, "ages", tuple(float(a) for a in self.ages))

    def validate(self) -> None:
        """Raise ValueError naming the first parameter that cannot run."""
        if self.integrator not in INTEGRATORS:
            raise ValueError(f"unknown integrator {self.integrator!r}")
        if self.boundary not in BOUNDARIES:
            raise ValueError(f"unknown boundary condition {self.boundary!r}")
        if self.spacing not in SPACINGS:
            raise ValueError(f"unknown spacing {self.spacing!r}")
        if self.nr < 5 or not 0 < self.rin < self.rout or self.snapshots < 1 or not self.t_end > 0:
            raise ValueError("need nr >= 5, 0 < rin < rout, snapshots >= 1 and t_end > 0")
        if self.integrator == "implicit" and self.steps < 1:
            raise ValueError("need steps >= 1")
        ages = self.ages
        if ages and not (all(math.isfinite(a) and a > 0 for a in ages)
                         and all(b > a for a, b in zip(ages, ages[1:])) and ages[-1] <= self.t_end):
            raise ValueError("snapshot ages must increase within 0 < age <= t_end")
        if not (self.luminosity_time >= 0 and math.isfinite(self.luminosity_time)
                and math.isfinite(self.luminosity_power)):
            raise ValueError("need a finite luminosity_time >= 0 and a finite luminosity_power")

    @property
    def varying_luminosity(self) -> bool:
        """True when the luminosity, and with it the viscosity, changes with time."""
        return self.luminosity_time > 0 and self.luminosity_power != 0

    def snapshot_ages(self) -> Tuple[float, ...]:
        """Snapshot times in yr, t = 0 first and t_end last."""
        if self.ages:
            ages = self.ages if self.ages[-1] == self.t_end else self.ages + (self.t_end,)
            return (0.0,) + ages
        return tuple(self.t_end * k / self.snapshots for k in range(self.snapshots + 1))
