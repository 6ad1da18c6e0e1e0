"""The parameters of one disk evolution, in the units of the command line."""

from __future__ import annotations

import collections.abc
import dataclasses
import math
import numbers
from typing import Any, Callable, Tuple

import numpy as np

INTEGRATORS = ("implicit", "explicit")
BOUNDARIES = ("analytic", "open")
SPACINGS = ("log", "linear")

# The fewest cells a run takes: two edge cells at each end and one inside.
MIN_CELLS = 5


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
        # A list or an array given for the ages becomes a tuple of floats, so
        # that the parameters hash. It is checked here, not in `validate`:
        # a text is a sequence too, and "15" would become the ages (1.0, 5.0).
        ages = self.ages
        if (isinstance(ages, (str, bytes, bytearray))
                or not (isinstance(ages, collections.abc.Sequence)
                        or (isinstance(ages, np.ndarray) and ages.ndim == 1))
                or not all(_is_real(a) for a in ages)):
            raise ValueError(f"ages must be a sequence of real numbers (yr), not {ages!r}")
        object.__setattr__(self, "ages", tuple(float(a) for a in ages))

    def validate(self) -> None:
        """Raise ValueError naming the first parameter that cannot run, its
        value and the values it may take.

        Every field is checked but `steps` (implicit only), `courant` and
        `floor` (explicit only), which the other integrator does not read;
        the type of `ages` is checked when the parameters are made. What
        the run makes from them in CGS units is checked by `prepare`.
        """
        for name, choices in (("integrator", INTEGRATORS), ("boundary", BOUNDARIES), ("spacing", SPACINGS)):
            if getattr(self, name) not in choices:
                raise ValueError(f"unknown {'boundary condition' if name == 'boundary' else name} "
                                 f"{getattr(self, name)!r} (choose from {', '.join(choices)})")
        for name in ("mstar", "lstar", "mdisk", "rc", "alpha", "mu", "rin", "t_end"):
            _require(self, name, lambda v: 0 < v < math.inf, "positive and finite")
        _require(self, "rout", lambda v: self.rin < v < math.inf, f"finite and > rin = {self.rin!r}")
        _require_count(self, "nr", MIN_CELLS)
        _require_count(self, "snapshots", 1)
        _require_count(self, "max_steps", 1)
        if self.integrator == "implicit":
            _require_count(self, "steps", 1)
        else:
            _require(self, "courant", lambda v: 0 < v <= 1, "> 0 and <= 1 (of the diffusive limit)")
            _require(self, "floor", lambda v: 0 <= v < math.inf, ">= 0 and finite")
        # At least 2 cells leave the error at each end and at least one stays.
        _require(self, "margin", lambda v: 0 <= v < 0.5 and 2 * max(2, int(round(v * self.nr))) < self.nr,
                 f">= 0 and leave at least one of the nr = {self.nr} cells in the error")
        ages = self.ages
        if ages and not (all(0 < a < math.inf for a in ages)
                         and all(b > a for a, b in zip(ages, ages[1:])) and ages[-1] <= self.t_end):
            raise ValueError(f"snapshot ages must increase within 0 < age <= t_end = {self.t_end!r}, "
                             f"not {ages!r}")
        _require(self, "luminosity_time", lambda v: 0 <= v < math.inf, ">= 0 and finite")
        _require(self, "luminosity_power", math.isfinite, "finite")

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


def _is_real(value: Any) -> bool:
    """A real number, not a bool (True is not a mass or an age)."""
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def _require(p: Parameters, name: str, valid: Callable[[Any], bool], allowed: str) -> None:
    """Raise ValueError unless field `name` is a real number for which `valid` holds."""
    value = getattr(p, name)
    if not _is_real(value) or not valid(value):
        raise ValueError(f"{name} must be {allowed}, not {value!r}")


def _require_count(p: Parameters, name: str, least: int) -> None:
    """Raise ValueError unless field `name` is an integer of at least `least`."""
    value = getattr(p, name)
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
        raise ValueError(f"{name} must be an integer >= {least}, not {value!r}")
