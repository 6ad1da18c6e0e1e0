"""Pressure-gradient parameter and radial velocities: eta_midplane, v_visc, v_rad."""

import numpy as np
import pytest

import gas_f
from helpers import radial_grid
from reference.agreement import assert_same_doubles
from reference.numpy_forms import NumpyForms, quiet


# ---------------------------------------------------------------- helpers

FORMS = NumpyForms(gas_f.constants)
eta_ref, v_visc_ref, v_rad_ref = quiet(FORMS.eta_midplane), quiet(FORMS.v_visc), quiet(FORMS.v_rad)


def disk_inputs(rng, nr):
    r, ri = radial_grid(rng, nr)
    return dict(
        r=r, ri=ri,
        hp=rng.uniform(0.02, 0.1, nr) * r,
        p=rng.uniform(0.5, 2.0, nr),
        sigma=rng.uniform(0.5, 2.0, nr),
        nu=rng.uniform(0.5, 2.0, nr),
    )


# ------------------------------------------------------------- exactness

@pytest.mark.parametrize("nr", [1, 2, 3, 4, 5, 8, 33, 1000, 10001])
def test_eta_midplane_matches_formula(rng, nr):
    d = disk_inputs(rng, nr)
    got = gas_f.eta_midplane(d["hp"], d["p"], d["r"], d["ri"])
    assert_same_doubles(got, eta_ref(d["hp"], d["p"], d["r"], d["ri"]))


@pytest.mark.parametrize("nr", [1, 2, 3, 4, 5, 6, 9, 100, 10000])
def test_v_visc_matches_formula(rng, nr):
    d = disk_inputs(rng, nr)
    got = gas_f.v_visc(d["sigma"], d["nu"], d["r"], d["ri"])
    assert_same_doubles(got, v_visc_ref(d["sigma"], d["nu"], d["r"], d["ri"]))


@pytest.mark.parametrize("nr", [1, 2, 3, 7, 64, 10001])
def test_v_rad_matches_formula(rng, nr):
    args = [rng.normal(size=nr) for _ in range(7)]
    assert_same_doubles(gas_f.v_rad(*args), v_rad_ref(*args))


def test_v_rad_matches_formula_with_special_values():
    special = [0.0, -0.0, 1.0, -2.5, np.inf, -np.inf, np.nan, 1e-310, 1e300]
    cols = np.array(np.meshgrid(*[special] * 3, indexing="ij")).reshape(3, -1)
    nr = cols.shape[1]
    one = np.ones(nr)
    a, b, eta = cols
    vv, vtor = eta[::-1].copy(), -b
    args = (a, b, eta, one * 3.0, one * 0.5, vv, vtor)
    assert_same_doubles(gas_f.v_rad(*args), v_rad_ref(*args))


# ------------------------------------------------------- small grids

@pytest.mark.parametrize("routine", ["eta_midplane", "v_visc"])
def test_one_cell_gradient_is_zero(routine):
    # A single cell has no segment: the interfaces carry its own value and
    # the gradient across the cell is zero, giving -0.0.
    out = getattr(gas_f, routine)([2.0], [3.0], [5.0], [4.0, 6.0])
    assert out.shape == (1,)
    assert out[0] == 0.0 and np.signbit(out[0])


@pytest.mark.parametrize("routine", ["eta_midplane", "v_visc"])
def test_no_cells_gives_empty(routine):
    # With nr = 0 every cell array still needs one (unread) element.
    out = getattr(gas_f, routine)([], [np.nan], [np.nan], [1.0])
    assert out.shape == (0,) and out.dtype == np.float64


def test_v_rad_no_cells_gives_empty():
    # a defines nr = 0; the other six still need one (unread) element.
    assert gas_f.v_rad([], *[[np.nan]] * 6).shape == (0,)


def test_v_visc_two_cells_keeps_common_formula():
    # No end-cell extrapolation: both cells come from the interface gradient
    # of the straight line through the two centres.
    sigma, nu, r, ri = [1.0, 2.0], [1.0, 1.0], [4.0, 9.0], [3.0, 6.0, 10.0]
    got = gas_f.v_visc(sigma, nu, r, ri)
    assert_same_doubles(got, v_visc_ref(*map(np.asarray, (sigma, nu, r, ri)), extrapolate_ends=False))
    # q = (2, 6) on centres (4, 9): slope 0.8 at every interface.
    np.testing.assert_allclose(got, [-(0.8 * 3.0) / (2.0 * 1.0), -(0.8 * 3.0) / (3.0 * 2.0)], rtol=1e-15)


# ------------------------------------------------------ eta properties

@pytest.mark.parametrize("slope", [0.37, -0.37, 2.0, -1e-3])
def test_eta_linear_pressure_gives_its_slope(rng, slope):
    nr = 40
    d = disk_inputs(rng, nr)
    r, ri, hp = d["r"], d["ri"], d["hp"]
    p = 100.0 + slope * r
    eta = gas_f.eta_midplane(hp, p, r, ri)
    want = -(hp * hp * 0.5 / (p * r)) * slope
    # Every cell, the end cells with their extrapolated interface included.
    np.testing.assert_allclose(eta, want, rtol=1e-9, atol=0)


