"""The disk physics of the driver: a radial alpha profile, photoevaporation, a sink of the user's
own and dispersal, each held against its exact solution or estimate and a closed mass budget."""

from __future__ import annotations

import io
import math
import re

import numpy as np
import pytest

import gas_f
from disk_evolution import Parameters, evolve
from disk_evolution.disk import Disk
from disk_evolution.evolution import prepare
from disk_evolution.photoevaporation import uv_switch_time
from disk_evolution.similarity import SelfSimilarDisk

pytest.importorskip("scipy")

YEAR = float(gas_f.constants.year)
MSUN = float(gas_f.constants.m_sun)
BUDGET = 1e-12


def closed(result):
    return np.max(np.abs(result.mass_imbalances)) < BUDGET


@pytest.mark.parametrize("alpha_power", [-0.5, -0.25, 0.5])
def test_alpha_profile_follows_its_exact_solution_and_converges(alpha_power):
    """nu ∝ r^gamma, gamma = 1 + s: the run keeps to the exact spreading disk at the default grid
    (today's nu ∝ r: 3.8e-4), its error falls under refinement, the rate through the inner edge is
    the exact flux through r_in to 1 %, and the budget closes."""
    errors = []
    for nr, steps in ((100, 1000), (200, 2000)):
        p = Parameters(alpha_power=alpha_power, nr=nr, steps=steps)
        result = evolve(p)
        exact = prepare(p).exact
        assert closed(result)
        errors.append(result.l1[-1])
    assert errors[-1] < 1e-3 and errors[0] / errors[1] > 1.8
    flux = exact.solution.mass_flux(result.ri[0], result.times[-1])
    assert result.accretion_rate[-1] == pytest.approx(float(flux), rel=1e-2)
    assert result.t_s == exact.solution.t_nu


def test_constant_alpha_keeps_the_plain_disk():
    """alpha_power 0: the same alpha array and the self-similar solution of nu ∝ r; a profile changes both."""
    r = np.geomspace(1e13, 1e16, 20)
    plain, profiled = Disk(r, MSUN, 1e-3, 3.8e-24), Disk(r, MSUN, 1e-3, 3.8e-24, 0.5, 1e15)
    assert np.array_equal(plain.alpha, np.full(20, 1e-3))
    assert np.array_equal(profiled.alpha, 1e-3 * (r / 1e15) ** 0.5)
    assert type(prepare(Parameters(nr=20, steps=5)).exact) is SelfSimilarDisk


def test_alpha_profile_runs_on_the_fading_star_clock():
    """A fading star changes nu by the same factor at every radius: the profile's exact solution
    on the viscous clock holds for any gamma."""
    p = Parameters(alpha_power=0.5, luminosity_time=1e6, nr=100, steps=500)
    result = evolve(p)
    assert result.clock_times[-1] < result.times[-1]
    assert result.l1[-1] < 2e-3 and closed(result)


@pytest.mark.parametrize("value", [1.0, 1.5, math.inf, math.nan])
def test_alpha_power_outside_gamma_below_two_is_refused(value):
    with pytest.raises(ValueError, match=r"^alpha_power must be finite and below 1 \(the viscosity power "
                                         r"gamma = 1 \+ s below 2\), not "):
        prepare(Parameters(alpha_power=value))


def test_a_profile_that_leaves_the_doubles_is_refused_naming_alpha_power():
    with pytest.raises(ValueError, match=r"^mstar, lstar, alpha, alpha_power, rc, mu, rin and rout must give a "
                                         r"positive, finite viscosity in CGS units, not inf"):
        prepare(Parameters(alpha_power=-400.0, nr=20, steps=2))


@pytest.mark.parametrize("integrator", ["implicit", "explicit"])
def test_photoevaporation_removes_its_rate_and_keeps_the_operator(integrator):
    """While every cell holds enough, the sink removes Mdot_PE exactly (1e-6) between snapshots; the
    implicit operator is factorised once; Sigma stays >= 0 and the budget closes with the term's own mass."""
    mdot = 1e-9
    p = Parameters(mdot_pe=mdot, nr=60, rout=200.0, steps=200, t_end=2e5, snapshots=4, integrator=integrator)
    setup = prepare(p)
    assert integrator == "explicit" or setup.stepper.factored is not None
    result = evolve(p)
    removed = result.mass_removed["photoevaporation"]
    rates = np.diff(removed) / np.diff(result.times)
    assert rates == pytest.approx(mdot * MSUN / YEAR, rel=1e-6)
    assert result.sigma.min() >= 0 and closed(result)
    assert [row["mass_removed_photoevaporation"] for row in result.snapshot_rows()] == removed.tolist()


def test_photoevaporation_beyond_the_grid_is_refused_naming_its_parameters():
    with pytest.raises(ValueError, match=r"^mdot_pe = 1e-09 M_sun/yr needs cells beyond r_g = G M\*/c_s\^2, which "
                                         r"mstar = 200.0 M_sun sets, inside rout = 1000.0 au \(the profile is zero"):
        prepare(Parameters(mstar=200.0, mdot_pe=1e-9, nr=20, steps=2))


# (rc au, M0 M_sun, Mdot_PE M_sun/yr): t_nu of 0.8, 2.5 and 8.4 Myr, switches 3 to 45 times later
# (README "Photoevaporation" lists these with the cases that miss 30 %).
@pytest.mark.parametrize("rc, mdisk, mdot", [(10.0, 0.05, 1e-10), (30.0, 0.01, 3e-11), (100.0, 0.01, 1e-10),
                                             (100.0, 0.05, 3e-10), (100.0, 0.1, 1e-9)])
