"""The exact self-similar surface density of a disk whose viscosity grows linearly with radius.

For nu = nu1 * r / r1 the diffusion equation of the surface density,

    dSigma/dt = (3/r) d/dr [ r^1/2 d/dr (nu Sigma r^1/2) ],

has the solution

    Sigma(r, t) = M / (2 pi r1^2) * (r/r1)^-1 * T^-3/2 * exp(-(r/r1) / T),
    T = 1 + t / t_s,   t_s = r1^2 / (3 nu1),

where M is the disk mass at t = 0 (the integral of 2 pi r Sigma over all
radii is M / T^1/2). When nu1 changes with time as nu1(0) * f(t), the same
profile holds with t replaced by the integral of f from 0 to t.
"""

from __future__ import annotations

from typing import Callable, Optional, Union

import numpy as np
import numpy.typing as npt

from .edge_values import SimilarityEdgeValues, on_clock
from .units import const
from ._types import Array



def analytic_sigma(r: Union[float, npt.ArrayLike], t: float, mass: float, r1: float, t_s: float) -> Array:
    """Self-similar surface density (g cm^-2) for nu proportional to r; CGS arguments.

    Parameters
    ----------
    r : float or array_like
        Radii, cm.
    t : float
        Time since t = 0, s.
    mass : float
        M0, the disk mass at t = 0 over all radii, g.
    r1 : float
        The characteristic radius, cm.
    t_s : float
        The viscous time, s.

    Returns
    -------
    ndarray
        Sigma at r, g cm^-2.
    """
    x = np.asarray(r, dtype=float) / r1
    tt = 1.0 + t / t_s
    return mass / (2.0 * const("pi") * r1 * r1) / x * tt ** -1.5 * np.exp(-x / tt)


class SelfSimilarDisk:
    """The exact solution of one run: mass, r1, viscous time and viscous clock.

    `clock(t)` is the time (s) in which a disk with the viscosity of t = 0
    spreads as far as this disk does by t; None (a constant viscosity) means
    t itself.

    Parameters
    ----------
    mass : float
        M, the disk mass at t = 0 over all radii, g.
    r1 : float
        The characteristic radius, cm.
    t_s : float
        The viscous time r1^2 / (3 nu(r1)) of t = 0, s.
    clock : callable or None
        t (s) -> the time on the viscous clock (s); None: t itself.
    """

    def __init__(self, mass: float, r1: float, t_s: float,
                 clock: Optional[Callable[[float], float]] = None) -> None:
        self.mass, self.r1, self.t_s = mass, r1, t_s
        self.clock: Callable[[float], float] = clock if clock is not None else _same_time
        self._varying = clock is not None
        self._pi = const("pi")

    def sigma(self, r: Union[float, npt.ArrayLike], t: float) -> Array:
        """Sigma(r, t) (g cm^-2), `analytic_sigma` on the viscous clock.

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
        return analytic_sigma(r, self.clock(t), self.mass, self.r1, self.t_s)

    def edge_values(self, r_first: float, r_last: float) -> Callable[[float], "tuple[float, float]"]:
        """A function of t giving Sigma at r_first and at r_last, as two floats.

        The formula of `sigma` on Python floats, its factors that do not
        depend on t computed once: edge values are needed every step, and
        NumPy calls on two-element arrays would cost more than all the
        step's routines.

        Parameters
        ----------
        r_first, r_last : float
            Radii of the first and the last cell, cm.

        Returns
        -------
        callable
            t (s) -> (Sigma(r_first, t), Sigma(r_last, t)), g cm^-2.
        """
        scale = self.mass / (2.0 * self._pi * self.r1 * self.r1)
        x0, x1 = r_first / self.r1, r_last / self.r1
        return on_clock(SimilarityEdgeValues(self.t_s, 1.5, scale / x0, x0, scale / x1, x1),
                        self.clock if self._varying else None)


def _same_time(t: float) -> float:
    return t
