"""Mass transport: interface fluxes, sources, floor and time step, and an explicit step."""

import math

import numpy as np
import pytest

import gas_f
from helpers import passive_disk, radial_grid
from reference.agreement import assert_same_doubles
from reference.numpy_forms import NumpyForms, quiet


# ---------------------------------------------------------------- helpers

fi_ref, s_hyd_ref, s_tot_ref = quiet(NumpyForms.fi), quiet(NumpyForms.s_hyd), quiet(NumpyForms.s_tot)
floor_ref, timestep_ref = quiet(NumpyForms.enforce_floor), quiet(NumpyForms.timestep)


def velocities(rng, nr):
    """Mixed-sign velocities with a few exact zeros."""
    v = rng.normal(size=nr)
    v[rng.random(nr) < 0.1] = 0.0
    return v


# ------------------------------------------------------------- exactness

@pytest.mark.parametrize("nr", [1, 2, 3, 4, 5, 8, 101, 10000])
def test_fi_matches_formula(rng, nr):
    r, ri = radial_grid(rng, nr)
    sigma, v = rng.uniform(0.1, 10.0, nr), velocities(rng, nr)
    assert_same_doubles(gas_f.fi(sigma, v, r, ri), fi_ref(sigma, v, r, ri))


def test_fi_matches_formula_with_special_values(rng):
    nr = 60
    r, ri = radial_grid(rng, nr)
    sigma, v = rng.uniform(0.1, 10.0, nr), velocities(rng, nr)
    v[[0, 7, 30, -1]] = -0.0
    v[[12, 45]] = np.nan
    v[20] = np.inf
    sigma[50] = np.nan
    sigma[25] = 0.0
    assert_same_doubles(gas_f.fi(sigma, v, r, ri), fi_ref(sigma, v, r, ri))


@pytest.mark.parametrize("nr", [0, 1, 2, 3, 7, 1000, 10001])
def test_s_hyd_matches_formula(rng, nr):
    _, ri = radial_grid(rng, nr)
    fi = rng.normal(size=nr + 1)
    assert_same_doubles(gas_f.s_hyd(fi, ri), s_hyd_ref(fi, ri))


@pytest.mark.parametrize("nr", [1, 2, 3, 4, 9, 10000])
def test_s_tot_matches_formula(rng, nr):
    s_ext, s_hyd = rng.normal(size=nr), rng.normal(size=nr)
    assert_same_doubles(gas_f.s_tot(s_ext, s_hyd), s_tot_ref(s_ext, s_hyd))


@pytest.mark.parametrize("nr", [1, 2, 3, 10, 9999])
def test_enforce_floor_matches_rule(rng, nr):
    sigma, floor = rng.uniform(0, 1, nr), rng.uniform(0, 1, nr)
    floor[::5] = sigma[::5]
    assert_same_doubles(gas_f.enforce_floor(sigma, floor), floor_ref(sigma, floor))


@pytest.mark.parametrize("nr", [1, 2, 3, 4, 5, 50, 10000])
def test_timestep_matches_rule(rng, nr):
    s = rng.normal(size=nr)
    sigma = rng.uniform(0.5, 2.0, nr)
    floor = np.where(rng.random(nr) < 0.3, sigma, rng.uniform(0.0, 1.0, nr))
    dt = gas_f.timestep(s, sigma, floor)
    assert type(dt) is float
    assert dt == timestep_ref(s, sigma, floor)


@pytest.mark.parametrize("routine, args", [
    ("s_hyd", ([np.nan], [np.nan])),
    ("s_tot", ([], [np.nan])),
    ("enforce_floor", ([], [np.nan])),
])
def test_no_cells_gives_empty(routine, args):
    out = getattr(gas_f, routine)(*args)
    assert out.shape == (0,) and out.dtype == np.float64


# ---------------------------------------------------------------- fi

def test_fi_no_cells_has_zero_flux():
    out = gas_f.fi([], [0.0], [0.0], [1.0])
    assert out.shape == (1,)
    assert out[0] == 0.0 and not np.signbit(out[0])


@pytest.mark.parametrize("v", [2.5, -2.5])
def test_fi_one_cell(v):
    out = gas_f.fi([3.0], [v], [2.0], [1.0, 3.0])
    np.testing.assert_array_equal(out, [3.0 * min(v, 0.0), 3.0 * max(v, 0.0)])


