"""Many disks on one grid stepped as one block-diagonal system: the same runs, fewer calls.

A disk of a few hundred cells spends most of its implicit step on the cost
of calling routines, not on their arithmetic. Disks that share the grid,
the step length and the snapshot times can take their steps together: the
states of K disks lie end to end in one array of K * nr cells, the
module's routines run once per step on all of them, and one LAPACK
substitution (or one dgtsv) solves the K tri-diagonal systems at once,
the couplings between one disk's last cell and the next disk's first cell
set to zero. Each disk keeps its own parameters, its structure chain, its
terms (each called on that disk's cells) and its edge condition (each
disk's `EdgeCondition`, called per disk); what a step reports is computed
per disk with the operations of the one-disk step (`implicit.ImplicitStep`),
so every disk's snapshots, budget, dispersal time and rows equal its own
one-disk run bit for bit.

Why the joint solve gives each disk its own doubles (the documentation's
page on populations says the same for users):

- the routines are element-wise or read a cell's two neighbours
  (`jac_abc`), and give an element the same double wherever it stands in
  the array (`t_pass` included, by its design); the rows that read a
  neighbour across a junction are the disks' edge rows, which are set here
  to what the one-disk call gives them (zero transport);
- LAPACK's substitutions (dpttrs, dgtsv) are sweeps down and up the rows.
  Across a zero coupling each sweep computes x - 0 * y, which is x for
  finite values (its sign of zero too, the values being non-negative), and
  dgtsv's pivoting compares abs(d) >= abs(0) there, so it never swaps rows of two
  disks. A factorisation kept (the symmetric inner block of
  `tridiagonal.FactoredTridiagonal`) is taken from each disk's own one:
  identity rows at the edges, zero couplings, so dpttrs' sweeps over the
  whole array do each disk's arithmetic;
- a value that is not finite would cross a junction (0 * inf is NaN): a
  step that leaves one in the joint state is taken again, disk by disk,
  from the state before it, and a disk whose state is not finite leaves
  the joint system and goes on alone. Each disk takes on its own what a
  joint step does not cover: a last step before a snapshot that is shorter
  than the others, with the operator kept; a general, not symmetric,
  factorisation; an exception raised by one disk's term or edge; cells
  that a disk's losses empty (its own active-set solve after the joint
  one, on its operator kept; with an operator rebuilt every step the whole
  step, and from then on the disk steps alone).

`run_batch` runs prepared setups as `evolution.run` runs one; `evolve_batch`
prepares and runs parameters as `evolution.evolve` does, each disk's error
returned in place of its result.
"""

from __future__ import annotations

import math
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

import gas_f

from .evolution import RunRecord, Setup, dispersal_limits, prepare, rate_at_step_end, run, run_result, run_stopped
from .implicit import ImplicitStep
from .parameters import Parameters
from .physics import LossRates, Sources
from .result import Result
from .star import Luminosity
from .tridiagonal import SingularMatrixError, _lapack
from .units import const
from ._types import Array

# What a disk's run ends with: its Result, or the exception its one-disk run raises.
Outcome = Union[Result, Exception]
# Which disks of a system (indices, or a mask over them).
Disks = npt.NDArray[np.intp]
Mask = npt.NDArray[np.bool_]


class TakenAlone(Exception):
    """A joint step that each disk takes on its own instead."""


# The kinds of step a joint system takes (`step_kind`).
FACTORED, FIXED_ROWS, CHANGING = "factored", "fixed rows", "changing"

# The fewest disks that step together: a joint step costs some tens of NumPy
# calls on arrays of a few elements besides each disk's share, which fewer
# disks than this do not repay (benchmarks/results.md, "Batched step").
JOINT_MIN = 16
# The most cells of one joint system: its arrays (1 MiB each) and the setups
# of its disks (some tens of arrays of nr each) are held at once, and arrays
# that leave the core's caches slow every sweep. 2^17 cells join 655 disks of
# 200 cells and 131 of 1,000; disks of more than 2^17 / JOINT_MIN = 8,192
# cells step alone, where the arithmetic outweighs the calls a joint step saves.
JOINT_MAX_CELLS = 2 ** 17


def step_kind(stepper: ImplicitStep) -> Optional[str]:
    """How a disk's implicit step joins others: its operator factorised once (symmetric
    inner block), fixed but for the edge rows of its edges (open edges), or assembled
    anew every step (a changing luminosity or terms); None for a disk that steps alone."""
    if stepper.factored is not None:
        return FACTORED if stepper.factored.symmetric else None
    if stepper.fixed_operator is not None:
        return FIXED_ROWS
    return CHANGING if stepper.changing else None


class StateLayout:
    """One array of a system's states and the views of it that a step reads.

    Attributes
    ----------
    state : ndarray
        The K disks' states end to end (K * nr cells).
    cells : ndarray
        The same as (K, nr), a row per disk; `views` its rows.
    edge_cells, next_cells : ndarray
        Each disk's two edge cells and the two cells next to them, as (2, K)
        views: the per-edge arithmetic runs along the disks (NumPy loops
        over the last axis; a last axis of two would cost a loop per disk).
    class_views : list of list of ndarray
        The views of each group of disks whose edge conditions share a class.
    """

    def __init__(self, state: Array, k: int, nr: int, groups: Sequence[Sequence[int]]) -> None:
        self.state = state
        self.cells: Array = state.reshape(k, nr)
        self.views = list(self.cells)
        self.edge_cells = self.cells.T[::nr - 1]
        self.next_cells = self.cells.T[1:nr - 1:nr - 3]
        self.class_views = [[self.views[j] for j in js] for js in groups]


