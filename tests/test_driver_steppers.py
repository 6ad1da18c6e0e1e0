"""The step contract of every registered integrator and edge condition, and terms carried through both integrators.

The test-only terms here (a constant linear sink, a constant inward drift, a
capped loss) have known answers: a sink k Sigma with k constant multiplies the
viscous disk's exact solution by exp(-k t), and every term's mass enters a
budget that must close to rounding.
"""

import dataclasses
import math

import numpy as np
import pytest

import gas_f
import disk_evolution.implicit
from disk_evolution import Parameters, evolve
from disk_evolution.boundaries import EDGE_CONDITIONS
from disk_evolution.evolution import prepare, run
from disk_evolution.integrators import STEPPERS
from disk_evolution.photoevaporation import EUVDiffuseProfile, gravitational_radius, limited_rates
from disk_evolution.physics import Term, Terms
from disk_evolution.steppers import DiskModel

pytest.importorskip("scipy")

SMALL = dict(nr=40, t_end=2.5e6, snapshots=2, steps=200)
YEAR = float(gas_f.constants.year)
# The sink's e-folding time is twice the run, so it removes about a third of the gas.
K = 0.5 / (SMALL["t_end"] * YEAR)
# Relative tolerances on the L1 error against the exact solution, as in
# test_driver_evolution.py; a registered integrator without one fails here.
TOLERANCE = {"implicit": 1.5e-2, "explicit": 8e-2}
COMBINATIONS = [(i, b) for i in STEPPERS for b in EDGE_CONDITIONS]


class ConstantSink(Term):
    """k Sigma with one k everywhere (s^-1)."""

    name = "sink"

    def __init__(self, k, steady=True):
        self.k, self.steady = k, steady

    def sink_rate(self, t, sigma):
        return np.full(sigma.size, self.k)


class InwardDrift(Term):
    """A constant inward velocity (cm s^-1), about the viscous one at r1 for the default disk."""

    name = "drift"

    def __init__(self, speed=3.0):
        self.speed = speed

    def velocity(self, t, sigma):
        return np.full(sigma.size, -self.speed)


class CappedLoss(Term):
    """The diffuse-field photoevaporation profile within 100 au, normalised to mdot (g s^-1),
    capped at what a cell holds over the step, as an explicit source. (Beyond 100 au the
    exact disk holds so little that the cap would act: the cells there are left out.)"""

    name = "loss"

    def __init__(self, grid, mdot):
        rates = EUVDiffuseProfile(gravitational_radius(float(gas_f.constants.m_sun))).surface_rates(
            grid, mdot, include_edge_cells=False)
        rates[grid.r > 100.0 * float(gas_f.constants.au)] = 0.0
        self.rates = rates * (mdot / np.sum(grid.area * rates))

    def source(self, t, sigma, dt):
        return -limited_rates(self.rates, sigma, dt)


class DecayingDisk:
    """The exact solution of the viscous disk with the sink k Sigma: the plain one times exp(-k t)."""

    def __init__(self, plain, k):
        self.plain, self.k = plain, k
        self.t_s, self.clock = plain.t_s, plain.clock

    def sigma(self, r, t):
        return self.plain.sigma(r, t) * math.exp(-self.k * t)

    def edge_values(self, r_first, r_last):
        values = self.plain.edge_values(r_first, r_last)

        def decayed(t):
            first, last = values(t)
            decay = math.exp(-self.k * t)
            return first * decay, last * decay
        return decayed


def sink_setup(params, k, steady=True):
    """A run with the sink k Sigma whose exact solution (and analytic edges) decay as exp(-k t),
    assembled from the registries as `prepare` does."""
    base = prepare(params)
    exact = DecayingDisk(base.exact, k)
    edges = EDGE_CONDITIONS[params.boundary].for_run(exact, base.grid.r, base.nu)
    model = DiskModel(base.grid, base.disk, base.luminosity, edges, Terms([ConstantSink(k, steady)], base.grid.area))
    stepper = STEPPERS[params.integrator].for_run(model, exact.sigma(base.grid.r, 0.0), params, base.times[-1])
    return dataclasses.replace(base, model=model, exact=exact, stepper=stepper)