def test_photoevaporation_disperses_the_disk_at_the_uv_switch(rc, mdisk, mdot):
    """Dispersal (accretion below 1e-12 M_sun/yr) within 30 % of t_nu^1/3 (M0 / (2 Mdot_PE))^2/3
    (Clarke, Gendrin & Sotomayor 2001) with the switch later than t_nu; Sigma >= 0, budget closed."""
    t_nu = prepare(Parameters(rc=rc, mdisk=mdisk, nr=20, steps=1)).exact.t_s
    t_switch = uv_switch_time(t_nu, mdisk * MSUN, mdot * MSUN / YEAR)
    assert t_switch > t_nu
    result = evolve(Parameters(rc=rc, mdisk=mdisk, mdot_pe=mdot, boundary="open", nr=200, steps=2000,
                               t_end=3 * t_switch / YEAR, snapshots=3))
    assert result.dispersal_time == pytest.approx(t_switch, rel=0.3)
    assert result.sigma.min() >= 0 and closed(result)


def test_a_sink_of_ones_own_removes_its_integral():
    """A constant loss in the cells between 20 and 50 au, small enough never to be capped, removes
    rate * area * t; it is its own term of the budget."""
    p = Parameters(nr=60, steps=100, t_end=1e5, snapshots=2)
    au = float(gas_f.constants.au)
    calls = []

    def sink(t, grid, sigma):
        calls.append(t)
        assert not sigma.flags.writeable
        return np.where((grid.r > 20 * au) & (grid.r < 50 * au), 1e-15, 0.0)

    result = evolve(p, sink=sink)
    grid = prepare(p).grid
    expected = 1e-15 * np.sum(grid.area[(grid.r > 20 * au) & (grid.r < 50 * au)]) * result.times
    assert result.mass_removed["sink"] == pytest.approx(expected, rel=1e-12)
    assert closed(result) and calls[0] == 0.0
    assert "mass_removed_sink" in result.snapshot_rows()[-1]


@pytest.mark.parametrize("rates, message", [
    (lambda n: np.full(n, np.nan), r"^sink must return rates that are finite and >= 0 \(g cm\^-2 s\^-1\), "
                                   r"not nan in cell 0 at t = 0.0 s$"),
    (lambda n: -np.ones(n), r"not -1.0 in cell 0"),
    (lambda n: np.zeros(n + 1), r"^sink must return one rate per cell \(20\), not shape \(21,\)$"),
])
def test_a_bad_sink_is_refused_before_the_run(rates, message):
    with pytest.raises(ValueError, match=message):
        prepare(Parameters(nr=20, steps=5), sink=lambda t, grid, sigma: rates(grid.nr))


def test_a_sink_that_goes_bad_stops_the_run_naming_its_time():
    def sink(t, grid, sigma):
        return np.zeros(grid.nr) if t < 1e12 else np.full(grid.nr, np.inf)
    with pytest.raises(ValueError, match=r"^sink must return rates that are finite and >= 0 .* not inf in cell 0"):
        evolve(Parameters(nr=20, steps=50), sink=sink)
    with pytest.raises(ValueError, match=r"^sink must be a callable"):
        prepare(Parameters(nr=20, steps=5), sink=3.0)


@pytest.mark.parametrize("criterion", [dict(dispersal_mass=6e-3), dict(dispersal_rate=5e-10)])
def test_dispersal_ends_the_run_and_holds_the_state_after_it(criterion):
    """Either criterion ends the run at the first step that meets it; the later snapshots hold the
    state (and the budget) at dispersal, so the budget closes at every snapshot."""
    p = Parameters(nr=60, steps=400, snapshots=4, **criterion)
    result = evolve(p)
    t = result.dispersal_time
    assert result.times[1] < t < result.times[2] and result.steps < 400
    assert np.array_equal(result.sigma[2], result.sigma[-1]) and result.mass[2] == result.mass[-1]
    assert closed(result)
    if "dispersal_mass" in criterion:
        assert result.mass[2] < 6e-3 * MSUN < result.mass[1]
    else:
        assert result.accretion_rate[2] < 5e-10 * MSUN / YEAR


def test_without_dispersal_the_time_is_nan():
    """The default thresholds are never met by the plain disk; 0 turns both off."""
    for p in (Parameters(nr=40, steps=100), Parameters(nr=40, steps=100, mdisk=1e-7,
                                                       dispersal_mass=0.0, dispersal_rate=0.0)):
        assert math.isnan(evolve(p).dispersal_time)


def test_the_report_names_removed_mass_and_dispersal_only_where_there_are_any():
    from disk_evolution.cli import report
    outputs = []
    for p in (Parameters(nr=40, steps=100), Parameters(nr=40, steps=100, mdot_pe=1e-9, dispersal_mass=8e-3)):
        stream = io.StringIO()
        report(p, evolve(p), stream)
        outputs.append(stream.getvalue())
    assert "removed by" not in outputs[0] and "dispersed" not in outputs[0]
    assert "  removed by photoevaporation " in outputs[1]
    assert re.search(r"^dispersed at t = \S+ yr \(accretion rate or disk mass below its threshold\); the later "
                     r"snapshots hold the state at dispersal$", outputs[1], re.M)