def test_eta_uniform_pressure_is_negative_zero(rng):
    d = disk_inputs(rng, 17)
    eta = gas_f.eta_midplane(d["hp"], np.full(17, 3.25), d["r"], d["ri"])
    assert np.all(eta == 0.0) and np.all(np.signbit(eta))


@pytest.mark.parametrize("power, sign", [(-2.75, 1.0), (-0.5, 1.0), (1.5, -1.0), (3.0, -1.0)])
def test_eta_sign_follows_pressure_slope(rng, power, sign):
    # Falling pressure pushes outward support down: eta > 0; rising: eta < 0.
    d = disk_inputs(rng, 25)
    eta = gas_f.eta_midplane(d["hp"], d["r"] ** power, d["r"], d["ri"])
    assert np.all(np.sign(eta) == sign)


# --------------------------------------------------- v_visc properties

def test_v_visc_constant_q_gives_zero(rng):
    # r = 4^k and nu = 2^(-m_k - k), sigma = c * 2^m_k make
    # sigma * nu * sqrt(r) exactly c in every cell.
    nr = 24
    k = np.arange(nr)
    m = rng.integers(-20, 20, nr)
    r = 4.0 ** k
    ri = np.concatenate([[0.5], 2.5 * 4.0 ** k[:-1], [2.0 * r[-1]]])
    sigma = 1.7 * 2.0 ** m
    nu = 2.0 ** (-m - k).astype(float)
    assert np.all((sigma * nu) * np.sqrt(r) == 1.7)
    vv = gas_f.v_visc(sigma, nu, r, ri)
    assert np.all(vv == 0.0)


def test_v_visc_end_cells_on_straight_lines(rng):
    nr = 30
    d = disk_inputs(rng, nr)
    r = d["r"]
    vv = gas_f.v_visc(d["sigma"], d["nu"], r, d["ri"])
    scale = np.max(np.abs(vv))
    first = vv[1] + (vv[2] - vv[1]) * (r[0] - r[1]) / (r[2] - r[1])
    last = vv[-3] + (vv[-2] - vv[-3]) * (r[-1] - r[-3]) / (r[-2] - r[-3])
    assert abs(vv[0] - first) <= 1e-13 * scale
    assert abs(vv[-1] - last) <= 1e-13 * scale
    # The line through cells nr-2 and nr-1 (not through nr-1 and nr).
    assert abs(vv[-1] - vv[-2]) > 1e-6 * scale


def test_v_visc_outer_interfaces_do_not_reach_result(rng):
    # Only interfaces 2..nr feed cells 2..nr-1, and the end cells are rebuilt
    # from those, so moving the two outer interfaces changes nothing.
    d = disk_inputs(rng, 12)
    ri2 = d["ri"].copy()
    ri2[0] = 0.5 * (ri2[0] + 1.0)
    ri2[-1] = ri2[-1] + 3.0
    a = gas_f.v_visc(d["sigma"], d["nu"], d["r"], d["ri"])
    b = gas_f.v_visc(d["sigma"], d["nu"], d["r"], ri2)
    assert_same_doubles(b, a)


def test_v_visc_three_cells(rng):
    d = disk_inputs(rng, 3)
    args = (d["sigma"], d["nu"], d["r"], d["ri"])
    got = gas_f.v_visc(*args)
    plain = v_visc_ref(*args, extrapolate_ends=False).tolist()
    # Cell 2 is the common formula; cell 3 is rebuilt from the line through
    # the new cell 1 and cell 2, which lands on its own value again.
    assert got[1] == plain[1]
    assert got[2] == pytest.approx(plain[2], rel=1e-12, abs=1e-14 * abs(plain[1]))
    # The last cell's rebuild reads the first cell's extrapolated value v1,
    # not its common-formula value plain[0].
    r, v = d["r"].tolist(), list(plain)
    v1 = ((r[0] - r[1]) * (v[2] - v[1])) / (r[2] - r[1]) + v[1]
    v3 = ((r[2] - r[0]) * (v[1] - v1)) / (r[1] - r[0]) + v1
    assert got[0] == v1 and got[2] == v3


# ------------------------------------------------------ v_rad properties

def test_v_rad_selects_its_parts(rng):
    nr = 50
    eta, omegak, r, vv, vtor = (rng.normal(size=nr) for _ in range(5))
    one, zero = np.ones(nr), np.zeros(nr)
    assert_same_doubles(gas_f.v_rad(one, zero, eta, omegak, r, vv, zero), vv)
    assert_same_doubles(gas_f.v_rad(zero, one, eta, omegak, r, vv, zero), ((2.0 * eta) * r) * omegak)
    # vtor is added unweighted.
    got = gas_f.v_rad(zero, zero, eta, omegak, r, vv, vtor)
    np.testing.assert_array_equal(got, vtor)