@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_fi_one_signed_velocity(rng, sign):
    nr = 40
    r, ri = radial_grid(rng, nr)
    sigma = rng.uniform(0.1, 10.0, nr)
    v = sign * rng.uniform(0.1, 3.0, nr)
    f = gas_f.fi(sigma, v, r, ri)
    v_i = gas_f.interpolation.interp1d(ri, r, v)
    if sign > 0:
        assert f[0] == 0.0
        np.testing.assert_array_equal(f[1:nr], sigma[:-1] * v_i[1:nr])
        assert f[nr] == sigma[-1] * v[-1]
    else:
        assert f[0] == sigma[0] * v[0]
        np.testing.assert_array_equal(f[1:nr], sigma[1:] * v_i[1:nr])
        assert f[nr] == 0.0


def test_fi_boundaries_only_let_mass_out(rng):
    for nr in [1, 2, 3, 10, 57]:
        for _ in range(20):
            r, ri = radial_grid(rng, nr)
            f = gas_f.fi(rng.uniform(0.1, 10.0, nr), rng.normal(size=nr), r, ri)
            assert f[0] <= 0.0 and f[nr] >= 0.0


def test_fi_zero_interface_velocity_gives_zero_flux():
    # The straight line from -1 at r=1 to 1 at r=3 crosses zero at ri=2.
    f = gas_f.fi([5.0, 7.0, 9.0], [-1.0, 1.0, 2.0], [1.0, 3.0, 4.0], [0.5, 2.0, 3.5, 4.5])
    assert f[1] == 0.0
    assert f[2] != 0.0


def test_fi_signed_zero_velocity_gives_positive_zero_flux(rng):
    # -0.0 is neither an inflow nor an outflow: both parts are +0.
    f = gas_f.fi([3.0], [-0.0], [2.0], [1.0, 3.0])
    assert np.all(f == 0.0) and not np.any(np.signbit(f))
    r, ri = radial_grid(rng, 6)
    f = gas_f.fi(np.ones(6), np.full(6, -0.0), r, ri)
    assert np.all(f == 0.0) and not np.any(np.signbit(f))


def test_fi_nan_velocity_reaches_its_fluxes(rng):
    nr = 9
    r, ri = radial_grid(rng, nr)
    sigma, v = rng.uniform(1.0, 2.0, nr), rng.uniform(0.5, 1.0, nr)
    v[4] = np.nan      # interfaces 4 and 5 (0-based) interpolate through cell 4
    v[-1] = np.nan     # interface nr-1 interpolates through it, interface nr takes it
    f = gas_f.fi(sigma, v, r, ri)
    np.testing.assert_array_equal(np.flatnonzero(np.isnan(f)), [4, 5, nr - 1, nr])
    # An inward NaN at the first cell is not dropped either.
    v2 = -np.ones(nr)
    v2[0] = np.nan
    assert np.isnan(gas_f.fi(sigma, v2, r, ri)[0])


# -------------------------------------------------------------- s_hyd

@pytest.mark.parametrize("nr", [1, 2, 10, 500])
def test_s_hyd_conserves_mass(rng, nr):
    _, ri = radial_grid(rng, nr)
    ri = ri * 1.5e13
    fi = rng.normal(size=nr + 1)
    shyd = gas_f.s_hyd(fi, ri)
    terms = shyd * (ri[1:] ** 2 - ri[:-1] ** 2) / 2.0
    boundary = ri[0] * fi[0] - ri[-1] * fi[-1]
    assert math.fsum(terms) == pytest.approx(boundary, rel=0, abs=1e-13 * math.fsum(np.abs(terms)))


def test_s_hyd_zero_fluxes_give_zero(rng):
    _, ri = radial_grid(rng, 12)
    assert np.all(gas_f.s_hyd(np.zeros(13), ri) == 0.0)


# -------------------------------------------------------------- s_tot

@pytest.mark.parametrize("nr", [1, 2])
def test_s_tot_small_grids_return_s_hyd(rng, nr):
    s_hyd = rng.normal(size=nr)
    s_hyd[0] = -0.0
    assert_same_doubles(gas_f.s_tot(np.full(nr, np.nan), s_hyd), s_hyd)


def test_s_tot_end_cells_ignore_external_source(rng):
    s_hyd = rng.normal(size=8)
    s_hyd[-1] = -0.0
    s_ext = np.full(8, 2.0)
    s_ext[[0, -1]] = np.nan
    s = gas_f.s_tot(s_ext, s_hyd)
    assert s[0] == s_hyd[0] and s[-1] == 0.0 and np.signbit(s[-1])
    np.testing.assert_array_equal(s[1:-1], s_hyd[1:-1] + 2.0)


# ------------------------------------------------------ enforce_floor

NAN = float("nan")


