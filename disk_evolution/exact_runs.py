"""The exact solution a run is held against: what the run reads of it, and the viscous clock.

A run reads four things of its exact solution (`RunSolution`): Sigma(r, t)
for its start and its errors, the two edge values for analytic edges, the
viscous time t_s that its output is scaled by, and the clock, the time in
which the viscosity of t = 0 spreads the disk as far as the run's does by
t. `similarity.SelfSimilarDisk` is the one of the plain disk (nu ∝ r);
`Clocked` gives any other solution of `exact` (Sigma(r, t), its viscous
time `t_nu`) the same four, on the clock of a fading star.
"""

from __future__ import annotations

from typing import Callable, Optional, Protocol, Tuple, Union

import numpy.typing as npt

from .edge_values import on_clock
from .exact import ViscousSpreadingDisk, ViscousWindDisk, WindDrivenDisk
from ._types import Array

EdgeValues = Callable[[float], Tuple[float, float]]
Solution = Union[ViscousSpreadingDisk, ViscousWindDisk, WindDrivenDisk]


class RunSolution(Protocol):
    """What a run reads of its exact solution (CGS units)."""

    t_s: float
    clock: Callable[[float], float]

    def sigma(self, r: Union[float, npt.ArrayLike], t: float) -> Array:
        """Sigma(r, t) (g cm^-2).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            Sigma at r, g cm^-2.
        """

    def edge_values(self, r_first: float, r_last: float) -> EdgeValues:
        """A function of t giving Sigma at r_first and at r_last, as two floats.

        Parameters
        ----------
        r_first, r_last : float
            Radii of the first and the last cell, cm.

        Returns
        -------
        callable
            t (s) -> (Sigma(r_first, t), Sigma(r_last, t)), g cm^-2.
        """


class Clocked:
    """An exact solution of a constant viscosity, run on the clock of a changing one.

    Under the passive temperature the viscosity changes with the star's
    luminosity by the same factor f(t) at every radius, so the profile of
    the constant viscosity holds with t replaced by the integral of f from 0
    to t (`star.Luminosity.time_integral_of_root`); None keeps t.

    Parameters
    ----------
    solution : ViscousSpreadingDisk, ViscousWindDisk or WindDrivenDisk
        The solution for the viscosity (and the wind) of t = 0.
    clock : callable or None
        The integral of f from 0 to t (s) for t (s); None: t itself.
    t_s : float or None
        The run's viscous time (s); None: the solution's t_nu. A fading star
        changes the wind's c_s^2/Omega by the same f(t) as the viscosity.

    Raises
    ------
    ValueError
        For a `WindDrivenDisk` without t_s (it has no viscous time).
    """

    def __init__(self, solution: Solution, clock: Optional[Callable[[float], float]] = None,
                 t_s: Optional[float] = None) -> None:
        self.solution = solution
        if t_s is None:
            if isinstance(solution, WindDrivenDisk):
                raise ValueError("a wind-only disk has no viscous time t_nu: give t_s")
            t_s = solution.t_nu
        self.t_s = t_s
        self._varying = clock is not None
        self.clock: Callable[[float], float] = clock if clock is not None else _same_time

    def sigma(self, r: Union[float, npt.ArrayLike], t: float) -> Array:
        """Sigma(r, t) (g cm^-2), the solution's on the clock.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            Sigma at r, g cm^-2.
        """
        return self.solution.sigma(r, self.clock(t))

    def edge_values(self, r_first: float, r_last: float) -> EdgeValues:
        """A function of t giving Sigma at r_first and at r_last, as two floats.

        Parameters
        ----------
        r_first, r_last : float
            Radii of the first and the last cell, cm.

        Returns
        -------
        callable
            t (s) -> (Sigma(r_first, t), Sigma(r_last, t)), g cm^-2.
        """
        return on_clock(self.solution.edge_values(r_first, r_last), self.clock if self._varying else None)


def _same_time(t: float) -> float:
    return t
