"""Disks stepped together as one block-diagonal system: every disk's run bit for bit its own."""

import dataclasses
import math

import numpy as np
import pytest
from scipy.linalg import lapack

from disk_evolution import Parameters, evolve
from disk_evolution import batched
from disk_evolution.batched import evolve_batch, run_batch
from disk_evolution.evolution import RunStopped, prepare
from disk_evolution.physics import Term
from disk_evolution.population.distributions import Population, Range
from disk_evolution.population.rows import batch_rows, disk_rows
from disk_evolution.result import Result

BASE = Parameters(nr=48, steps=240, ages=(1e5, 4e5, 1e6), t_end=1e6)


def vary(**changes):
    """BASE with each of the listed values, one disk per value: vary(alpha=(1e-3, 3e-3))."""
    (name, values), = changes.items()
    return [dataclasses.replace(BASE, **{name: v}) for v in values]


def disks(*changes):
    return [dataclasses.replace(BASE, **c) for c in changes]


def bits(x):
    return np.asarray(x, dtype=np.float64).view(np.int64)


def assert_same_outcome(got, expected):
    """The same Result, every float bit for bit (but the wall time), or the same error."""
    if isinstance(expected, Exception):
        assert type(got) is type(expected) and str(got) == str(expected)
        return
    assert isinstance(got, Result), got
    for field in dataclasses.fields(Result):
        a, b = getattr(got, field.name), getattr(expected, field.name)
        if field.name == "wall":
            continue
        if isinstance(b, dict):
            assert a.keys() == b.keys(), field.name
            for name in b:
                assert np.array_equal(bits(a[name]), bits(b[name])), (field.name, name)
        elif isinstance(b, (np.ndarray, float)):
            assert np.shape(a) == np.shape(b) and np.array_equal(bits(a), bits(b)), field.name
        else:
            assert a == b, field.name


def one_at_a_time(parameters):
    out = []
    for p in parameters:
        try:
            out.append(evolve(p))
        except Exception as exc:
            out.append(exc)
    return out


@pytest.fixture
def joint_steps(monkeypatch):
    """The number of steps taken as joint systems (not by each disk alone)."""
    count = [0]
    real = batched.JointImplicitStep.joint

    def counted(self, t_new, dt):
        count[0] += 1
        return real(self, t_new, dt)

    monkeypatch.setattr(batched.JointImplicitStep, "joint", counted)
    # The mixes are small: they step together from two disks on.
    monkeypatch.setattr(batched, "JOINT_MIN", 2)
    return count


# Each mix: disks of one grid and step that step together, with what makes them differ.
MIXES = {
    "alpha, alpha profile, star and disk": disks(dict(alpha=1e-3), dict(alpha=1e-2, mdisk=0.05),
                                                 dict(alpha_power=0.5, rc=60.0), dict(alpha_power=-0.5),
                                                 dict(mstar=0.5, lstar=0.3), dict(alpha=3e-3, mu=2.0)),
    "winds": disks(dict(alpha_dw=1e-4), dict(alpha_dw=1e-3, lever_arm=1.5), dict(alpha=3e-3, alpha_dw=3e-3), {}),
    "open edges": disks(dict(boundary="open"), dict(boundary="open", alpha=1e-2),
                        dict(boundary="open", alpha_dw=1e-3), dict(boundary="open", alpha_power=0.3)),
    "photoevaporation, one disk dispersing early": disks(
        dict(mdot_pe=1e-9), dict(mdot_pe=1e-8, dispersal_mass=2e-3), dict(mdot_pe=1e-8, boundary="open"),
        dict(mdot_pe=3e-8, boundary="open", dispersal_mass=1e-3), dict(mdot_pe=1e-9, alpha_dw=1e-3), {}),
    "fading stars of two luminosities, analytic and open edges": disks(
        dict(luminosity_time=1e5), dict(luminosity_time=1e5, lstar=2.0, alpha=3e-3),
        dict(luminosity_time=3e5, boundary="open"), dict(luminosity_time=1e5, mdot_pe=1e-8),
        dict(luminosity_time=1e5, alpha_dw=1e-3)),
    "weakening winds without viscosity": disks(dict(alpha=0.0, alpha_dw=1e-3, wind_omega=0.5),
                                               dict(alpha=0.0, alpha_dw=3e-3, wind_omega=1.0, mdot_pe=1e-9)),
    "disks that step alone, fail or stop": disks(
        dict(alpha=0.0, alpha_dw=1e-3), dict(integrator="explicit", nr=24), dict(nr=40), dict(alpha=-1.0),
        dict(max_steps=100), dict(max_steps=240), dict(max_steps=239), {}, dict(alpha=2e-3)),
}


