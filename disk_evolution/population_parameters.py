"""The disks of a population: parameter ranges with units, a grid or a seeded sample, stable ids.

A range is written as on the command line:

    1e-3              one value
    1e-3,3e-3,1e-2    listed values
    1e-4:1e-2:log     from 1e-4 to 1e-2, equally spaced in log
    10:100:4          from 10 to 100, 4 points, equally spaced (linear is the default)

A population is either the grid of every combination of the ranges or a
random sample of a given size, each value drawn uniformly (in log for a log
range) from its range. Disk k of a sample draws from its own generator,
seeded with (seed, k), so a larger sample with the same seed starts with
the same disks.
"""

from __future__ import annotations

import dataclasses
import hashlib
import itertools
import math
import numbers
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .parameters import Parameters

# The parameters a population may vary, in the order in which the grid nests
# them and a sample draws them, with their units.
RANGED_UNITS: Dict[str, str] = {
    "mstar": "M_sun",
    "lstar": "L_sun",
    "mdisk": "M_sun",
    "rc": "au",
    "alpha": "1",
    "mu": "m_p",
    "luminosity_time": "yr",
    "luminosity_power": "1",
}

SCALES = ("linear", "log")

# Bumped whenever the rows a disk yields change meaning, so that a table
# written by another version is not taken for this one's; never set back to
# an earlier tag. Taken so far: disk-rows-1 (the first rows, whose
# mass_imbalance left out the floor) and disk-rows-2 (the floor counted, rows
# with an index); disk-rows-3: ids of the values as given, no stored index.
ROW_FORMAT = "disk-rows-3"

# The type of each field of Parameters, from its default: float, int, str or
# tuple (the ages, a tuple of floats).
FIELD_TYPES: Dict[str, type] = {f.name: type(getattr(Parameters(), f.name)) for f in dataclasses.fields(Parameters)}
# What a table column of each stored type holds, in the words of an error.
STORABLE = {float: "a real number", int: "an integer from -2**63 to 2**63 - 1", str: "a string"}
INT64_RANGE = range(-2**63, 2**63)


@dataclasses.dataclass(frozen=True)
class Range:
    """The values one parameter takes: listed values, or lo to hi on a scale."""

    choices: Tuple[float, ...] = ()
    lo: float = math.nan
    hi: float = math.nan
    scale: str = "linear"
    points: Optional[int] = None    # grid points from lo to hi; None: the population's default

    @classmethod
    def parse(cls, text: str) -> "Range":
        """A range from its command-line form; ValueError says what is wrong."""
        text = text.strip()
        if ":" not in text:
            try:
                choices = tuple(float(v) for v in text.split(","))
            except ValueError:
                raise ValueError(f"{text!r} is not a number, a list a,b,c or a range lo:hi[:n][:log]") from None
            return cls(choices=choices)
        parts = text.split(":")
        try:
            lo, hi = float(parts[0]), float(parts[1])
        except ValueError:
            raise ValueError(f"{text!r}: lo and hi of lo:hi[:n][:log] must be numbers") from None
        scale, points = "linear", None
        for extra in parts[2:]:
            word = extra.strip().lower()
            if word in ("lin", "linear", "log") and scale == "linear":
                scale = "log" if word == "log" else "linear"
            elif word.isdigit() and points is None:
                points = int(word)
            else:
                raise ValueError(f"{text!r}: after lo:hi come a number of points and log or linear, "
                                 f"each at most once")
        made = cls(lo=lo, hi=hi, scale=scale, points=points)
        made.check()
        return made

    def check(self) -> None:
        if self.choices:
            return
        if not (math.isfinite(self.lo) and math.isfinite(self.hi)):
            raise ValueError("a range needs finite ends")
        if self.scale == "log" and not (self.lo > 0 and self.hi > 0):
            raise ValueError(f"a log range needs positive ends, not {self.lo:g}:{self.hi:g}")
        if self.points is not None and self.points < 2 and self.lo != self.hi:
            raise ValueError("a range from lo to hi needs at least 2 points")

    @property
    def single(self) -> bool:
        return len(self.choices) == 1 or (not self.choices and self.lo == self.hi)

    def grid(self, default_points: int) -> Tuple[float, ...]:
        """The grid values: the listed ones, or points from lo to hi with both ends exact."""
        if self.choices:
            return self.choices
        if self.lo == self.hi:
            return (self.lo,)
        n = self.points if self.points is not None else default_points
        if self.scale == "log":
            inner = [self.lo * (self.hi / self.lo) ** (k / (n - 1)) for k in range(1, n - 1)]
        else:
            inner = [self.lo + (self.hi - self.lo) * (k / (n - 1)) for k in range(1, n - 1)]
        return (self.lo, *inner, self.hi)

    def draw(self, rng: np.random.Generator) -> float:
        """One value drawn uniformly from the listed values or from lo..hi (in log for log)."""
        if self.choices:
            return self.choices[int(rng.integers(len(self.choices)))]
        u = float(rng.random())
        if self.scale == "log":
            return self.lo * (self.hi / self.lo) ** u
        return self.lo + (self.hi - self.lo) * u

    def describe(self) -> str:
        if self.choices:
            return ",".join(f"{v:g}" for v in self.choices)
        text = f"{self.lo:g}:{self.hi:g}"
        if self.points is not None:
            text += f":{self.points}"
        return text + (":log" if self.scale == "log" else "")


