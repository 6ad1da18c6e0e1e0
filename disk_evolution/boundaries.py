"""Edge conditions: the surface density of the first and the last cell.

Each condition serves both integrators. For the implicit step it states the
first and the last row of the solved system, (I - dt J) sigma = rhs: the
rows of I - dt J there are identity rows, which a condition may keep (and
give the values through the right-hand side) or replace. For the explicit
step it sets the two cells after the interior has been advanced.
"""

from __future__ import annotations

import math
from typing import Optional, Tuple, Union

import numpy as np

from .similarity import SelfSimilarDisk
from ._types import Array

Rows = Tuple[Array, Array, Array]   # sub-diagonal, diagonal, super-diagonal of the operator


class AnalyticEdges:
    """The exact solution at the new time in the first and the last cell (for validation)."""

    # The edge rows stay identity rows, so an operator that is otherwise
    # fixed can be factorised once.
    fixed_rows = True

    def __init__(self, exact: SelfSimilarDisk, r: Array) -> None:
        self.values = exact.edge_values(float(r[0]), float(r[-1]))

    def set_viscosity(self, nu: Array) -> None:
        """The exact values do not depend on the grid's viscosity."""

    def implicit(self, rhs: Array, t_new: float, rows: Optional[Rows]) -> Optional[Tuple[float, float]]:
        """Write the values into the right-hand side (rows unchanged) and return
        them: the solve reproduces them only to rounding, and they are set again."""
        first, last = self.values(t_new)
        rhs[0] = first
        rhs[-1] = last
        return first, last

    def explicit(self, sigma: Array, t_new: float) -> None:
        sigma[0], sigma[-1] = self.values(t_new)


class OpenEdges:
    """Edges that pass on what the disk delivers, with no exact solution needed.

    Inner: nu * Sigma of the first cell equals that of its neighbour, the
    profile of steady accretion (nu Sigma constant), so the inner edge passes
    on the accretion rate the disk delivers. Outer: ln Sigma continues
    linearly in ln r from the two neighbouring cells, so the spreading disk
    carries mass out through the edge.

    In the implicit step both are rows of the solved system, so they hold at
    the new time. The inner row is linear: Sigma_0 - (nu_1/nu_0) Sigma_1 = 0.
    The outer one, Sigma_n-1 = Sigma_n-2 (Sigma_n-3 / Sigma_n-2)^lever, reaches
    beyond the tri-diagonal band; it is linearised about the known state as
    Sigma_n-1 = g Sigma_n-2, g the ratio that power law gives in the known
    state, so it changes with the state and the operator is solved anew
    each step. Where Sigma_n-3 or Sigma_n-2 is 0 (gas has not reached the
    edge), g = 0: the edge cell is empty.
    """

    fixed_rows = False

    def __init__(self, nu: Array, r: Array) -> None:
        lnr = np.log(r)
        self.lever = float((lnr[-1] - lnr[-2]) / (lnr[-3] - lnr[-2]))
        self.set_viscosity(nu)

    def set_viscosity(self, nu: Array) -> None:
        self.inner_ratio = float(nu[1] / nu[0])

    def outer_ratio(self, sigma: Array) -> float:
        """Sigma_n-1 / Sigma_n-2 on the power law through the two neighbours of
        the last cell; 0 where either neighbour holds no gas (Sigma <= 0).

        A power law needs gas in both cells. Where the disk has not reached
        them (its exact profile falls as exp(-r / r1) and underflows to 0
        far beyond r1), the ratio would be 0/0, or a power of 0 (the lever
        is negative): the edge cell is then left empty, the limit of the
        power law as its neighbour empties, and the gas that reaches it
        leaves the grid. A NaN is passed on, so the run stops.
        """
        inner, outer = sigma.item(-3), sigma.item(-2)
        if inner > 0.0 and outer > 0.0:
            try:
                return (inner / outer) ** self.lever
            except (OverflowError, ZeroDivisionError):
                # A profile rising outward beyond the range of doubles:
                # an infinite edge value, which stops the run.
                return math.inf
        if inner == inner and outer == outer:    # neither is NaN
            return 0.0
        return math.nan

    def implicit(self, rhs: Array, t_new: float, rows: Optional[Rows]) -> Optional[Tuple[float, float]]:
        """Replace the edge rows by the conditions; rhs holds the known state.
        The edge values come out of the solve, so none are returned."""
        if rows is None:
            raise ValueError("open edges change the operator's rows: pass them")
        sub, diag, sup = rows
        g = self.outer_ratio(rhs)
        diag[0], sup[0], rhs[0] = 1.0, -self.inner_ratio, 0.0
        sub[-1], diag[-1], rhs[-1] = -g, 1.0, 0.0
        return None

    def explicit(self, sigma: Array, t_new: float) -> None:
        sigma[0] = sigma[1] * self.inner_ratio
        sigma[-1] = sigma[-2] * self.outer_ratio(sigma)


Edges = Union[AnalyticEdges, OpenEdges]