class JointReport:
    """What one step did for each disk of a system, as arrays over its disks (CGS units).

    Attributes
    ----------
    dt : float
        The step's length, s (the same for every disk).
    rates : ndarray
        Mass rates through the inner and the outer edge, g s^-1 (as `StepReport`'s
        accretion_rate and outflow_rate), one row (inner, outer) per disk.
    sink_masses : dict of str to ndarray
        Mass each term removed in the step, g; 0 for a disk without the term.
    failed : dict of int to Exception
        Disks (by position) whose step raised, with the exception; their
        other entries are not read.
    joint : bool
        True when the disks took the step as one system, False when each took its own.
    """

    def __init__(self, dt: float, rates: Array, sink_masses: Dict[str, Array],
                 failed: Dict[int, Exception], joint: bool) -> None:
        self.dt, self.rates = dt, rates
        self.sink_masses, self.failed, self.joint = sink_masses, failed, joint


class JointImplicitStep:
    """Implicit steppers of one grid and one step length, of one `step_kind`, advanced together.

    The steppers' states become views of one array of K * nr cells (each
    stepper's `sigma`), which every step solves in place. A step that the
    joint system does not cover, or that fails in it, is taken by each
    stepper's own `step` on its view (`alone`).

    Parameters
    ----------
    steppers : sequence of ImplicitStep
        At the same time t; their grids, step lengths and kinds equal.
    names : sequence of str
        The budget names the report carries, every stepper's among them.
    alone : bool
        Every step is each stepper's own (a disk that left a joint system).
    """

    def __init__(self, steppers: Sequence[ImplicitStep], names: Sequence[str], alone: bool = False) -> None:
        self.steppers = list(steppers)
        first = self.steppers[0]
        self.kind = None if alone else step_kind(first)
        self.names = tuple(names)
        self.t, self.dt = first.t, first.dt
        grid = first.grid
        k, nr = len(self.steppers), grid.nr
        self.k, self.nr = k, nr
        self.edges = [s.edges for s in self.steppers]
        # The disks' edge conditions by class, each class's rows computed for its disks at once.
        classes: Dict[type, List[int]] = {}
        for j, edges in enumerate(self.edges):
            classes.setdefault(type(edges), []).append(j)
        self.edge_classes = [(np.array(js), cls.joint_rows([self.edges[j] for j in js]))  # type: ignore[attr-defined]
                             for cls, js in classes.items()]
        members = list(classes.values())
        self.layout = StateLayout(np.concatenate([s.sigma for s in self.steppers]), k, nr, members)
        self.use(self.layout)
        # The sub- and super-diagonal entries that couple a disk's last cell to the next disk's first.
        self.junctions = np.arange(1, k) * nr - 1
        self.values_only = np.array([s.values_only for s in self.steppers])
        opened = np.flatnonzero(~self.values_only)
        # The disks whose edge rows are set every step (a slice when they are all).
        self.open: Any = None if opened.size == 0 else slice(None) if opened.size == k else opened
        self.with_sources = [j for j, s in enumerate(self.steppers) if s.has_sources]
        self.with_losses = np.array([j for j, s in enumerate(self.steppers) if s.has_losses], dtype=np.intp)
        self.with_losses_steppers = [self.steppers[j] for j in self.with_losses.tolist()]
        # The outer edges that let no gas in, and the edge ratio at which none would cross.
        self.no_inflow = np.array([not s.edges.outer_inflow for s in self.steppers])
        self.no_inflow_ratio = np.array([s.no_inflow_ratio for s in self.steppers])
        self.with_budget = [j for j, s in enumerate(self.steppers) if s.has_budget_terms]
        # A step with the operator kept solves into the spare layout and swaps: the state
        # before it stays as it was, for a step taken again. Other steps solve in place,
        # and so do terms that write their sources or losses into the state first: they
        # keep a copy of it (`saved`).
        self.spare = StateLayout(np.empty(k * nr), k, nr, members) if self.kind == FACTORED else None
        self.writes_state = self.spare is None or bool(self.with_sources or self.with_losses.size)
        self.saved = np.empty(k * nr if self.writes_state else 0)
        twopi = const("twopi")
        self.twopi = twopi
        self.areas = first.areas
        ri = grid.ri
        ri_0, ri_1, ri_n1, ri_n = ri.item(0), ri.item(1), ri.item(-2), ri.item(-1)
        # The factors of the inner and the outer edge's flux and rate, a column each (`edge_rates`).
        self.flux_signs, self.flux_radii = _column(1.0, -1.0), _column(first.ri_2, first.ri_nr)
        self.change_areas = _column(ri_1 * ri_1 - ri_0 * ri_0, -(ri_n * ri_n - ri_n1 * ri_n1))
        self.interface_radii, self.edge_radii = _column(ri_1, ri_n1), _column(ri_0, ri_n)
        self.to_rates = _column(-(twopi * ri_0), twopi * ri_n)
        # The transport through interfaces 2 and nr from the edge cells and from their neighbours (2, k).
        self.edge_coefficients = np.array([[s.a_in for s in self.steppers], [s.c_out for s in self.steppers]])
        self.next_coefficients = np.array([[s.b_in for s in self.steppers], [s.b_out for s in self.steppers]])
        lapack = _lapack()
        self._dgtsv, self._dpttrs = lapack.dgtsv, lapack.dpttrs
        if self.kind == FACTORED:
            self._join_factors()
        elif self.kind in (FIXED_ROWS, CHANGING):
            # The three diagonals dgtsv consumes, each in a buffer of k * nr entries so
            # that a disk's rows are a row of its reshaped view (sub and sup use k * nr - 1).
            n = k * nr
            self.buffers_full = (np.empty(n), np.empty(n), np.empty(n))
            diag, sub, sup = self.buffers_full
            self.buffers = (sub[:-1], diag, sup[:-1])
            if self.kind == FIXED_ROWS:
                self.fixed = self._joined([s.fixed_operator for s in self.steppers])  # type: ignore[misc]
            else:
                self._join_chain(grid)

    # ------------------------------------------------------------ set-up

    def _joined(self, diagonals: Sequence[Tuple[Array, Array, Array]]) -> Tuple[Array, Array, Array]:
        """One tri-diagonal matrix of each disk's (sub, diag, sup), the junction couplings zero."""
        zero = np.zeros(1)
        sub = np.concatenate([part for d in diagonals for part in (d[0], zero)][:-1])
        sup = np.concatenate([part for d in diagonals for part in (d[2], zero)][:-1])
        return sub, np.concatenate([d[1] for d in diagonals]), sup

    def _join_factors(self) -> None:
        """Each disk's L D L^T factors of its row-scaled inner block, with identity
        rows at its edges and zero couplings to them: the factors dpttrf gives the
        whole array, taken from the disks' own."""
        one, zero = np.ones(1), np.zeros(1)
        factors: List[Any] = [s.factored for s in self.steppers]
        self.weights = np.concatenate([p for f in factors for p in (one, f._weights, one)])
        self.d = np.concatenate([p for f in factors for p in (one, f._d, one)])
        self.e = np.concatenate([p for f in factors for p in (zero, f._e, zero, zero)][:-1])
        self.couplings = np.array([[f._coupling_first for f in factors], [f._coupling_last for f in factors]])
        # The weights of the rows next to the edges, (2, k) as the cells they scale.
        self.next_weights = np.ascontiguousarray(self.weights.reshape(self.k, self.nr).T[1:self.nr - 1:self.nr - 3])

    def _join_chain(self, grid) -> None:
        """The per-cell arrays of the structure chain and of jac_abc for all disks, and
        the disks grouped by their star (t_pass takes one luminosity)."""
        k = self.k
        steppers = self.steppers
        self.area, self.r = np.tile(grid.area, k), np.tile(grid.r, k)
        self.ri_joint = np.concatenate([np.tile(grid.ri[:-1], k), grid.ri[-1:]])
        self.mu = np.concatenate([s.disk.mu for s in steppers])
        self.alpha = np.concatenate([s.disk.alpha for s in steppers])
        self.omegak = np.concatenate([s.disk.omegak for s in steppers])
        self.v_other = np.concatenate([s.v_other for s in steppers])
        self.sinks = np.zeros(k * self.nr)
        self.temp = np.empty((k, self.nr))
        self.nu = np.concatenate([s.nu for s in steppers])
        self.rebuild = any(s.rebuild for s in steppers)
        self.terms_change = [j for j, s in enumerate(steppers) if s.terms_change]
        self.with_sinks = [j for j, s in enumerate(steppers) if s.sinks is not None]
        for j in self.with_sinks:
            self.sinks.reshape(k, self.nr)[j] = steppers[j].sinks.total  # type: ignore[union-attr]
        stars: Dict[Luminosity, List[int]] = {}
        for j, s in enumerate(steppers):
            stars.setdefault(s.luminosity, []).append(j)
        self.stars = [(lum, np.array(js)) for lum, js in stars.items()]
        self.grid_r = grid.r

    # ------------------------------------------------------------- steps

    def step(self, t_stop: float) -> JointReport:
        """Every disk's step towards t_stop, as each one's own step would take it."""
        t, dt = self.t, self.dt
        remaining = t_stop - t
        if remaining > 1.000001 * dt:
            t_new = t + dt
        else:
            if remaining != dt and self.kind != CHANGING:
                # A shorter last step with an operator kept: each disk assembles its own.
                return self.alone(t_stop)
            dt, t_new = remaining, t_stop
        if self.kind is None:
            return self.alone(t_stop)
        # What a step taken again must start from: the state (kept in place by a step
        # that solves into the spare layout, unless terms write into it), and the cells
        # each disk's losses held at 0 (its own active-set solve in the joint step moves them on).
        before = self.layout
        copied = self.writes_state
        if copied:
            np.copyto(self.saved, self.state)
        held = [(s, s.held) for s in self.with_losses_steppers]
        try:
            report = self.joint(t_new, dt)
        except Exception:
            # One disk's term, edge or singular system: each disk takes the step alone.
            return self.again_alone(t_stop, held, before, copied)
        # The state's sum is finite only when every cell is (or it overflows, which
        # costs a step alone): a value that is not finite may have crossed a junction.
        if not math.isfinite(float(np.add.reduce(self.state))):
            return self.again_alone(t_stop, held, before, copied)
        self.t = t_new
        return report

    def again_alone(self, t_stop: float, held: List[Tuple[ImplicitStep, Optional[Mask]]], before: "StateLayout",
                    copied: bool) -> JointReport:
        """The step taken again by each disk alone, from the state before the joint one."""
        if self.layout is not before:
            self.spare = self.layout
            self.use(before)
        if copied:
            np.copyto(self.state, self.saved)
        for s, cells in held:
            s.held = cells
        return self.alone(t_stop)

    def use(self, layout: "StateLayout") -> None:
        """Make `layout` the system's state: every stepper's `sigma` its view in it."""
        self.layout = layout
        self.state, self.cells, self.views = layout.state, layout.cells, layout.views
        self.edge_cells, self.next_cells = layout.edge_cells, layout.next_cells
        for s, view in zip(self.steppers, layout.views):
            s.sigma = view

    def joint(self, t_new: float, dt: float) -> JointReport:
        """The step of all disks as one system, to t_new, in the order of each disk's own
        step. Cells that a disk's losses would empty are solved by that disk
        (`ImplicitStep.solve_emptied_cells`, on its operator kept), after the joint solve;
        with an operator rebuilt every step, TakenAlone is raised instead."""
        state, edge_cells, steppers, views = self.state, self.edge_cells, self.steppers, self.views
        old = edge_cells.copy()
        kind = self.kind
        # The losses at the new time, from the state the step starts from.
        losses: Dict[int, LossRates] = {}
        for j in self.with_losses.tolist():
            s = steppers[j]
            if s.held is not None and kind == CHANGING:
                raise TakenAlone("cells held at 0")
            loss = s.steady_loss if s.steady_loss is not None else s.terms.loss_rates(t_new, views[j])
            if loss is not None:
                losses[j] = loss
        if kind == CHANGING:
            self.set_operator(t_new)
        rows = self.edge_rows(t_new).T
        # (value_in, value_out) and (ratio_in, ratio_out) of the disks, a row each.
        values, ratios = rows[1::2], rows[0::2]
        if kind != FACTORED:
            # An outer edge that lets no gas in is capped where it would (`ImplicitStep.step`).
            capped = (ratios[1] > self.no_inflow_ratio) & self.no_inflow
            ratios[1, capped] = self.no_inflow_ratio[capped]
        sources: Dict[int, Optional[Sources]] = {}
        for j in self.with_sources:
            sources[j] = steppers[j].add_sources(t_new, views[j], dt)
        bases = {j: ImplicitStep.take_losses(views[j], loss, dt) for j, loss in losses.items()}
        if kind == FACTORED:
            # The right-hand side in the spare layout: the known edge values moved to the
            # rows next to them, then the rows scaled (each disk's own solve, in its order;
            # the edge rows' weight is 1).
            spare: StateLayout = self.spare  # type: ignore[assignment]
            rhs = spare.state
            np.multiply(state, self.weights, out=rhs)
            np.multiply(self.next_cells - self.couplings * values, self.next_weights, out=spare.next_cells)
            spare.edge_cells[...] = values
            x, info = self._dpttrs(self.d, self.e, rhs, 1)
            if info:
                raise SingularMatrixError(f"dpttrs: illegal argument {-info}")
            # The solved state is the system's; the one before it is the spare.
            self.spare = self.layout
            self.use(spare)
            state, edge_cells = self.state, self.edge_cells
            new = values.copy()
        else:
            edge_cells[...] = values
            if kind == FIXED_ROWS:
                for buffer, fixed in zip(self.buffers, self.fixed):
                    np.copyto(buffer, fixed)
            else:
                self.assemble(dt)
            sub, diag, sup = self.buffers
            opened = self.open
            if opened is not None:
                # The edge rows of the edges that are not given values.
                diag2, sub2, sup2 = (b.reshape(self.k, self.nr) for b in self.buffers_full)
                diag2[opened, 0] = 1.0
                sup2[opened, 0] = -ratios[0, opened]
                sub2[opened, -2] = -ratios[1, opened]
                diag2[opened, -1] = 1.0
            _, _, _, x, info = self._dgtsv(sub, diag, sup, state, 1, 1, 1, 1)
            if info:
                raise SingularMatrixError(f"dgtsv: the tri-diagonal matrix is singular (zero pivot {info})")
            new = edge_cells.copy()
            given = self.values_only
            new[:, given] = values[:, given]
        if x is not state:
            state[...] = x
        # The solve reproduces given edge values only to rounding.
        edge_cells[...] = new
        taken = self.emptied_cells(losses, bases, dt, ratios, values, new) if losses else None
        return JointReport(dt, self.edge_rates(dt, old, new), self.term_masses(dt, sources, taken), {}, True)

    def edge_rows(self, t_new: float) -> Array:
        """Every disk's implicit edge rows at t_new, (ratio_in, value_in, ratio_out, value_out) per row."""
        if len(self.edge_classes) == 1:
            return self.edge_classes[0][1](t_new, self.views)
        rows = np.empty((self.k, 4))
        for (disks, rows_of), views in zip(self.edge_classes, self.layout.class_views):
            rows[disks] = rows_of(t_new, views)
        return rows

    def emptied_cells(self, losses: Dict[int, LossRates], bases: Dict[int, Array], dt: float, ratios: Array,
                      values: Array, new: Array) -> Dict[int, List[Tuple[str, float]]]:
        """The losses each disk took in the step (g s^-1 per term): the full ones where no
        cell empties, else those its own active-set solve gives, which also sets its
        state and its edge cells in `new`."""
        taken = {}
        lowest = self.cells[self.with_losses, 1:-1].min(axis=1)
        for n, j in enumerate(self.with_losses.tolist()):
            loss, s = losses[j], self.steppers[j]
            held = s.held
            if held is None and lowest[n] < 0.0:
                held = s.interior & (self.views[j] < 0.0)
            if held is None:
                taken[j] = loss.removal_rates(loss.total)
                continue
            if self.kind == CHANGING:
                # Its operator is the joint one: the disk's own step rebuilds it.
                raise TakenAlone("a loss empties a cell")
            rates = s.solve_emptied_cells(bases[j], loss.total, dt, float(ratios[0, j]), float(ratios[1, j]),
                                          float(values[0, j]), float(values[1, j]), held)
            taken[j] = loss.removal_rates(rates)
            new[:, j] = self.edge_cells[:, j]
        return taken

    def set_operator(self, t_new: float) -> None:
        """What changes from step to step, at t_new: the terms that are not steady (from
        each disk's state), the structure chain of each star, J and the edge-flux coefficients."""
        k, nr, steppers, views = self.k, self.nr, self.steppers, self.views
        if self.terms_change:
            v_other, sinks = self.v_other.reshape(k, nr), self.sinks.reshape(k, nr)
            for j in self.terms_change:
                s = steppers[j]
                s.set_terms(t_new, views[j])
                v_other[j] = s.v_other
                if s.sinks is not None:
                    sinks[j] = s.sinks.total
        if self.rebuild:
            for luminosity, disks in self.stars:
                self.temp[disks] = gas_f.t_pass(luminosity(t_new), self.grid_r)
            cs = gas_f.cs_isothermal(self.mu, self.temp.reshape(-1))
            self.nu = gas_f.viscosity(self.alpha, cs, gas_f.hp(cs, self.omegak))
        nu = self.nu
        ja, jb, jc = gas_f.jac_abc(self.area, nu, self.r, self.ri_joint, self.v_other)
        # The edge rows carry no transport, as in each disk's own jac_abc (which reads
        # no neighbour there; the joint call reads the next disk's cells).
        ja2, jb2, jc2 = ja.reshape(k, nr), jb.reshape(k, nr), jc.reshape(k, nr)
        for rows in (ja2, jb2, jc2):
            rows[:, ::nr - 1] = 0.0
        self.ja, self.jc = ja, jc
        self.jb = jb if not self.with_sinks else jb - self.sinks
        # As each disk's set_viscosity takes them from the rows of J (not J - K).
        area_2, area_3, area_nr2, area_nr1 = self.areas
        edge, nxt = self.edge_coefficients, self.next_coefficients
        np.multiply(ja2[:, 1], area_2, out=edge[0])
        np.multiply(jc2[:, -2], area_nr1, out=edge[1])
        nxt[0] = area_2 * jb2[:, 1] + area_3 * ja2[:, 2]
        nxt[1] = area_nr2 * jc2[:, -3] + area_nr1 * jb2[:, -2]
        # As ImplicitStep.set_viscosity: -b_out / c_out, or inf where c_out is not positive.
        b_out, c_out = nxt[1], edge[1]
        with np.errstate(divide="ignore", invalid="ignore"):
            self.no_inflow_ratio = np.where(c_out > 0.0, -b_out / c_out, math.inf)
        nu_views = nu.reshape(k, nr)
        for edges, nu_disk in zip(self.edges, nu_views):
            edges.set_viscosity(nu_disk)

    def assemble(self, dt: float) -> None:
        """The diagonals of I - dt (J - K) for all disks into the buffers, as
        `TridiagonalSolver.assemble` gives each disk's, the junction couplings zero."""
        minus_dt = -dt
        sub, diag, sup = self.buffers
        np.multiply(self.ja[1:], minus_dt, out=sub)
        np.multiply(self.jb, minus_dt, out=diag)
        np.add(diag, 1.0, out=diag)
        np.multiply(self.jc[:-1], minus_dt, out=sup)
        sub[self.junctions] = 0.0
        sup[self.junctions] = 0.0

    def edge_rates(self, dt: float, old: Array, new: Array) -> Array:
        """The rates through the inner and the outer edge (g s^-1; a (k, 2) array) of every
        disk from its edge cells before (old) and after (new) the step ((2, k) arrays): the fluxes through
        interfaces 2 and nr of its step's transport, and implicit_boundaries' arithmetic
        on them, operation by operation, both edges in one array (a - b written a + (-b)
        and -(a) / b as (a * -1) / b, which are the same doubles)."""
        flux = (self.edge_coefficients * new + self.next_coefficients * self.next_cells) * self.flux_signs
        flux = flux / self.twopi / self.flux_radii
        rate = (new - old) / (dt + 1e-100)
        edge = (self.change_areas * (rate * 0.5) + self.interface_radii * flux) / self.edge_radii
        return np.ascontiguousarray((edge * self.to_rates).T)

    def term_masses(self, dt: float, sources: Dict[int, Optional[Sources]],
                    losses: Optional[Dict[int, List[Tuple[str, float]]]]) -> Dict[str, Array]:
        """The mass each term removed in the step, per disk, as each disk's report has it."""
        masses = {name: np.zeros(self.k) for name in self.names}
        for j in self.with_budget:
            s = self.steppers[j]
            s.report_terms(dt, s.sinks, self.views[j], sources.get(j), losses.get(j) if losses else None)
            for name, mass in s.report.sink_masses.items():
                masses[name][j] = mass
        return masses

    def alone(self, t_stop: float) -> JointReport:
        """Each disk's own step on its view of the state; a disk whose step raises is
        reported with the exception (its state is not read again)."""
        k = self.k
        rates = np.zeros((k, 2))
        masses = {name: np.zeros(k) for name in self.names}
        failed: Dict[int, Exception] = {}
        dt = 0.0
        for j, s in enumerate(self.steppers):
            s.t = self.t
            try:
                report = s.step(t_stop)
            except MemoryError:
                raise
            except Exception as exc:
                failed[j] = exc
                continue
            dt = report.dt
            rates[j] = report.accretion_rate, report.outflow_rate
            for name, mass in report.sink_masses.items():
                masses[name][j] = mass
        if len(failed) == k:
            t_new = self.t
        else:
            t_new = next(s.t for j, s in enumerate(self.steppers) if j not in failed)
        self.t = t_new
        return JointReport(dt, rates, masses, failed, False)

    def finite(self) -> Mask:
        """Whether each disk's state is finite."""
        return np.logical_and.reduce(np.isfinite(self.cells), axis=1)

    def joinable(self) -> Mask:
        """Whether each disk can take joint steps: its state finite, and with an operator
        rebuilt every step, no cell held at 0 by its losses."""
        if self.kind != CHANGING:
            return self.finite()
        return self.finite() & np.array([s.held is None for s in self.steppers])


