"""The photoevaporation sink: its profile's normalisation on a grid, the limiter that keeps Sigma
non-negative, both ways a backward Euler step can take it, and the UV-switch estimate."""

import math

import numpy as np
import pytest

import gas_f
from disk_evolution.disk import Disk
from disk_evolution.grid import Grid
from disk_evolution.exact import ViscousSpreadingDisk
from disk_evolution.photoevaporation import (EUVDiffuseProfile, gravitational_radius, limited_rates,
                                             sink_coefficients, uv_switch_time)

integrate = pytest.importorskip("scipy.integrate")
linalg = pytest.importorskip("scipy.linalg")
optimize = pytest.importorskip("scipy.optimize")

AU, MSUN, YEAR = (float(getattr(gas_f.constants, n)) for n in ("au", "m_sun", "year"))
MDOT = 1e-9 * MSUN / YEAR
PROFILE = EUVDiffuseProfile(gravitational_radius(MSUN))


def test_gravitational_radius_of_the_sun():
    """G M_sun / (10 km/s)^2 is 8.87 au."""
    assert PROFILE.r_g / AU == pytest.approx(8.87, abs=0.01)
    assert gravitational_radius(0.5 * MSUN, 2e6) == pytest.approx(PROFILE.r_g / 8, rel=1e-15)


@pytest.mark.parametrize("nr, rin, rout, spacing", [
    (200, 1.0, 1000.0, "log"), (50, 0.1, 100.0, "log"), (1000, 1.0, 1000.0, "linear"),
    (7, 10.0, 30.0, "log"),      # r_g inside the first cell's outer half: the grid starts beyond it
    (200, 0.05, 10.0, "log"),    # the grid ends just beyond r_g: all the rate in the last cells
])
@pytest.mark.parametrize("include_edge_cells", [True, False])
def test_rates_sum_to_the_total_over_the_cells(nr, rin, rout, spacing, include_edge_cells):
    grid = Grid.make(nr, rin * AU, rout * AU, spacing)
    rates = PROFILE.surface_rates(grid, MDOT, include_edge_cells)
    assert np.sum(rates * grid.area) == pytest.approx(MDOT, rel=1e-13)
    assert np.all(rates >= 0)
    inside = grid.ri[1:] <= PROFILE.r_g
    assert not np.any(rates[inside]) and np.all(rates[~inside][1:-1] > 0)
    if not include_edge_cells:
        assert rates[0] == 0 and rates[-1] == 0


def test_cell_weights_are_the_integrals_of_the_profile():
    """Against quadrature, for cells inside, across and beyond r_g, out to where (r/r_g)^-1/2
    differs between the interfaces only in the fifth digit."""
    r_g = PROFILE.r_g
    ri = np.array([0.3, 0.9, 1.2, 3.0, 3.1, 2e4, 2.0001e4]) * r_g
    weights = PROFILE.cell_weights(ri)
    for k in range(ri.size - 1):
        want, _ = integrate.quad(lambda r: 2 * math.pi * r * PROFILE.shape(r), ri[k], ri[k + 1],
                                 epsabs=0, epsrel=1e-13)
        assert weights[k] == pytest.approx(want, rel=1e-12, abs=0)
    # Over all radii beyond r_g: 4 pi r_g^2.
    assert PROFILE.cell_weights([r_g, 1e30 * r_g]).sum() == pytest.approx(4 * math.pi * r_g ** 2, rel=1e-14)


def test_rates_converge_to_the_profile_under_refinement():
    """Refining the grid keeps the total and the rate of every fixed annulus, and the cell rates
    approach the profile at the cell centres at second order (away from the step at r_g)."""
    rin, rout = 1.0 * AU, 1000.0 * AU
    # The profile's scale for this grid's extent: Mdot over the integral of 2 pi r shape from r_g to rout.
    scale = MDOT / (4 * math.pi * PROFILE.r_g ** 2 * (1 - math.sqrt(PROFILE.r_g / rout)))
    errors, annulus = [], []
    for nr in (100, 200, 400, 800):
        grid = Grid.make(nr, rin, rout)
        rates = PROFILE.surface_rates(grid, MDOT)
        # The annulus between interfaces 25 and 75 of the coarsest grid (the same radii on all grids).
        step = nr // 100
        annulus.append(np.sum((rates * grid.area)[25 * step:75 * step]))
        far = grid.ri[:-1] > 2 * PROFILE.r_g
        errors.append(np.max(np.abs(rates[far] / (scale * PROFILE.shape(grid.r[far])) - 1)))
    np.testing.assert_allclose(annulus, annulus[0], rtol=1e-13)
    ratios = np.array(errors[:-1]) / np.array(errors[1:])
    assert errors[0] < 1e-3 and np.all((ratios > 3.9) & (ratios < 4.1)), (errors, ratios)