def canonical_value(kind: type, value: Any) -> Any:
    """The value in its field's own type when it stands for the same number
    exactly, else the value unchanged.

    A real number that a double holds exactly (1, np.float64(0.5)) becomes
    that float in a float field, an integer (np.int64(200)) an int in an int
    field, so the disk runs and hashes alike; anything else (4000.0 for a
    count, True, a text) stays what it is, and so another disk.
    """
    if type(value) is kind and kind is not tuple:     # the common case, first
        return value
    if isinstance(value, bool):
        return value
    if kind is float and isinstance(value, float):
        return float(value)
    if kind is float and isinstance(value, numbers.Real):
        try:
            exact = float(value)
        except (OverflowError, ValueError, TypeError):
            return value
        return exact if exact == value else value
    if kind is int and isinstance(value, numbers.Integral):
        return int(value)
    if kind is str and isinstance(value, str):
        return str(value)
    if kind is tuple and isinstance(value, tuple) and not all(type(v) is float for v in value):
        return tuple(canonical_value(float, v) for v in value)
    return value


def canonical(parameters: Parameters) -> Parameters:
    """The parameters with every value in its field's type where that is exact."""
    changes = {}
    for name, kind in FIELD_TYPES.items():
        value = getattr(parameters, name)
        same = canonical_value(kind, value)
        if same is not value:
            changes[name] = same
    return dataclasses.replace(parameters, **changes) if changes else parameters


def disk_id(parameters: Parameters) -> str:
    """A stable id of a disk: a hash of every parameter, with its type.

    Each value enters as its type's name and its repr (which round-trips a
    float exactly) after `canonical`, so 1 and 1.0 for a mass are the same
    disk while 4000.0 steps, 200.9 cells or True for a mass are not the
    disk of 4000, 200 or 1.0. The same parameters give the same id in any
    process and session.
    """
    text = [ROW_FORMAT]
    p = canonical(parameters)
    for name in FIELD_TYPES:
        value = getattr(p, name)
        text.append(f"{name}={type(value).__name__}:{value!r}")
    return hashlib.sha256(";".join(text).encode()).hexdigest()[:16]


def check_storable(parameters: Parameters, stored: Sequence[str]) -> None:
    """Raise ValueError naming the first of the `stored` fields whose value
    the table's column of that field's type cannot hold as it is."""
    for name in stored:
        kind, value = FIELD_TYPES[name], getattr(parameters, name)
        if type(value) is kind and kind is not int:     # the common case, first
            continue
        if isinstance(value, bool):
            fits = False
        elif kind is float:
            fits = isinstance(value, float)
        elif kind is int:
            fits = isinstance(value, int) and value in INT64_RANGE
        else:
            fits = isinstance(value, kind)
        if not fits:
            raise ValueError(f"{name} must be {STORABLE[kind]} to be stored in the table, not {value!r}")


@dataclasses.dataclass(frozen=True)
class PopulationDisk:
    """One disk of a population: its position, its stable id and its parameters
    (`canonical` ones, so that the disk that runs is the one the id names)."""

    index: int
    disk_id: str
    parameters: Parameters


@dataclasses.dataclass(frozen=True)
class Population:
    """The ranges over a base set of parameters, as a grid or a seeded sample.

    `base` holds every parameter that does not vary (the ages, the grid and
    the integrator included); `ranges` maps parameters of RANGED_UNITS to
    their ranges. `sample` None gives the grid, with `points` values for each
    lo:hi range that names no count.
    """

    base: Parameters
    ranges: Mapping[str, Range]
    sample: Optional[int] = None
    seed: int = 0
    points: int = 3

    def __post_init__(self) -> None:
        unknown = sorted(set(self.ranges) - set(RANGED_UNITS))
        if unknown:
            raise ValueError(f"cannot vary {', '.join(unknown)}; "
                             f"the parameters that vary are {', '.join(RANGED_UNITS)}")
        if self.sample is not None and self.sample < 0:
            raise ValueError("the sample size must be at least 0")
        if self.points < 2:
            raise ValueError("a range needs at least 2 points")
        if isinstance(self.seed, bool) or not isinstance(self.seed, numbers.Integral) or self.seed < 0:
            raise ValueError(f"the seed must be an integer >= 0, not {self.seed!r}")
        for r in self.ranges.values():
            r.check()

    def ordered_ranges(self) -> List[Tuple[str, Range]]:
        return [(name, self.ranges[name]) for name in RANGED_UNITS if name in self.ranges]

    def varying(self) -> List[str]:
        """The parameters that take more than one value."""
        return [name for name, r in self.ordered_ranges() if not r.single]

    def size(self) -> int:
        if self.sample is not None:
            return self.sample
        return math.prod(len(r.grid(self.points)) for _, r in self.ordered_ranges())

    def disks(self) -> List[PopulationDisk]:
        """Every disk of the population, in order."""
        ranges = self.ordered_ranges()
        names = [name for name, _ in ranges]
        if self.sample is None:
            combos: Sequence[Tuple[float, ...]] = list(
                itertools.product(*(r.grid(self.points) for _, r in ranges)))
        else:
            combos = [tuple(r.draw(rng) for _, r in ranges)
                      for rng in (np.random.default_rng([self.seed, k]) for k in range(self.sample))]
        out = []
        for k, values in enumerate(combos):
            varied: Dict[str, Any] = dict(zip(names, values))
            p = canonical(dataclasses.replace(self.base, **varied))
            out.append(PopulationDisk(index=k, disk_id=disk_id(p), parameters=p))
        return out

    def describe(self) -> str:
        """One line: how the disks are chosen and which parameters vary."""
        parts = [f"{name} {r.describe()} [{RANGED_UNITS[name]}]" for name, r in self.ordered_ranges()
                 if not r.single]
        how = (f"random sample of {self.sample} (seed {self.seed})" if self.sample is not None
               else f"grid of {self.size()}")
        return f"{how}: " + ("; ".join(parts) if parts else "every parameter fixed")