@pytest.mark.parametrize("mix", MIXES.values(), ids=MIXES.keys())
def test_every_disk_of_a_batch_runs_as_it_runs_alone(mix, joint_steps):
    got = evolve_batch(mix)
    for g, expected in zip(got, one_at_a_time(mix)):
        assert_same_outcome(g, expected)
    assert joint_steps[0] > 0          # the disks did step together


@pytest.mark.parametrize("most_cells, joint", [(100, True), (10**6, True), (None, False)])
def test_large_groups_are_split_and_small_ones_run_alone(most_cells, joint, monkeypatch):
    mix = MIXES["alpha, alpha profile, star and disk"]
    systems = []
    real = batched.JointRun.__init__

    def counted(self, setups, names):
        systems.append(len(setups))
        real(self, setups, names)

    monkeypatch.setattr(batched.JointRun, "__init__", counted)
    if most_cells is not None:
        monkeypatch.setattr(batched, "JOINT_MIN", 2)
        monkeypatch.setattr(batched, "JOINT_MAX_CELLS", most_cells)
    for got, expected in zip(evolve_batch(mix), one_at_a_time(mix)):
        assert_same_outcome(got, expected)
    # 100 cells hold two disks of 48 cells: six disks in three systems.
    assert systems == ([2, 2, 2] if most_cells == 100 else [6] if joint else [])


def test_dispersal_and_stops_leave_the_batch_at_their_own_times(joint_steps):
    got = evolve_batch(MIXES["photoevaporation, one disk dispersing early"])
    dispersed = [r.dispersal_time for r in got if not math.isnan(r.dispersal_time)]
    assert len(dispersed) >= 2 and len(set(dispersed)) == len(dispersed)
    stopped = evolve_batch(MIXES["disks that step alone, fail or stop"])
    assert [type(o).__name__ for o in stopped[3:7]] == ["ValueError", "RunStopped", "Result", "RunStopped"]


class Overflow(Term):
    """A source that makes one cell's state infinite after a time (the rest of the disk follows)."""

    name = "overflow"

    def __init__(self, after):
        self.after = after

    def source(self, t, sigma, dt):
        rate = np.zeros(sigma.size)
        if t > self.after:
            rate[sigma.size // 2] = 1e308
        return rate


class Refusing(Term):
    """A sink that gives a rate the terms refuse (not finite) after a time."""

    name = "refusing"

    def __init__(self, after):
        self.after = after

    def source(self, t, sigma, dt):
        return np.full(sigma.size, math.nan if t > self.after else 0.0)


# The overflowing disk's own arithmetic overflows, as it does when it runs alone.
@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning",
                            "ignore:invalid value encountered:RuntimeWarning")
def test_a_disk_whose_state_stops_being_finite_does_not_reach_the_others(joint_steps):
    year = 3.15576e7
    # A photoevaporating disk whose losses hold cells at 0: the step that is taken
    # again starts from the cells it held before, not from those of the joint step (at 2.72e5 yr
    # its held cells change, in the step where the other disk overflows).
    evaporating = dataclasses.replace(BASE, mdot_pe=1e-8)
    cases = [(BASE, ()), (BASE, (Overflow(2.72e5 * year),)), (evaporating, ()), (BASE, (Refusing(5e5 * year),)),
             (BASE, ())]
    alone = []
    for p, terms in cases:
        try:
            alone.append(evolve(p, terms=terms))
        except Exception as exc:
            alone.append(exc)
    together = run_batch([prepare(p, terms=terms) for p, terms in cases])
    assert isinstance(alone[1], RunStopped) and "surface density not finite" in str(alone[1])
    assert isinstance(alone[3], ValueError) and "refusing" in str(alone[3])
    for got, expected in zip(together, alone):
        assert_same_outcome(got, expected)


