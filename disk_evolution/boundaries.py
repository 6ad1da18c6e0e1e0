"""Edge conditions: the surface density of the first and the last cell, and the registry of them.

An edge condition is stated twice, once for each kind of step, and each
statement is all that step reads:

- for the implicit step, the edge rows of the solved system at the new
  time, Sigma_0 = ratio_in * Sigma_1 + value_in and Sigma_n-1 = ratio_out *
  Sigma_n-2 + value_out (`implicit_rows`). A condition whose ratios are
  always 0 (`values_only`) keeps the identity rows of I - dt J, gives its
  values through the right-hand side and sees them set in the new state,
  so an operator that is otherwise fixed is factorised once;
- for the explicit step, the two cells of a state whose interior has been
  advanced (`explicit`).

`EDGE_CONDITIONS` maps each name a run can choose (`Parameters.boundary`)
to its class; `for_run` makes one from what every condition may need.
"""

from __future__ import annotations

import abc
import math
from itertools import chain
from typing import Callable, Dict, Sequence, Tuple, Type

import numpy as np

from .edge_values import SimilarityEdgeValues, joint_edge_values
from .exact_runs import RunSolution
from ._types import Array

# (ratio_in, value_in, ratio_out, value_out) of the implicit edge rows.
EdgeRows = Tuple[float, float, float, float]
# (t_new, the states of k disks) -> their edge rows as a (k, 4) array (`EdgeCondition.joint_rows`).
JointRows = Callable[[float, Sequence[Array]], Array]


class EdgeCondition(abc.ABC):
    """The condition at both edges of the grid, for either step.

    Attributes
    ----------
    values_only : bool
        True when the implicit rows always have ratio 0: the edge values are
        given, the rows of I - dt J stay identity rows.
    outer_inflow : bool
        Whether gas may enter the grid through its outer edge. False: the
        steps never let the transport carry gas inward across the interface
        between the last two cells.
    """

    values_only: bool
    outer_inflow: bool

    @classmethod
    @abc.abstractmethod
    def for_run(cls, exact: RunSolution, r: Array, nu: Array) -> "EdgeCondition":
        """The condition of a run.

        Parameters
        ----------
        exact : RunSolution
            The run's exact solution (its edge values serve conditions that give values).
        r : ndarray
            The cell centres (cm).
        nu : ndarray
            The viscosity at t = 0 (cm^2 s^-1).

        Returns
        -------
        EdgeCondition
        """

    @abc.abstractmethod
    def set_viscosity(self, nu: Array) -> None:
        """Follow a new viscosity, as the step's transport does.

        Parameters
        ----------
        nu : ndarray
            The viscosity per cell (cm^2 s^-1).
        """

    @abc.abstractmethod
    def implicit_rows(self, t_new: float, sigma: Array) -> EdgeRows:
        """The edge rows of the implicit step that ends at t_new.

        Parameters
        ----------
        t_new : float
            The time the step ends at (s).
        sigma : ndarray
            The state the step starts from (g cm^-2; read, not changed).

        Returns
        -------
        tuple of float
            (ratio_in, value_in, ratio_out, value_out): the rows
            Sigma_0 = ratio_in * Sigma_1 + value_in and
            Sigma_n-1 = ratio_out * Sigma_n-2 + value_out.
        """

    @classmethod
    def joint_rows(cls, conditions: Sequence["EdgeCondition"]) -> JointRows:
        """The implicit rows of many disks' edges at once, for disks stepped together.

        Parameters
        ----------
        conditions : sequence of EdgeCondition
            The disks' conditions, all of this class.

        Returns
        -------
        callable
            (t_new, the disks' states) -> a (k, 4) array whose row j is what
            `conditions[j].implicit_rows` gives.
        """
        k = len(conditions)

        def rows(t_new: float, states: Sequence[Array]) -> Array:
            return np.fromiter(chain.from_iterable([c.implicit_rows(t_new, s) for c, s in zip(conditions, states)]),
                               np.float64, 4 * k).reshape(k, 4)

        return rows

    @abc.abstractmethod
    def explicit(self, sigma: Array, t_new: float) -> None:
        """Set the edge cells of an explicit step's new state.

        Parameters
        ----------
        sigma : ndarray
            The new state (g cm^-2), whose interior is at t_new; its first
            and last cell are set in place.
        t_new : float
            The time the step ends at (s).
        """