@pytest.mark.parametrize("integrator, boundary", COMBINATIONS)
def test_every_registered_stepper_keeps_the_contract(integrator, boundary):
    """Steps never pass the stop and end on it; each step's report closes the mass budget
    of that step, the term's mass included; the state stays a contiguous float64 array."""
    p = Parameters(integrator=integrator, boundary=boundary, **SMALL)
    setup = prepare(p, terms=[ConstantSink(K), InwardDrift()])
    stepper, area = setup.stepper, setup.grid.area
    t_stop = float(setup.times[1])
    mass = float(np.sum(area * stepper.sigma))
    steps = 0
    while stepper.t < t_stop:
        t = stepper.t
        report = stepper.step(t_stop)
        steps += 1
        assert stepper.t <= t_stop and report.dt > 0 and stepper.t == pytest.approx(t + report.dt, rel=1e-15)
        assert set(report.sink_masses) == {"sink"} and report.sink_masses["sink"] > 0
        new_mass = float(np.sum(area * stepper.sigma))
        lost = (report.dt * (report.accretion_rate + report.outflow_rate) - report.floor_mass
                + sum(report.sink_masses.values()))
        assert mass - new_mass == pytest.approx(lost, abs=1e-13 * mass)
        mass = new_mass
        assert stepper.sigma.dtype == np.float64 and stepper.sigma.flags.c_contiguous
    assert stepper.t == t_stop and steps >= 10
    # The next stop continues from there.
    stepper.step(float(setup.times[2]))
    assert t_stop < stepper.t <= setup.times[2]


@pytest.mark.parametrize("integrator, boundary", COMBINATIONS)
def test_constant_sink_follows_the_decaying_exact_solution_and_closes_the_budget(integrator, boundary):
    p = Parameters(integrator=integrator, boundary=boundary, **SMALL)
    res = run(sink_setup(p, K))
    assert np.all(res.l1[1:] < TOLERANCE[integrator]), res.l1
    assert np.all(np.abs(res.mass_imbalances) < 1e-12)
    removed = res.mass_removed["sink"]
    assert removed[0] == 0.0 and np.all(np.diff(removed) > 0)
    # The removed mass is the integral of k Sigma over the interior cells and the time.
    exact, interior = DecayingDisk(prepare(p).exact, K), slice(1, -1)
    t = np.linspace(0.0, res.times[-1], 2001)
    held = np.array([np.sum(res.area[interior] * exact.sigma(res.r[interior], tt)) for tt in t])
    rate = K * held
    want = float(np.sum(0.5 * (rate[1:] + rate[:-1]) * np.diff(t)))   # the trapezoid rule
    assert removed[-1] == pytest.approx(want, rel=TOLERANCE[integrator])
    rows = res.snapshot_rows()
    assert [row["mass_removed_sink"] for row in rows] == removed.tolist()


@pytest.mark.parametrize("integrator", list(STEPPERS))
@pytest.mark.parametrize("term", [ConstantSink(0.0), InwardDrift(0.0)], ids=["sink", "velocity"])
def test_a_term_that_does_nothing_changes_nothing_bit_for_bit(integrator, term):
    p = Parameters(integrator=integrator, boundary="open", **SMALL)
    plain, with_term = evolve(p), evolve(p, terms=[term])
    assert with_term.steps == plain.steps
    for name in ("sigma", "mass", "mass_accreted", "mass_outflow", "accretion_rate", "mass_floor_added"):
        assert np.array_equal(getattr(with_term, name), getattr(plain, name), equal_nan=True), name
    assert set(with_term.mass_removed) == ({"sink"} if term.name == "sink" else set())
    assert all(np.all(m == 0.0) for m in with_term.mass_removed.values())


def test_steady_sink_keeps_the_operator_factorised_once(monkeypatch):
    made = []

    class Counted(disk_evolution.implicit.FactoredTridiagonal):
        def __init__(self, *args):
            made.append(1)
            super().__init__(*args)

    monkeypatch.setattr(disk_evolution.implicit, "FactoredTridiagonal", Counted)
    setup = sink_setup(Parameters(**SMALL), K)
    assert setup.stepper.factored is not None and setup.stepper.factored.symmetric
    made.clear()
    solves = []
    real = setup.stepper.solver.solve_in_place
    setup.stepper.solver.solve_in_place = lambda b: (solves.append(1), real(b))
    res = run(setup)
    assert made == []
    # Only a shortened last step before a snapshot is assembled and solved anew.
    assert len(solves) <= SMALL["snapshots"] and res.steps == SMALL["steps"]


@pytest.mark.parametrize("boundary", list(EDGE_CONDITIONS))
def test_a_sink_read_every_step_gives_the_steady_one(boundary):
    """The path for terms that change (read at each step, the operator assembled and
    solved each step) against the factorised one, on the same sink."""
    p = Parameters(boundary=boundary, **SMALL)
    steady, changing = run(sink_setup(p, K)), run(sink_setup(p, K, steady=False))
    np.testing.assert_allclose(changing.sigma, steady.sigma, rtol=1e-9, atol=0)
    np.testing.assert_allclose(changing.mass_removed["sink"], steady.mass_removed["sink"], rtol=1e-9)