class Spoiled:
    """Edge values that turn infinite, or raise, from a time on."""

    def __init__(self, values, after, fault):
        self.values, self.after, self.fault = values, after, fault

    def __call__(self, t):
        first, last = self.values(t)
        if t > self.after:
            if self.fault == "raise":
                raise ArithmeticError("spoiled edge")
            return math.inf, last
        return first, last


@pytest.mark.parametrize("fault", ["infinite", "raise"])
def test_a_spoiled_edge_of_one_disk_leaves_the_others_untouched(fault, joint_steps):
    # Plain disks: a joint step solves into a second array and keeps the state before
    # it, from which the step is taken again disk by disk.
    def setups():
        out = [prepare(p) for p in vary(alpha=(1e-3, 2e-3, 3e-3, 4e-3))]
        out[1].stepper.edges.values = Spoiled(out[1].stepper.edges.values, 3e5 * 3.15576e7, fault)
        return out

    together = run_batch(setups())
    alone = [batched.run_alone(s) for s in setups()]
    assert isinstance(alone[1], RunStopped if fault == "infinite" else ArithmeticError)
    for got, expected in zip(together, alone):
        assert_same_outcome(got, expected)
    assert joint_steps[0] > 100


def test_population_rows_of_a_batch_equal_each_disk_run_alone(joint_steps):
    population = Population(dataclasses.replace(BASE, nr=40), {"alpha": Range.parse("1e-3,-1e-3,1e-2"),
                                                               "mdot_pe": Range.parse("0,1e-8")})
    members = population.disks()
    rows = batch_rows(members)
    expected = [row for disk in members for row in disk_rows(disk)]
    assert len(rows) == len(expected)
    assert joint_steps[0] > 0
    for a, b in zip(rows, expected):
        assert a.keys() == b.keys()
        for key in b:
            if isinstance(b[key], float):
                assert bits(a[key]) == bits(b[key]), key
            else:
                assert a[key] == b[key], key


def blocks(rng, k, n):
    """k tri-diagonal blocks of n rows, some needing row interchanges (|sub| > |diag|)."""
    sub, diag, sup = rng.uniform(-1, 1, (k, n - 1)), rng.uniform(-1, 1, (k, n)), rng.uniform(-1, 1, (k, n - 1))
    diag[::2] *= 1e-3            # every other block pivots
    return sub, diag, sup


def joined(parts):
    zero = np.zeros(1)
    return np.concatenate([p for part in parts for p in (part, zero)][:-1])


def test_lapack_sweeps_do_not_cross_a_zero_coupling():
    """The claim the joint solve rests on: dgtsv (with pivoting) and dpttrs on blocks
    joined by zero couplings give each block the doubles of its own solve."""
    rng = np.random.default_rng(7)
    k, n = 6, 9
    sub, diag, sup = blocks(rng, k, n)
    b = rng.uniform(0.0, 1.0, (k, n))
    alone = np.array([lapack.dgtsv(sub[j], diag[j], sup[j], b[j].copy())[3] for j in range(k)])
    together = lapack.dgtsv(joined(sub), diag.ravel(), joined(sup), b.ravel().copy())[3]
    assert np.array_equal(bits(together), bits(alone.ravel()))
    # Positive-definite blocks between identity rows, factorised one by one.
    d, e = rng.uniform(2.0, 3.0, (k, n)), rng.uniform(-1.0, 1.0, (k, n - 1))
    factors = [lapack.dpttrf(d[j], e[j])[:2] for j in range(k)]
    alone = np.array([lapack.dpttrs(*factors[j], b[j].copy())[0] for j in range(k)])
    one, zero = np.ones(1), np.zeros(1)
    d_all = np.concatenate([p for f in factors for p in (one, f[0], one)])
    e_all = np.concatenate([p for f in factors for p in (zero, f[1], zero, zero)][:-1])
    b_all = np.concatenate([p for j in range(k) for p in (one * 0.5, b[j], one * 0.25)])
    together = lapack.dpttrs(d_all, e_all, b_all)[0].reshape(k, n + 2)
    assert np.array_equal(bits(together[:, 1:-1]), bits(alone))
    assert np.all(together[:, 0] == 0.5) and np.all(together[:, -1] == 0.25)