class AnalyticEdges(EdgeCondition):
    """The exact solution at the new time in the first and the last cell (for validation).

    Gas enters through the outer edge where the exact solution has it flow
    in from beyond the grid.

    Parameters
    ----------
    exact : RunSolution
        The solution whose values the edge cells take.
    r : ndarray
        The cell centres (cm).
    """

    values_only = True
    outer_inflow = True

    def __init__(self, exact: RunSolution, r: Array) -> None:
        values = exact.edge_values(float(r[0]), float(r[-1]))
        # A similarity solution's values (`edge_values`) are also computed for many disks at once.
        self.similarity = values if isinstance(values, SimilarityEdgeValues) else None
        self.values = self.similarity.at if self.similarity is not None else values

    @classmethod
    def for_run(cls, exact: RunSolution, r: Array, nu: Array) -> "AnalyticEdges":
        """The exact solution's values in the run's edge cells."""
        return cls(exact, r)

    def set_viscosity(self, nu: Array) -> None:
        """The exact values do not depend on the grid's viscosity."""

    @classmethod
    def joint_rows(cls, conditions: Sequence[EdgeCondition]) -> JointRows:
        """Identity rows with every disk's exact values, computed for all disks at once
        where each disk's values are a similarity solution's (`edge_values`)."""
        values = [c.similarity for c in conditions]  # type: ignore[attr-defined]
        # Each disk's values must still be its similarity solution's (not replaced since).
        if any(v is None or c.values is not v.at for c, v in zip(conditions, values)):  # type: ignore[attr-defined]
            return super().joint_rows(conditions)
        at = joint_edge_values(values)
        k = len(conditions)

        def rows(t_new: float, states: Sequence[Array]) -> Array:
            out = np.zeros((k, 4))
            out[:, 1::2] = at(t_new)
            return out

        return rows

    def implicit_rows(self, t_new: float, sigma: Array) -> EdgeRows:
        """Identity rows with the exact values at t_new."""
        first, last = self.values(t_new)
        return 0.0, first, 0.0, last

    def explicit(self, sigma: Array, t_new: float) -> None:
        """The exact values at t_new in the edge cells."""
        sigma[0], sigma[-1] = self.values(t_new)


class OpenEdges(EdgeCondition):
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

    The outer edge lets gas out and never in (`outer_inflow` False). Where
    the disk reaches beyond the grid, the power law through the neighbours
    continues the inner disk's inflow profile (Sigma ∝ 1/r, nu Sigma
    constant, for nu ∝ r), and an edge cell held at it would feed the grid
    from a reservoir beyond it that nothing fills: the grid would gain mass
    that was never there. So the steps cap the edge cell at the value for
    which nothing crosses the last interface inward (`ImplicitStep`: the
    ratio that zeroes the flux of the solved rows; `ExplicitStep`: the
    inward flux across it set to 0). Gas that has left does not come back.

    Parameters
    ----------
    nu : ndarray
        The viscosity at t = 0 (cm^2 s^-1).
    r : ndarray
        The cell centres (cm).
    """

    values_only = False
    outer_inflow = False

    def __init__(self, nu: Array, r: Array) -> None:
        lnr = np.log(r)
        self.lever = float((lnr[-1] - lnr[-2]) / (lnr[-3] - lnr[-2]))
        self.set_viscosity(nu)

    @classmethod
    def for_run(cls, exact: RunSolution, r: Array, nu: Array) -> "OpenEdges":
        """Open edges on the run's grid and viscosity; the exact solution is not needed."""
        return cls(nu, r)

    def set_viscosity(self, nu: Array) -> None:
        """The inner row's ratio nu_1 / nu_0 for the viscosity nu (cm^2 s^-1)."""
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

    def implicit_rows(self, t_new: float, sigma: Array) -> EdgeRows:
        """Both rows are homogeneous: the edge values come out of the solve."""
        return self.inner_ratio, 0.0, self.outer_ratio(sigma), 0.0

    def explicit(self, sigma: Array, t_new: float) -> None:
        """Both edge cells from their neighbours in the new state, as the rows say."""
        sigma[0] = sigma[1] * self.inner_ratio
        sigma[-1] = sigma[-2] * self.outer_ratio(sigma)



# The edge conditions a run can choose, by the name Parameters.boundary takes.
EDGE_CONDITIONS: Dict[str, Type[EdgeCondition]] = {"analytic": AnalyticEdges, "open": OpenEdges}