@pytest.mark.parametrize("sigma, floor, want", [
    (2.0, 1.0, 2.0),     # above the floor: unchanged
    (0.5, 1.0, 1.0),     # below: the floor
    (1.0, 1.0, 1.0),     # equal: that value
    (-3.0, 0.0, 0.0),
    (NAN, 1.0, NAN),     # a NaN sigma stays NaN
    (2.0, NAN, 2.0),     # a NaN floor leaves sigma
    (-0.0, 0.0, -0.0),   # of two zeros, sigma's sign is kept
    (0.0, -0.0, 0.0),
    (-np.inf, -1e308, -1e308),
    (np.inf, np.inf, np.inf),
])
def test_enforce_floor_rules(sigma, floor, want):
    s, f = np.array([sigma, 5.0]), np.array([floor, 1.0])
    s0, f0 = s.copy(), f.copy()
    out = gas_f.enforce_floor(s, f)
    assert_same_doubles(out, [want, 5.0])
    assert_same_doubles(s, s0)
    assert_same_doubles(f, f0)


# ----------------------------------------------------------- timestep

def test_timestep_worked_example():
    assert gas_f.timestep([-9.0, -0.5, -9.0], [1e-3, 2.0, 1e-3], [0.0, 1.0, 0.0]) == 4.0


@pytest.mark.parametrize("nr", [0, 1, 2])
def test_timestep_needs_an_interior_cell(nr):
    # nr = 0 still needs one (unread) element in sigma and sigmafloor.
    m = max(nr, 1)
    assert gas_f.timestep(-np.ones(nr), np.ones(m), np.zeros(m)) == 1e100


@pytest.mark.parametrize("s2, sigma2, floor2", [
    (NAN, 2.0, 1.0),       # NaN source is not negative
    (0.0, 2.0, 1.0),
    (-0.0, 2.0, 1.0),      # negative zero is not below zero
    (1.0, 2.0, 1.0),
    (-0.5, 1.0, 1.0),      # at the floor
    (-0.5, 0.5, 1.0),      # below the floor
    (-0.5, NAN, 1.0),
    (-0.5, 2.0, NAN),
    (-np.inf, np.inf, 1.0),  # candidate is NaN and never replaces
    (-1.0, 1e200, 0.0),    # candidate above the initial value
])
def test_timestep_cells_that_do_not_limit(s2, sigma2, floor2):
    # Cells 1 and 4 are boundary cells and never count.
    s = [-1e30, s2, 1.0, -1e30]
    sigma = [1.0, sigma2, 1.0, 1.0]
    floor = [0.0, floor2, 0.0, 0.0]
    assert gas_f.timestep(s, sigma, floor) == 1e100


def test_timestep_takes_smallest_interior_candidate():
    s = [-100.0, -1.0, -4.0, -0.5, -2.0, -100.0]
    sigma = [1.0, 2.0, 2.0, 2.0, 2.0, 1.0]
    floor = [0.0, 0.0, 0.0, 0.0, 2.0, 0.0]   # cell 5 sits at its floor
    assert gas_f.timestep(s, sigma, floor) == 0.5


# ------------------------------------------------- explicit transport step

def test_explicit_step_conserves_mass():
    d = passive_disk(120)
    r, ri, area, omegak, cs, h, nu = (d[k] for k in ("r", "ri", "area", "omegak", "cs", "hp", "nu"))
    nr = r.size
    sigma = d["sigma"]
    floor = np.full(nr, 1e-30)
    ones, zeros = np.ones(nr), np.zeros(nr)
    mass0 = math.fsum(sigma * area)
    lost = []
    for _ in range(40):
        p = gas_f.p_midplane(cs, gas_f.rho_midplane(h, sigma))
        eta = gas_f.eta_midplane(h, p, r, ri)
        vv = gas_f.v_visc(sigma, nu, r, ri)
        v = gas_f.v_rad(ones, np.full(nr, 1e-4), eta, omegak, r, vv, zeros)
        f = gas_f.fi(sigma, v, r, ri)
        s = gas_f.s_tot(zeros, gas_f.s_hyd(f, ri))
        dt_limit = gas_f.timestep(s, sigma, floor)
        dt_diff = np.min(np.diff(ri) ** 2 / nu)
        dt_adv = np.min(np.diff(ri) / np.abs(v))
        dt = 0.2 * min(dt_limit, dt_diff, dt_adv)
        new = sigma + dt * s
        assert np.all(new > floor)          # the floor stays inactive
        sigma = gas_f.enforce_floor(new, floor)
        assert np.array_equal(sigma, new)
        lost.append(2.0 * math.pi * (ri[0] * f[0] - ri[-1] * f[-1]) * dt)
    change = math.fsum(sigma * area) - mass0
    # The boundary transport is far above rounding, and it is all that changes the mass.
    assert abs(change) > 1e-9 * mass0
    assert change == pytest.approx(math.fsum(lost), rel=0, abs=1e-13 * mass0)