def _column(inner: float, outer: float) -> Array:
    """A factor of the inner and of the outer edge, as a column that multiplies (2, k) arrays."""
    return np.array([[inner], [outer]])


# --------------------------------------------------------------------- runs

def joint_key(setup: Setup) -> Optional[tuple]:
    """What disks must share to step together (grid, step length, snapshot times and
    the kind of step); None for a disk that runs alone."""
    stepper = setup.stepper
    if type(stepper) is not ImplicitStep:
        return None
    kind = step_kind(stepper)
    if kind is None:
        return None
    grid = setup.grid
    return (kind, grid.ri.tobytes(), grid.r.tobytes(), grid.area.tobytes(), stepper.dt, setup.times.tobytes())


def budget_order(setups: Sequence[Setup]) -> Optional[Tuple[str, ...]]:
    """The budget names of all the setups in one order that keeps each setup's own
    (the budget adds the terms' masses in that order); None if there is none."""
    names: List[str] = []
    for setup in setups:
        at = -1
        for name in setup.model.terms.budget_names:
            if name in names:
                if names.index(name) < at:
                    return None
                at = names.index(name)
            else:
                at += 1
                names.insert(at, name)
    return tuple(names)


def run_alone(setup: Setup) -> Outcome:
    """`evolution.run` of one setup, its exception returned (MemoryError raised)."""
    try:
        return run(setup)
    except MemoryError:
        raise
    except Exception as exc:
        return exc