@pytest.mark.parametrize("integrator", list(STEPPERS))
def test_advection_of_a_term_moves_gas_inward_with_the_budget_closed(integrator):
    p = Parameters(integrator=integrator, boundary="open", **SMALL)
    plain, drifting = evolve(p), evolve(p, terms=[InwardDrift()])
    assert drifting.mass_inner > 1.2 * plain.mass_inner
    assert np.all(np.abs(drifting.mass_imbalances) < 1e-12) and drifting.mass_removed == {}


@pytest.mark.parametrize("integrator", list(STEPPERS))
def test_capped_source_removes_its_rate_and_never_empties_a_cell(integrator):
    params = Parameters(integrator=integrator, boundary="open", **SMALL)
    grid = prepare(params).grid
    mdot = 1e-10 * float(gas_f.constants.m_sun) / YEAR       # a few per cent of the disk over the run
    res = evolve(params, terms=[CappedLoss(grid, mdot)])
    assert res.mass_removed["loss"][-1] == pytest.approx(mdot * res.times[-1], rel=1e-12)
    assert np.all(np.abs(res.mass_imbalances) < 1e-12)
    # A rate far above what the disk holds: the cap leaves every cell at or above zero.
    greedy = evolve(params, terms=[CappedLoss(grid, 1e3 * res.mass_initial / res.times[-1])])
    assert np.all(greedy.sigma >= 0.0) and np.all(np.abs(greedy.mass_imbalances) < 1e-12)
    assert greedy.mass_removed["loss"][-1] < res.mass_initial


class NoParts(Term):
    name = "nothing"


class BadSink(ConstantSink):
    name = "bad"

    def sink_rate(self, t, sigma):
        return self.k


class BadVelocity(InwardDrift):
    name = "bad"

    def velocity(self, t, sigma):
        v = np.zeros(sigma.size)
        v[3] = math.nan
        return v


@pytest.mark.parametrize("terms, message", [
    ([object()], "terms must be Term instances, not <object object"),
    ([NoParts()], "term 'nothing' has none of velocity, sink_rate, source"),
    ([ConstantSink(K), ConstantSink(K)], "each term needs a name of its own, not 'sink' (taken: ['sink'])"),
    ([BadSink(np.ones(3))], "term 'bad': sink_rate must give one value per cell (40), not shape (3,)"),
    ([BadSink(np.r_[np.ones(20), -1.0, np.ones(19)])], "term 'bad': sink_rate must be finite and >= 0, not -1.0 in cell 20"),
    ([BadVelocity()], "term 'bad': velocity must be finite, not nan in cell 3"),
    ([BadVelocity(), ConstantSink(K)], "term 'bad': velocity must be finite, not nan in cell 3"),
])
def test_terms_that_cannot_run_are_refused_before_the_first_step(terms, message):
    with pytest.raises(ValueError) as exc:
        prepare(Parameters(**SMALL), terms=terms)
    assert str(exc.value).startswith(message)


def test_a_setup_runs_once():
    setup = prepare(Parameters(**dict(SMALL, snapshots=1, steps=20)))
    run(setup)
    with pytest.raises(ValueError, match="this setup has run already"):
        run(setup)


@pytest.mark.parametrize("boundary", list(EDGE_CONDITIONS))
def test_edge_conditions_that_give_values_keep_identity_rows(boundary):
    setup = prepare(Parameters(boundary=boundary, **SMALL))
    edges, sigma = setup.edges, setup.initial_state()
    rows = edges.implicit_rows(1e13, sigma)
    assert len(rows) == 4 and all(isinstance(x, float) for x in rows)
    if edges.values_only:
        assert rows[0] == rows[2] == 0.0
    new = sigma.copy()
    edges.explicit(new, 1e13)
    assert np.array_equal(new[1:-1], sigma[1:-1]) and np.all(np.isfinite(new))


def test_open_edges_assemble_the_rest_of_a_fixed_operator_once():
    """Edge rows that follow the state are set every step; the rest of a fixed operator
    is kept, and assembled anew only for a shortened step before a snapshot."""
    setup = prepare(Parameters(boundary="open", **SMALL))
    stepper = setup.stepper
    assert stepper.factored is None and stepper.fixed_operator is not None
    assembled = []
    real = stepper.solver.assemble
    stepper.solver.assemble = lambda *args: (assembled.append(1), real(*args))[1]
    res = run(setup)
    assert len(assembled) <= SMALL["snapshots"] and res.steps == SMALL["steps"]
    assert np.all(np.abs(res.mass_imbalances) < 1e-12)
