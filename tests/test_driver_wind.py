"""The magnetised disk wind (Tabone et al. 2022) held against its exact solutions.

Viscous + wind (alpha_SS and alpha_DW constant): `exact.ViscousWindDisk`;
wind only with a weakening field: `exact.WindDrivenDisk`. Each run is
compared with the exact mass in the grid's cells and the exact wind loss
from its cells, and its budget must close.
"""

from __future__ import annotations

import math

import numpy as np
import pytest
from scipy.integrate import quad

from disk_evolution import Parameters
from disk_evolution.evolution import evolve, prepare, run
from disk_evolution.units import const

YEAR = const("year")
# The viscous time r1^2 / (3 nu(r1)) of the default disk (alpha = 1e-3), and
# the wind's accretion time r1 / (3 A alpha_DW) for alpha_DW = 1e-3: 2.51 Myr.
T_S = prepare(Parameters(nr=5, steps=1)).exact.t_s / YEAR


def held_against_exact(p: Parameters):
    """Run p; return the result, the exact solution, the exact mass on the
    grid at each snapshot and the exact wind loss from the interior cells
    (the cells the sink acts on) integrated over the run."""
    setup = prepare(p)
    res = run(setup)
    solution = setup.exact.solution
    exact_mass = np.array([solution.cell_masses(res.ri, t).sum() for t in res.times.tolist()])

    def interior_loss(t: float) -> float:
        return float(solution.wind_loss(res.ri, t)[1:-1].sum())

    # The exact loss vanishes after a weakening field has emptied the disk.
    span = min(float(res.times[-1]), getattr(solution, "dispersal_time", math.inf))
    exact_loss = quad(interior_loss, 0.0, span, limit=400, epsrel=1e-10)[0]
    return res, solution, exact_mass, exact_loss


def viscous_wind(psi: float, lever_arm: float, nr: int, steps: int, **options) -> Parameters:
    """alpha_SS = 1e-3 and alpha_DW = psi alpha_SS over 2 t_s / (1 + psi): the
    disk's mass falls as T^-(1 + psi + 2 xi)/2, so every psi loses about as much."""
    return Parameters(alpha=1e-3, alpha_dw=psi * 1e-3, lever_arm=lever_arm, nr=nr, steps=steps,
                      t_end=2.0 * T_S / (1.0 + psi), **options)


# The largest L1 error at the last snapshot on 800 cells and steps, per psi
# (measured 3.4e-4 to 3.7e-4, 6.9e-4 to 7.2e-4, 2.4e-3).
L1_BOUND = {0.1: 5e-4, 1.0: 1e-3, 10.0: 3.5e-3}


@pytest.mark.parametrize("lever_arm", [2.0, 3.0, 10.0])
@pytest.mark.parametrize("psi", [0.1, 1.0, 10.0])
def test_viscous_wind_follows_the_exact_solution(psi, lever_arm):
    res, solution, exact_mass, exact_loss = held_against_exact(viscous_wind(psi, lever_arm, 800, 800))
    assert solution.psi == pytest.approx(psi) and solution.lever_arm == lever_arm
    assert res.l1[-1] < L1_BOUND[psi]
    # The mass on the grid within 1e-3 M0 of the exact mass in its cells at every snapshot.
    assert np.max(np.abs(res.mass - exact_mass)) < 1e-3 * res.mass[0]
    # The mass the wind removed: the exact sink integrated over the interior cells and the run.
    assert res.mass_removed["wind"][-1] == pytest.approx(exact_loss, rel=2e-3)
    # Rounding over 800 steps of 800 cells: up to 1.4e-12 with NumPy 1.23's sums.
    assert np.max(np.abs(res.mass_imbalances)) < 2e-12


@pytest.mark.parametrize("psi", [0.1, 1.0, 10.0])
def test_viscous_wind_converges_at_first_order(psi):
    # Cells and steps doubled together: upwind advection and backward Euler
    # are both first order (measured orders 1.04 to 1.14 at psi = 0.1, 1.01 to
    # 1.04 at 1, 0.98 to 1.00 at 10, from 100 to 800 cells).
    l1, mass_error = [], []
    for nr in (100, 200, 400):
        res, _, exact_mass, _ = held_against_exact(viscous_wind(psi, 3.0, nr, nr))
        l1.append(res.l1[-1])
        mass_error.append(np.max(np.abs(res.mass - exact_mass)) / res.mass[0])
    for errors in (l1, mass_error):
        orders = np.log2(np.array(errors[:-1]) / np.array(errors[1:]))
        assert np.all((0.9 < orders) & (orders < 1.45)), (errors, orders)


