"""A similarity solution's surface density in a run's two edge cells, for one disk or many at once.

At a fixed radius both viscous similarity solutions, that of nu ∝ r
(Lynden-Bell & Pringle 1974) and that of nu ∝ r^gamma (Hartmann et al.
1998), change with time as

    Sigma(t) = c T^-eta exp(-e / T),   T = 1 + t / t_nu,

with c and e fixed by the radius (`similarity.SelfSimilarDisk` and
`exact.ViscousSpreadingDisk` give them). A run with analytic edges needs
the two values every step: `SimilarityEdgeValues` computes them on Python
floats, and `joint_edge_values` for many disks at once, with the same
operations element by element (libm's pow and exp per element, IEEE
arithmetic between them), so every disk gets the doubles its own run gets.
"""

from __future__ import annotations

import math
from typing import Callable, Optional, Sequence, Tuple

import numpy as np

from ._types import Array



class SimilarityEdgeValues:
    """t (s) -> (Sigma in the first cell, Sigma in the last cell), g cm^-2.

    Parameters
    ----------
    t_nu : float
        The viscous time, s.
    eta : float
        The decay exponent of T.
    c0, e0, c1, e1 : float
        c and e of the first and of the last cell (c in g cm^-2).

    Attributes
    ----------
    at : callable
        The same function on local variables, which a one-disk step calls
        every step (an instance's own call would cost it more).
    """

    __slots__ = ("t_nu", "eta", "c0", "e0", "c1", "e1", "at")

    def __init__(self, t_nu: float, eta: float, c0: float, e0: float, c1: float, e1: float) -> None:
        self.t_nu, self.eta, self.c0, self.e0, self.c1, self.e1 = t_nu, eta, c0, e0, c1, e1
        exp = math.exp

        def at(t: float) -> Tuple[float, float]:
            tt = 1.0 + t / t_nu
            decay = tt ** -eta
            return c0 * decay * exp(-e0 / tt), c1 * decay * exp(-e1 / tt)

        self.at = at

    def __call__(self, t: float) -> Tuple[float, float]:
        return self.at(t)


def on_clock(values: Callable[[float], Tuple[float, float]],
             clock: Optional[Callable[[float], float]]) -> Callable[[float], Tuple[float, float]]:
    """Edge values on a viscous clock: t -> values(clock(t)); `values` itself for no clock.

    A similarity solution's values are then called as its plain function (`at`).
    """
    if clock is None:
        return values
    at = values.at if isinstance(values, SimilarityEdgeValues) else values

    def values_on_clock(t: float) -> Tuple[float, float]:
        return at(clock(t))

    return values_on_clock


def joint_edge_values(values: Sequence[SimilarityEdgeValues]) -> Callable[[float], Array]:
    """The edge values of many disks at one time t (s): a (k, 2) array whose row j is `values[j](t)`.

    Each operation of `SimilarityEdgeValues.at` on arrays over the
    disks, in its order (c * decay first, then times the exponential).
    """
    t_nu = np.array([v.t_nu for v in values])
    minus_eta = [-v.eta for v in values]
    c = np.array([(v.c0, v.c1) for v in values])
    minus_e = np.array([(-v.e0, -v.e1) for v in values])

    k = len(values)

    def at(t: float) -> Array:
        tt = 1.0 + t / t_nu
        # pow and exp element by element on Python floats (what `**` and math.exp call):
        # NumPy's own power and exp may round differently in the last bit.
        decay = np.fromiter(map(pow, tt.tolist(), minus_eta), np.float64, k)
        growth = np.fromiter(map(math.exp, (minus_e / tt[:, None]).ravel().tolist()), np.float64, 2 * k)
        return c * decay[:, None] * growth.reshape(k, 2)

    return at