def run_batch(setups: Sequence[Setup]) -> List[Outcome]:
    """Run prepared setups, those that can step together as one system, and return
    each one's Result or the exception its own `evolution.run` raises, in order.

    Setups of the implicit integrator with the same grid, step length,
    snapshot times and kind of step (`step_kind`) step together, in systems
    of at most JOINT_MAX_CELLS cells; the others, and groups of fewer than
    JOINT_MIN, run alone. The results equal those of `run` for
    each setup bit for bit (but for `Result.wall`, the group's wall time).
    """
    outcomes: List[Optional[Outcome]] = [None] * len(setups)
    groups: Dict[tuple, List[int]] = {}
    for i, setup in enumerate(setups):
        key = joint_key(setup)
        if key is None or setup.stepper.t != 0.0:
            outcomes[i] = run_alone(setup)
        else:
            groups.setdefault(key, []).append(i)
    for group in groups.values():
        nr = setups[group[0]].grid.nr
        parts = -(-len(group) * nr // JOINT_MAX_CELLS)
        size = -(-len(group) // parts)
        for members in (group[n:n + size] for n in range(0, len(group), size)):
            chosen = [setups[i] for i in members]
            names = budget_order(chosen)
            if len(members) < JOINT_MIN or names is None:
                for i in members:
                    outcomes[i] = run_alone(setups[i])
                continue
            for i, outcome in zip(members, JointRun(chosen, names).run()):
                outcomes[i] = outcome
    return outcomes  # type: ignore[return-value]


class Ledger:
    """The budgets of a system's disks, one entry per disk in the system's order.

    Attributes
    ----------
    disks : ndarray
        The disks (indices into the run's setups).
    mass : ndarray
        Mass through the inner (inward) and the outer edge (outward) so far, g; a row per disk.
    removed : dict of str to ndarray
        Mass each term removed so far, g (0 for a disk without the term).
    last_removal : dict of str to ndarray
        The rate at which each term removed mass over the last step, g s^-1.
    rate_inner : ndarray
        The rate through the inner edge over the last step, g s^-1.
    rate_before : ndarray
        The same over the step before it (NaN before the second step), g s^-1.
    dt, dt_before : float
        The lengths of the last step and of the one before it, s (NaN before they are taken).
    rate_limit, mass_limit, max_steps : ndarray
        Each disk's dispersal criteria (`evolution.dispersal_limits`) and step limit.
    """

    def __init__(self, disks: Disks, mass: Array, removed: Dict[str, Array], last_removal: Dict[str, Array],
                 rate_inner: Array, rate_limit: Array, mass_limit: Array, max_steps: Disks,
                 rate_before: Array, dt: float = math.nan, dt_before: float = math.nan) -> None:
        self.disks, self.mass, self.removed, self.rate_inner = disks, mass, removed, rate_inner
        self.rate_before, self.dt, self.dt_before = rate_before, dt, dt_before
        self.last_removal = last_removal
        self.rate_limit, self.mass_limit, self.max_steps = rate_limit, mass_limit, max_steps
        # The fewest steps any of the disks may take: the loop compares one number per step.
        self.fewest_steps = int(max_steps.min()) if max_steps.size else 0

    def taken(self, members: Any) -> "Ledger":
        """The ledger of the `members` (a mask or indices) alone."""
        return Ledger(self.disks[members], self.mass[members],
                      {name: masses[members] for name, masses in self.removed.items()},
                      {name: rates[members] for name, rates in self.last_removal.items()},
                      self.rate_inner[members], self.rate_limit[members], self.mass_limit[members],
                      self.max_steps[members], self.rate_before[members], self.dt, self.dt_before)


class JointRun:
    """The loop of `evolution.run` for setups that step together: each disk's budget
    kept as its own run keeps it, operation by operation, on arrays over the disks."""

    def __init__(self, setups: Sequence[Setup], names: Tuple[str, ...]) -> None:
        self.setups = list(setups)
        self.names = names
        k = len(self.setups)
        self.times = self.setups[0].times
        limits = np.array([dispersal_limits(s.parameters, s.grid, s.stepper.sigma) for s in self.setups])
        self.records = [RunRecord([s.stepper.sigma.copy()], [0.0], [0.0], [0.0], [math.nan], [math.nan],
                                  {name: [0.0] for name in s.model.terms.budget_names},
                                  {name: [math.nan] for name in s.model.terms.budget_names}) for s in self.setups]
        self.outcomes: List[Optional[Outcome]] = [None] * k
        self.dispersal_time = np.full(k, math.nan)
        self.steps_taken: Dict[int, int] = {}       # of the disks that dispersed
        ledger = Ledger(np.arange(k), np.zeros((k, 2)), {name: np.zeros(k) for name in names},
                        {name: np.full(k, math.nan) for name in names},
                        np.full(k, math.nan), limits[:, 0].copy(), limits[:, 1].copy(),
                        np.array([s.parameters.max_steps for s in self.setups]), np.full(k, math.nan))
        # The systems that step, the joint one and disks that left it to step alone, each with its ledger.
        self.systems: List[Tuple[JointImplicitStep, Ledger]] = [
            (JointImplicitStep([s.stepper for s in self.setups], names), ledger)]  # type: ignore[misc]

    def run(self) -> List[Outcome]:
        """Every disk's Result or the exception its own run raises."""
        start = time.perf_counter()
        steps, t = 0, 0.0
        for t_snap in self.times[1:].tolist():
            while t < t_snap and self.systems:
                # Checked before a step, as the one-disk loop does.
                ending: Dict[int, Optional[Exception]] = {}
                for _, ledger in self.systems:
                    if ledger.fewest_steps <= steps:
                        for i in ledger.disks[ledger.max_steps <= steps].tolist():
                            ending[i] = run_stopped(t, steps, "step limit reached")
                if ending:
                    self.regroup(ending, [])
                    if not self.systems:
                        break
                reports = [(system, ledger, system.step(t_snap)) for system, ledger in self.systems]
                steps += 1
                t_before, t = t, max(system.t for system, _, _ in reports)
                taken_alone = []
                for system, ledger, report in reports:
                    self.account(system, ledger, report, t_before, t, steps, ending)
                    if not report.joint and system.k > 1:
                        taken_alone.append(system)
                if ending or taken_alone:
                    self.regroup(ending, taken_alone)
            # The snapshot of every disk still running.
            ending = {}
            for system, ledger in self.systems:
                finite = system.finite()
                for j, i in enumerate(ledger.disks.tolist()):
                    if finite[j]:
                        self.snapshot(ledger, j, system.views[j])
                    else:
                        ending[i] = run_stopped(t, steps, "surface density not finite")
            if ending:
                self.regroup(ending, [])
        wall = time.perf_counter() - start
        for i, setup in enumerate(self.setups):
            if self.outcomes[i] is None:
                self.outcomes[i] = run_result(setup, self.records[i], self.steps_taken.get(i, steps), wall,
                                              float(self.dispersal_time[i]))
        return self.outcomes  # type: ignore[return-value]

    def account(self, system: JointImplicitStep, ledger: Ledger, report: JointReport, t_before: float,
                t: float, steps: int, ending: Dict[int, Optional[Exception]]) -> None:
        """The budget of one system's step; the disks it ends (failed, not finite,
        dispersed) go into `ending`, with their error or None."""
        disks = ledger.disks
        for j, exc in report.failed.items():
            # As the one-disk loop: a singular system stops the run at the time before the step.
            ending[int(disks[j])] = (run_stopped(t_before, steps - 1, str(exc))
                                     if isinstance(exc, SingularMatrixError) else exc)
        if len(report.failed) == system.k:
            return
        mass = ledger.mass
        mass += report.rates * report.dt
        # The last two steps' rates and lengths, for the rate at a snapshot (`rate_at_step_end`).
        ledger.rate_before, ledger.dt_before, ledger.dt = ledger.rate_inner, ledger.dt, report.dt
        ledger.rate_inner = rate_inner = report.rates[:, 0]
        # The implicit step adds no floor: mass inner + outer - 0 is mass inner + outer.
        total = mass[:, 0] + mass[:, 1]
        gone = total
        for name in self.names:
            removed, mass = ledger.removed[name], report.sink_masses[name]
            removed += mass
            # The term's rate over the last step, as the one-disk loop keeps it.
            ledger.last_removal[name] = mass / report.dt
            gone = gone + removed
        finite = np.isfinite(total)
        dispersed = (rate_inner < ledger.rate_limit) | (gone > ledger.mass_limit)
        ended = dispersed | ~finite
        if not np.count_nonzero(ended):
            return
        for j in np.flatnonzero(ended).tolist():
            i = int(disks[j])
            if j in report.failed:
                continue
            if not finite[j] or not np.all(np.isfinite(system.views[j])):
                ending[i] = run_stopped(t, steps, "surface density not finite")
                continue
            self.dispersal_time[i] = t
            self.steps_taken[i] = steps
            self.snapshot(ledger, j, system.views[j])
            ending[i] = None

    def snapshot(self, ledger: Ledger, j: int, sigma: Array) -> None:
        """The state and budget of the ledger's disk j at a snapshot (or at its dispersal)."""
        record = self.records[int(ledger.disks[j])]
        record.snaps.append(sigma.copy())
        record.accreted.append(float(ledger.mass[j, 0]))
        record.outflow.append(float(ledger.mass[j, 1]))
        record.floored.append(0.0)
        record.rates.append(float(ledger.rate_inner[j]))
        record.rates_now.append(rate_at_step_end(float(ledger.rate_inner[j]), ledger.dt,
                                                 float(ledger.rate_before[j]), ledger.dt_before))
        for name, series in record.removed.items():
            series.append(float(ledger.removed[name][j]))
            record.removal_rates[name].append(float(ledger.last_removal[name][j]))

    def regroup(self, ending: Dict[int, Optional[Exception]], taken_alone: List[JointImplicitStep]) -> None:
        """The disks in `ending` leave their systems (an error is their outcome); of the
        systems in `taken_alone`, the disks that cannot take joint steps (`joinable`) go on
        alone, so that their values cannot reach the others. Each system that changes is made anew."""
        for i, exc in ending.items():
            self.outcomes[i] = exc
        systems = []
        for system, ledger in self.systems:
            keep = np.array([i not in ending for i in ledger.disks.tolist()])
            joinable = system.joinable() if system in taken_alone else np.ones(system.k, dtype=bool)
            if keep.all() and joinable.all():
                systems.append((system, ledger))
                continue
            joint = keep & joinable
            if joint.any():
                systems.append((self.rejoined(system, joint), ledger.taken(joint)))
            for j in np.flatnonzero(keep & ~joinable).tolist():
                systems.append((self.rejoined(system, np.arange(system.k) == j), ledger.taken(slice(j, j + 1))))
        self.systems = systems

    def rejoined(self, system: JointImplicitStep, members: Mask) -> JointImplicitStep:
        """A system of the `members` (a mask) of `system`, at its time; one disk steps alone."""
        steppers = [s for s, member in zip(system.steppers, members.tolist()) if member]
        for s in steppers:
            s.t = system.t
        return JointImplicitStep(steppers, self.names, alone=len(steppers) == 1)


def evolve_batch(parameters: Sequence[Parameters]) -> List[Outcome]:
    """`evolution.evolve` of many disks, those that can step together as one system (`run_batch`):
    each disk's Result, or the exception its own `evolve` raises (MemoryError is raised).

    Parameters
    ----------
    parameters : sequence of Parameters

    Returns
    -------
    list of Result or Exception
        In the order of `parameters`, each equal bit for bit to what
        `evolve` gives or raises for it (but for `Result.wall`).
    """
    outcomes: List[Optional[Outcome]] = [None] * len(parameters)
    setups: List[Setup] = []
    prepared: List[int] = []
    for i, p in enumerate(parameters):
        try:
            setup = prepare(p)
        except MemoryError:
            raise
        except Exception as exc:
            outcomes[i] = exc
            continue
        if p.integrator != "implicit" or p.nr * JOINT_MIN > JOINT_MAX_CELLS:
            # It steps alone whatever the others are: run now, not held with them.
            outcomes[i] = run_alone(setup)
            continue
        setups.append(setup)
        prepared.append(i)
    for i, outcome in zip(prepared, run_batch(setups)):
        outcomes[i] = outcome
    return outcomes  # type: ignore[return-value]