def wind_only(omega: float, nr: int, steps: int, span: float, snapshots: int = 200, **options) -> Parameters:
    """alpha_SS = 0, alpha_DW,0 = 1e-3, lambda = 3 on a grid out to 300 au
    (10 r1, where the exact Sigma has fallen by e^-10), snapshots equally spaced over span (yr);
    the run's dispersal criteria off, so that it follows the mass down to where it vanishes."""
    ages = tuple((np.arange(1, snapshots + 1) * (span / snapshots)).tolist())
    return Parameters(alpha=0.0, alpha_dw=1e-3, lever_arm=3.0, wind_omega=omega, rout=300.0, nr=nr,
                      steps=steps, t_end=ages[-1], ages=ages, dispersal_rate=0.0, dispersal_mass=0.0, **options)


def dispersal_time(res, fraction: float = 1e-9) -> float:
    """When the mass on the grid falls to `fraction` of its start: ln M
    interpolated linearly in t between the snapshots around that fall."""
    with np.errstate(divide="ignore"):     # an empty grid: ln 0 = -inf
        ln_mass = np.log(res.mass / res.mass[0])
    k = int(np.argmax(ln_mass < math.log(fraction)))
    assert k > 0, "the mass never fell that far"
    t0, t1 = res.times[k - 1], res.times[k]
    return float(t0 + (math.log(fraction) - ln_mass[k - 1]) * (t1 - t0) / (ln_mass[k] - ln_mass[k - 1]))


@pytest.mark.parametrize("omega", [0.0, 0.25, 0.5])
def test_wind_only_disk_loses_its_mass_as_the_exact_solution(omega):
    # t_acc,0 = r1 / (3 A alpha_DW,0) = T_S for alpha_DW,0 = 1e-3. Without
    # weakening the mass falls as exp(-t / (2 t_acc,0)), to 1e-3 M0 by 13.8
    # t_acc,0; with it the disk is gone at t_disp = 2 t_acc,0 / omega.
    span = 14.0 * T_S if omega == 0 else 1.05 * 2.0 * T_S / omega
    res, solution, exact_mass, exact_loss = held_against_exact(wind_only(omega, 1600, 4000, span))
    assert solution.t_acc / YEAR == pytest.approx(T_S, rel=1e-12)
    m0 = res.mass[0]
    # Within 1e-3 M0 of the exact mass on the grid (measured 6.4e-4, 7.5e-4, 8.7e-4)
    # while the exact disk holds at least 1e-3 M0.
    alive = exact_mass >= 1e-3 * m0
    assert alive[:100].all()
    assert np.max(np.abs(res.mass - exact_mass)[alive]) < 1e-3 * m0
    assert res.mass_removed["wind"][-1] == pytest.approx(exact_loss, rel=1e-3)
    assert np.max(np.abs(res.mass_imbalances)) < 1e-12
    if omega > 0:
        # The run's disk is gone (1e-9 of its mass left, where the exact one
        # has (1e-9)^omega of t_disp to go) within 2 % of t_disp = 2 t_acc,0 / omega
        # (measured 0.04 % and 0.55 %).
        assert dispersal_time(res) == pytest.approx(solution.dispersal_time, rel=0.02)


def test_a_weakening_field_is_lagged_by_one_step():
    # alpha_DW takes the mass at the start of the step: an error of first
    # order in dt, so halving dt halves the change of the mass at a fixed time.
    t_disp = 2.0 * T_S / 0.5
    masses = [run(prepare(wind_only(0.5, 200, steps, 0.8 * t_disp, snapshots=1))).mass[-1]
              for steps in (250, 500, 1000)]
    order = math.log2((masses[0] - masses[1]) / (masses[1] - masses[2]))
    assert 0.9 < order < 1.1, (masses, order)


@pytest.mark.parametrize("integrator", ["implicit", "explicit"])
def test_without_a_wind_the_run_keeps_every_bit(integrator):
    # alpha_dw = 0 is psi = 0: the plain viscous disk, whatever lambda says.
    small = dict(nr=60, steps=200, t_end=2e6, integrator=integrator)
    plain, unused = evolve(Parameters(**small)), evolve(Parameters(lever_arm=7.0, alpha_dw=0.0, **small))
    assert unused.mass_removed == {} == plain.mass_removed
    for name in ("sigma", "sigma_exact", "l1", "mass", "mass_accreted", "mass_outflow", "accretion_rate"):
        assert np.array_equal(getattr(plain, name), getattr(unused, name), equal_nan=True), name