def test_limiter_never_removes_more_than_a_cell_holds(rng):
    """sigma - dt * rate >= 0 exactly, including where the cap binds and rounding would overshoot;
    rates that the gas can carry are kept; empty cells get no sink; NaN stays NaN."""
    sigma = 10 ** rng.uniform(-40, 5, 20000)
    sigma[::97] = 0.0
    sigma[::89] = 5e-324
    for dt in (0.3, 3.1e9, 7.7e13):
        demand = sigma / dt * 10 ** rng.uniform(-2, 2, sigma.size)
        rates = limited_rates(demand, sigma, dt)
        assert np.all(sigma - dt * rates >= 0)
        assert np.all((rates >= 0) & (rates <= demand))
        carried = (demand <= sigma / dt * (1 - 1e-12)) & (sigma / dt > 1e-300)
        np.testing.assert_array_equal(rates[carried], demand[carried])
        assert not np.any(rates[sigma == 0])
        # This sample does hold cells where the unrounded cap sigma / dt would overshoot.
        assert np.any(sigma - dt * np.minimum(demand, sigma / dt) < 0)
    bad = limited_rates(np.array([1.0, 1.0, 1.0]), np.array([math.nan, -1.0, 2.0]), 1.0)
    assert math.isnan(bad[0]) and bad[1] == 0 and bad[2] == 1.0
    np.testing.assert_array_equal(sink_coefficients(np.array([1.0, 1.0, 2.0, 1.0]), np.array([0.0, -1.0, 4.0, math.nan])),
                                  [0.0, 0.0, 0.5, math.nan])


def _implicit_operator(grid, dt):
    """The banded form of I - dt J for the viscous transport of a solar-type disk (jac_abc)."""
    disk = Disk(grid.r, MSUN, 1e-3, 2.3 * float(gas_f.constants.m_p))
    a, b, c = gas_f.jac_abc(grid.area, disk.viscosity(3.828e33), grid.r, grid.ri, np.zeros(grid.nr))
    banded = np.zeros((3, grid.nr))
    banded[0, 1:] = -dt * c[:-1]
    banded[1] = 1.0 - dt * b
    banded[2, :-1] = -dt * a[1:]
    return banded


@pytest.mark.parametrize("mdot_factor", [1.0, 1e4])
def test_both_forms_keep_sigma_non_negative_through_an_implicit_step(mdot_factor):
    """A limited explicit source removes exactly its rate times dt, the linear sink k = rate/Sigma less
    (by Sigma_new/Sigma_old); neither makes Sigma negative, also where the wind empties whole cells."""
    # Out to 300 au the disk holds gas everywhere at 3 Myr; a rate 1e4 times larger empties cells.
    grid = Grid.make(200, 1.0 * AU, 300.0 * AU)
    exact = ViscousSpreadingDisk(0.01 * MSUN, 30 * AU, 2.5e6 * YEAR)
    sigma = exact.sigma(grid.r, 3e6 * YEAR)
    dt = 5e3 * YEAR
    operator = _implicit_operator(grid, dt)
    demand = PROFILE.surface_rates(grid, mdot_factor * MDOT, include_edge_cells=False)
    rates = limited_rates(demand, sigma, dt)
    assert (np.sum(rates * grid.area) == pytest.approx(mdot_factor * MDOT, rel=1e-13)) == (mdot_factor == 1.0)

    explicit = linalg.solve_banded((1, 1), operator, sigma - dt * rates)
    k = sink_coefficients(rates, sigma)
    with_sink = operator.copy()
    with_sink[1] += dt * k
    linear = linalg.solve_banded((1, 1), with_sink, sigma)
    for new in (explicit, linear):
        assert np.all(new >= 0)
    removed_linear = dt * np.sum(k * linear * grid.area)
    assert removed_linear < dt * np.sum(rates * grid.area)


def test_uv_switch_estimate_is_the_late_crossing_of_the_accretion_rate():
    """t_nu^(1/3) (M0 / (2 Mdot_PE))^(2/3) against the time at which the gamma = 1 disk's accretion
    rate falls to Mdot_PE: the two differ by t_nu, relatively t_nu / t."""
    t_nu, mass = 2.5e5 * YEAR, 0.05 * MSUN
    for mdot_pe in (1e-10 * MSUN / YEAR, 1e-11 * MSUN / YEAR):
        disk = ViscousSpreadingDisk(mass, 30 * AU, t_nu)
        crossing = optimize.brentq(lambda t: disk.accretion_rate(t) - mdot_pe, 0.0, 1e12 * YEAR, rtol=1e-14)
        estimate = uv_switch_time(t_nu, mass, mdot_pe)
        assert estimate - crossing == pytest.approx(t_nu, rel=1e-8)
        assert estimate / crossing - 1 < 0.05


@pytest.mark.parametrize("call, message", [
    (lambda: EUVDiffuseProfile(0.0), "r_g must be positive and finite, not 0.0"),
    (lambda: gravitational_radius(-MSUN), "mstar must be positive and finite"),
    (lambda: PROFILE.surface_rates(Grid.make(10, AU, 1000 * AU), -1.0), "mdot must be finite and >= 0, not -1.0"),
    (lambda: PROFILE.surface_rates(Grid.make(10, AU, 5 * AU), MDOT), "the profile is zero on every cell"),
    (lambda: PROFILE.surface_rates(Grid.make(10, AU, 9.5 * AU), MDOT, include_edge_cells=False),
     "the profile is zero on every cell"),
    (lambda: limited_rates(np.ones(3), np.ones(3), 0.0), "dt must be positive and finite, not 0.0"),
    (lambda: limited_rates(np.ones(3), np.ones(4), 1.0), "sigma_dot and sigma must have the same shape"),
    (lambda: uv_switch_time(1.0, 1.0, 0.0), "mdot_pe must be positive and finite"),
])
def test_bad_arguments_are_refused(call, message):
    with pytest.raises(ValueError, match="^" + message):
        call()
    # A zero rate on a grid the profile does not reach is no error: nothing is removed.
    assert not np.any(PROFILE.surface_rates(Grid.make(10, AU, 5 * AU), 0.0))