@pytest.mark.parametrize("options, factorised", [
    (dict(alpha_dw=1e-3), True),                                    # steady: factorised once
    (dict(alpha=0.0, alpha_dw=1e-3), True),
    (dict(alpha=0.0, alpha_dw=1e-3, wind_omega=0.5), False),        # alpha_DW(t): solved each step
    (dict(alpha_dw=1e-3, luminosity_time=1e5), False),              # c_s(t) of a fading star
])
def test_a_steady_wind_keeps_the_operator_factorised_once(options, factorised):
    setup = prepare(Parameters(nr=40, steps=10, **options))
    wind = setup.model.terms.terms[0]
    assert wind.name == "wind" and wind.steady is factorised
    assert (setup.stepper.factored is not None) is factorised


def test_the_wind_follows_a_fading_star():
    # The temperature, and with it c_s^2/Omega, falls as L^1/4 for viscosity and
    # wind alike: the exact solution holds on the viscous clock.
    p = viscous_wind(1.0, 3.0, 400, 400, luminosity_time=1e5)
    setup = prepare(p)
    res = run(setup)
    assert setup.exact.clock(float(res.times[-1])) < 0.7 * float(res.times[-1])
    assert res.l1[-1] < 1.5e-3
    assert np.max(np.abs(res.mass_imbalances)) < 1e-12


# The L1 error on 200 cells over t_s / 4 (measured 4.4e-3 and 2.2e-3): the
# explicit step upwinds the viscous velocity too, so its mass error (measured
# 2.5e-3 and 1.1e-3 of M0) is larger than the implicit step's.
@pytest.mark.parametrize("options, bound", [(dict(alpha_dw=1e-3), 6e-3), (dict(alpha=0.0, alpha_dw=1e-3), 3e-3)])
def test_the_explicit_step_carries_the_wind(options, bound):
    p = Parameters(nr=200, t_end=0.25 * T_S, integrator="explicit", **options)
    res, _, exact_mass, exact_loss = held_against_exact(p)
    assert res.l1[-1] < bound
    assert np.max(np.abs(res.mass - exact_mass)) < 3e-3 * res.mass[0]
    assert res.mass_removed["wind"][-1] == pytest.approx(exact_loss, rel=3e-3)
    assert np.max(np.abs(res.mass_imbalances)) < 1e-12


@pytest.mark.parametrize("options, message", [
    (dict(alpha=0.0), "alpha must be positive and finite, not 0.0"),
    (dict(alpha=0.0, alpha_dw=1e-3, boundary="open"), "alpha must be positive with boundary 'open'"),
    (dict(alpha_dw=-1e-3), r"alpha_dw must be >= 0 and finite, and 0 unless alpha_power = 0 \(alpha_power = "
                           r"0.0\): the wind is solved for a constant alpha, not -0.001"),
    (dict(alpha_dw=1e-3, alpha_power=0.5), "alpha_dw must be >= 0 and finite, and 0 unless alpha_power = 0"),
    (dict(alpha_dw=1e-3, lever_arm=1.0), "lever_arm must be above 1 and finite, not 1.0"),
    (dict(alpha_dw=1e-3, wind_omega=0.5),
     r"wind_omega must be >= 0 and finite, and 0 unless alpha = 0 \(alpha = 0.001\)"),
    (dict(alpha=0.0, alpha_dw=1e-3, wind_omega=-0.5), "wind_omega must be >= 0 and finite"),
])
def test_wind_parameters_are_refused_with_what_they_may_take(options, message):
    with pytest.raises(ValueError, match=message):
        Parameters(**options).validate()


def test_the_command_reports_the_wind(capsys):
    from disk_evolution.cli import report
    p = Parameters(alpha=0.0, alpha_dw=1e-3, nr=40, steps=20)
    report(p, evolve(p))
    out = capsys.readouterr().out
    assert "magnetised wind (Tabone et al. 2022): alpha_DW = 0.001, lever arm lambda = 3" in out
    assert "removed by wind " in out


def test_a_population_of_wind_disks_gets_its_figure(tmp_path):
    # A wind-only disk has no viscous time (t_s infinite) and no self-similar relation.
    import pandas as pd
    from disk_evolution.population import Population, Range
    from disk_evolution.population.figure import plot_population
    from disk_evolution.population.rows import batch_rows
    small = Parameters(nr=40, steps=50, ages=(1e5, 1e6), t_end=1e6, alpha_dw=1e-3)
    rows = pd.DataFrame(batch_rows(Population(small, {"alpha": Range.parse("0,1e-3")}).disks()))
    assert rows["error"].isna().all() and np.isinf(rows["t_s_yr"]).sum() == 2
    plot_population(rows, str(tmp_path / "wind.png"))
    assert (tmp_path / "wind.png").stat().st_size > 0
