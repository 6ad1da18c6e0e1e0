"""Implicit update: transport Jacobian, boundary rates and fluxes, Euler operator, a full step."""

import ctypes
import math

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import gas_f
from disk_evolution import TridiagonalPattern
from helpers import passive_disk, radial_grid
from reference.agreement import assert_same_doubles
from reference.numpy_forms import NumpyForms, quiet


# ---------------------------------------------------------------- helpers

def jac_ref(area, nu, r, ri, v, twopi):
    """The three diagonals of the NumPy form, with 2 pi taken as `twopi`."""
    forms = NumpyForms(gas_f.constants)
    forms.twopi = twopi
    return quiet(forms.jac_abc)(*map(np.asarray, (area, nu, r, ri, v)))


def transport_phi(nu, r, ri, v, x):
    """r-weighted transport through interfaces 1..nr-1 (0-based), grouped form."""
    v_i = gas_f.interpolation.interp1d(ri, r, v)
    v_pos, v_neg = np.maximum(v_i, 0.0), np.minimum(v_i, 0.0)
    visc_i, visc_c = np.sqrt(ri) * 3.0, nu / np.sqrt(r)
    i = np.arange(1, r.size)
    return (v_pos[i] * r[i - 1] * x[i - 1] + v_neg[i] * r[i] * x[i]
            - visc_i[i] * (visc_c[i] * r[i] * x[i] - visc_c[i - 1] * r[i - 1] * x[i - 1]) / (r[i] - r[i - 1]))


boundaries_ref, jacobian_ref = quiet(NumpyForms.implicit_boundaries), quiet(NumpyForms.modified_jacobian)
rhs_ref = quiet(NumpyForms.modified_rhs)


def tridiagonal_csc(a, b, c):
    """CSC form of the rows a(k)x(k-1) + b(k)x(k) + c(k)x(k+1), storing every entry, zeros included."""
    pattern = TridiagonalPattern(b.size)
    return pattern.matrix(pattern.fill(a, b, c))


def jac_inputs(rng, nr):
    r, ri = radial_grid(rng, nr)
    area = rng.uniform(0.5, 2.0, nr) * math.pi * (ri[1:] ** 2 - ri[:-1] ** 2)
    nu = rng.uniform(0.1, 2.0, nr)
    v = rng.normal(size=nr)
    v[rng.random(nr) < 0.1] = 0.0
    return area, nu, r, ri, v


TWOPI = float(gas_f.constants.twopi)
KERNELS = ctypes.CDLL(gas_f.__file__)


def ptr(x):
    return None if x is None else ctypes.c_void_p(x.ctypes.data)


# ------------------------------------------------------------ jac_abc

@pytest.mark.parametrize("nr", [1, 2, 3, 4, 5, 8, 101, 10000])
def test_jac_abc_matches_accumulation(rng, nr):
    args = jac_inputs(rng, nr)
    got = gas_f.jac_abc(*args)
    assert isinstance(got, tuple) and len(got) == 3
    for g, w in zip(got, jac_ref(*args, TWOPI)):
        assert_same_doubles(g, w)


def test_jac_abc_matches_accumulation_with_special_values(rng):
    area, nu, r, ri, v = jac_inputs(rng, 40)
    v[[3, 20]] = np.nan
    v[[0, 10, 11, -1]] = -0.0
    v[30] = np.inf
    nu[15] = 0.0
    area[25] = 0.0
    area[[0, 33]] = -area[[0, 33]]
    area[-1] = np.nan
    got = gas_f.jac_abc(area, nu, r, ri, v)
    for g, w in zip(got, jac_ref(area, nu, r, ri, v, TWOPI)):
        assert_same_doubles(g, w)


def test_jac_abc_no_cells():
    out = gas_f.jac_abc([], [np.nan], [np.nan], [1.0], [np.nan])
    assert len(out) == 3 and all(x.shape == (0,) for x in out)


@pytest.mark.parametrize("nr", [1, 2, 3, 6])
def test_jac_abc_boundary_rows_are_zero(rng, nr):
    out = np.array(gas_f.jac_abc(*jac_inputs(rng, nr)))
    assert out.shape == (3, nr)
    boundary = out[:, [0, nr - 1]]
    assert np.all(boundary == 0.0) and not np.any(np.signbit(boundary))
    if nr == 3:
        assert np.all(out[:, 1] != 0.0)


@pytest.mark.parametrize("nr", [1, 2])
def test_jac_abc_small_grids_read_only_areas(nr):
    # Every row is a boundary row: no interpolation, no transport terms.
    nan = np.full(nr, np.nan)
    out = gas_f.jac_abc(np.full(nr, 2.0), nan, nan, np.full(nr + 1, np.nan), nan)
    for x in out:
        assert_same_doubles(x, np.zeros(nr))


@pytest.mark.parametrize("area0, want", [(0.0, np.nan), (-2.0, -0.0), (np.nan, np.nan), (np.inf, 0.0)])
def test_jac_abc_boundary_row_is_zero_times_scale(rng, area0, want):
    for nr in (1, 2, 5):
        area, nu, r, ri, v = jac_inputs(rng, nr)
        area[-1] = area0
        out = gas_f.jac_abc(area, nu, r, ri, v)
        assert_same_doubles([x[-1] for x in out], [want] * 3)


@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_jac_abc_advection_only(rng, sign):
    nr = 30
    area, _, r, ri, _ = jac_inputs(rng, nr)
    v = sign * rng.uniform(0.1, 2.0, nr)
    a, b, c = gas_f.jac_abc(area, np.zeros(nr), r, ri, v)
    v_i = gas_f.interpolation.interp1d(ri, r, v)
    scale = TWOPI / area
    k = np.arange(1, nr - 1)
    if sign > 0:
        np.testing.assert_array_equal(a[k], (v_i[k] * r[k - 1]) * scale[k])
        np.testing.assert_array_equal(b[k], -(v_i[k + 1] * r[k]) * scale[k])
        assert np.all(c == 0.0)
    else:
        assert np.all(a == 0.0)
        np.testing.assert_array_equal(b[k], (v_i[k] * r[k]) * scale[k])
        np.testing.assert_array_equal(c[k], -(v_i[k + 1] * r[k + 1]) * scale[k])


def test_jac_abc_diffusion_only_signs(rng):
    nr = 50
    area, nu, r, ri, _ = jac_inputs(rng, nr)
    a, b, c = gas_f.jac_abc(area, nu, r, ri, np.zeros(nr))
    assert np.all(a[1:-1] > 0) and np.all(c[1:-1] > 0) and np.all(b[1:-1] < 0)


def test_jac_abc_nan_velocity_reaches_rows_of_its_interfaces(rng):
    nr = 9
    area, nu, r, ri, v = jac_inputs(rng, nr)
    v[4] = np.nan   # interfaces 4 and 5 (0-based) interpolate through cell 4
    a, b, c = gas_f.jac_abc(area, nu, r, ri, v)
    nan = np.isnan(np.array([a, b, c]))
    want = np.zeros_like(nan)
    want[1:, 3] = True        # row 3: its outer interface 4 (b, c)
    want[:, 4] = True         # row 4: both interfaces
    want[:2, 5] = True        # row 5: its inner interface 5 (a, b)
    np.testing.assert_array_equal(nan, want)


@pytest.mark.parametrize("nr", [3, 4, 20, 300])
def test_jac_abc_conserves(rng, nr):
    area, nu, r, ri, v = jac_inputs(rng, nr)
    a, b, c = gas_f.jac_abc(area, nu, r, ri, v)
    x = rng.uniform(0.1, 5.0, nr)
    k = np.arange(1, nr - 1)
    rows = (area[k] / TWOPI) * (a[k] * x[k - 1] + b[k] * x[k] + c[k] * x[k + 1])
    phi = transport_phi(nu, r, ri, v, x)
    size = math.fsum(np.abs((area[k] / TWOPI) * np.array([a[k] * x[k - 1], b[k] * x[k], c[k] * x[k + 1]])).ravel())
    assert math.fsum(rows) == pytest.approx(phi[0] - phi[-1], rel=0, abs=1e-13 * size)


def test_jac_abc_reads_twopi_and_nothing_else(rng, restore_constants):
    area, nu, r, ri, v = jac_inputs(rng, 25)
    base = np.array(gas_f.jac_abc(area, nu, r, ri, v))
    sigma = rng.uniform(1, 2, 25)
    fi = gas_f.fi(sigma, v, r, ri)
    others = lambda: (gas_f.fi(sigma, v, r, ri), gas_f.s_hyd(fi, ri), gas_f.v_visc(sigma, nu, r, ri),
                      gas_f.implicit_boundaries(3.0, fi, ri, sigma, sigma * 1.5),
                      gas_f.modified_rhs(3.0, sigma, v))
    before = others()
    restore_constants.twopi = 2.0 * TWOPI
    doubled = np.array(gas_f.jac_abc(area, nu, r, ri, v))
    np.testing.assert_array_equal(doubled, 2.0 * base)
    for got, want in zip(others(), before):
        assert_same_doubles(got, want)
    restore_constants.twopi = 1.0
    for g, w in zip(gas_f.jac_abc(area, nu, r, ri, v), jac_ref(area, nu, r, ri, v, 1.0)):
        assert_same_doubles(g, w)
    # pi is not what the Jacobian reads.
    restore_constants.twopi = TWOPI
    restore_constants.pi = 3.0
    np.testing.assert_array_equal(np.array(gas_f.jac_abc(area, nu, r, ri, v)), base)


# --------------------------------------------------- implicit_boundaries

@pytest.mark.parametrize("nr", [1, 2, 3, 5, 100, 10000])
def test_implicit_boundaries_matches_formula(rng, nr):
    _, ri = radial_grid(rng, nr)
    fi = rng.normal(size=nr + 1)
    sigma, sigmaold = rng.uniform(1, 2, nr), rng.uniform(1, 2, nr)
    for dt in (0.37, 0.0, 1e5, -1e-100):
        assert_same_doubles(gas_f.implicit_boundaries(dt, fi, ri, sigma, sigmaold),
                            boundaries_ref(dt, fi, ri, sigma, sigmaold))


def test_implicit_boundaries_unchanged_state(rng):
    nr = 7
    _, ri = radial_grid(rng, nr)
    fi, sigma = rng.normal(size=nr + 1), rng.uniform(1, 2, nr)
    ret = gas_f.implicit_boundaries(2.5, fi, ri, sigma, sigma)
    np.testing.assert_array_equal(ret, [0.0, 0.0, ri[1] * fi[1] / ri[0], ri[nr - 1] * fi[nr - 1] / ri[nr]])


def test_implicit_boundaries_zero_step():
    ret = gas_f.implicit_boundaries(0.0, [0.0, 0.0, 0.0, 0.0], [1.0, 2.0, 3.0, 4.0], [5.0, 0.0, 3.0], [5.0, 0.0, 2.0])
    assert ret[0] == 0.0 and ret[1] == 1e100


def test_implicit_boundaries_reads_only_its_elements(rng):
    nr = 6
    _, ri = radial_grid(rng, nr)
    fi, sigma, sigmaold = rng.normal(size=nr + 1), rng.uniform(1, 2, nr), rng.uniform(1, 2, nr)
    want = gas_f.implicit_boundaries(1.5, fi, ri, sigma, sigmaold)
    blank = lambda x, keep: np.where(np.isin(np.arange(x.size), keep), x, np.nan)
    got = gas_f.implicit_boundaries(1.5, blank(fi, [1, nr - 1]), blank(ri, [0, 1, nr - 1, nr]),
                                    blank(sigma, [0, nr - 1]), blank(sigmaold, [0, nr - 1]))
    np.testing.assert_array_equal(got, want)


def test_implicit_boundaries_one_cell():
    # Both rates come from the one cell; the inner flux ret[2] reads fi[1],
    # the outer flux ret[3] reads fi[0].
    ri, sigma, old = [1.0, 2.0], [3.0], [1.0]
    ret = gas_f.implicit_boundaries(0.5, [np.nan, 4.0], ri, sigma, old)
    assert ret[0] == ret[1] and np.all(np.isfinite(ret[:3])) and np.isnan(ret[3])
    ret = gas_f.implicit_boundaries(0.5, [4.0, np.nan], ri, sigma, old)
    assert np.isnan(ret[2]) and np.all(np.isfinite(ret[[0, 1, 3]]))


@pytest.mark.parametrize("nr", [2, 3, 40])
def test_implicit_boundaries_close_the_annulus_balance(rng, nr):
    _, ri = radial_grid(rng, nr)
    ri = ri * 1e13
    fi = rng.normal(size=nr + 1)
    sigma, sigmaold = rng.uniform(1, 2, nr), rng.uniform(1, 2, nr)
    ret = gas_f.implicit_boundaries(1e3, fi, ri, sigma, sigmaold)
    fluxes = fi.copy()
    fluxes[0], fluxes[-1] = ret[2], ret[3]
    shyd = gas_f.s_hyd(fluxes, ri)
    assert shyd[0] == pytest.approx(ret[0], rel=1e-12)
    assert shyd[-1] == pytest.approx(ret[1], rel=1e-12)


def test_implicit_boundaries_no_cells_from_python():
    ret = gas_f.implicit_boundaries(1.0, [np.nan], [np.nan], [np.nan], [np.nan])
    assert_same_doubles(ret, [0.0] * 4)


@pytest.mark.parametrize("nr", [0, -1])
def test_implicit_boundaries_no_cells_direct(nr):
    # Only ret exists; the other arrays are null and must not be read.
    guard = np.full(8, 777.0)
    ret = guard[2:6]
    f = KERNELS.implicit_boundaries_
    f.restype = None
    dt, n = ctypes.c_double(1.0), ctypes.c_int32(nr)
    f(ctypes.byref(dt), None, None, None, None, ptr(ret), ctypes.byref(n))
    assert_same_doubles(guard, [777.0, 777.0, 0.0, 0.0, 0.0, 0.0, 777.0, 777.0])


# ------------------------------------------------------ modified_jacobian

def random_csc(rng, nd, nc, decreasing=False):
    dat = rng.normal(size=nd)
    # nd = 0 still needs one (unread) element in ind.
    ind = rng.integers(0, nc + 1, max(nd, 1)).astype(np.int32)
    cuts = np.sort(rng.integers(0, nd + 1, nc + 1)).astype(np.int32)
    if decreasing and nc > 1:
        # Swap a few neighbouring offsets so that some columns run backwards.
        for j in rng.choice(nc, size=max(1, nc // 10), replace=False):
            cuts[j], cuts[j + 1] = cuts[j + 1], cuts[j]
    return dat, ind, cuts


@pytest.mark.parametrize("nd, nc", [(0, 0), (1, 1), (5, 3), (9, 4), (200, 60), (10000, 3000)])
@pytest.mark.parametrize("decreasing", [False, True])
def test_modified_jacobian_matches_rule(rng, nd, nc, decreasing):
    dat, ind, indptr = random_csc(rng, nd, nc, decreasing)
    for dt in (1.7, 0.0, -3.25):
        assert_same_doubles(gas_f.modified_jacobian(dt, dat, ind, indptr), jacobian_ref(dt, dat, ind, indptr))


@pytest.mark.parametrize("dt, dat, ind, indptr, want", [
    # column 1 stores its diagonal twice, column 3 is empty, column 4 lacks its diagonal
    (2.0, [1, 2, 3, 4, 5], [0, 0, 1, 0, 2], [0, 2, 4, 4, 5], [-1, -3, -5, -8, -10]),
    # the offsets cover only the first two entries
    (1.5, [1, 2, 3, 4], [0, 1, 2, 3], [0, 1, 2], [-0.5, -2, -4.5, -6]),
    # no columns at all
    (1.5, [1, 2, 3, 4], [0, 1, 2, 3], [0], [-1.5, -3, -4.5, -6]),
    # a decreasing column (3 -> 1) adds nothing
    (1.0, [1, 2, 3, 4], [0, 1, 2, 3], [0, 1, 3, 1, 4], [0, -1, -3, -3]),
])
def test_modified_jacobian_worked_examples(dt, dat, ind, indptr, want):
    assert_same_doubles(gas_f.modified_jacobian(dt, dat, ind, indptr), want)


def test_modified_jacobian_zero_step():
    a = gas_f.modified_jacobian(0.0, [2.0, -3.0, 4.0, 0.0, 5.0], [0, 1, 1, 0, 2], [0, 2, 4, 5])
    np.testing.assert_array_equal(a, [1.0, 0.0, 1.0, 0.0, 1.0])


def test_modified_jacobian_gives_identity_minus_step_times_j(rng):
    nr, dt = 40, 0.8
    a, b, c = gas_f.jac_abc(*jac_inputs(rng, nr))
    j = tridiagonal_csc(a, b, c)
    assert j.nnz == 3 * nr - 2
    np.testing.assert_array_equal(j.toarray(), sp.diags([a[1:], b, c[:-1]], [-1, 0, 1]).toarray())
    m = gas_f.modified_jacobian(dt, j.data, j.indices, j.indptr)
    want = (sp.identity(nr, format="csc") - dt * j).toarray()
    got = sp.csc_matrix((m, j.indices, j.indptr), shape=(nr, nr)).toarray()
    np.testing.assert_array_equal(got, want)
    # The boundary rows of the operator are rows of the identity.
    np.testing.assert_array_equal(got[[0, -1]], np.eye(nr)[[0, -1]])


@pytest.mark.parametrize("indptr, bad", [
    ([-1, 2, 5], (0, -1)),
    ([0, 6, 5], (1, 6)),
    ([0, 2, 2147483647], (2, 2147483647)),
    ([0, 3, -7, 5], (2, -7)),
    ([0, -2147483648, 9, 5], (1, -2147483648)),   # the first offending offset is named
])
def test_modified_jacobian_rejects_offsets_outside_entries(indptr, bad):
    j, value = bad
    with pytest.raises(gas_f._gas_f_error) as info:
        gas_f.modified_jacobian(1.0, np.ones(5), np.zeros(5, np.int32), np.array(indptr, np.int32))
    assert str(info.value) == f"offsets in indptr must lie in 0..nd: modified_jacobian:indptr[{j}]={value}, nd=5"


def test_modified_jacobian_accepts_every_offset_in_range():
    # nd itself and 0 are the ends of the valid range; decreasing is allowed.
    a = gas_f.modified_jacobian(1.0, [1.0, 2.0, 3.0], [0, 1, 2], [3, 0, 3, 0])
    assert_same_doubles(a, [-1.0, -1.0, -3.0])
    empty = gas_f.modified_jacobian(1.0, [], [0], [0, 0])
    assert empty.shape == (0,)


@pytest.mark.parametrize("nd, indptr", [
    (10, [-5, 3, 2**31 - 1, -2**31, 17, 2, 10]),
    (10, [-1, -1, -100, 11, 12, 2**31 - 1]),
    (7, [9, 3, -2, 5, 1000000, -2**31, 7, 0]),
    (0, [-3, 5, 2**31 - 1, -2**31]),
    (-4, [-5, 2, 8]),
])
def test_modified_jacobian_direct_call_stays_inside(rng, nd, indptr):
    guard, sentinel = 64, 123456.75
    size = max(nd, 0)
    nc = len(indptr) - 1
    dat_buf = np.full(size + 2 * guard, np.nan)
    dat = dat_buf[guard:guard + size]
    dat[:] = rng.normal(size=size)
    # Out-of-range reads of ind would find diagonal hits everywhere.
    ind_buf = np.resize(np.arange(nc, dtype=np.int32), size + 2 * guard)
    ind = ind_buf[guard:guard + size]
    ind[:] = rng.integers(0, nc, size) if nc > 0 else 0
    a_buf = np.full(size + 2 * guard, sentinel)
    a = a_buf[guard:guard + size]
    offsets = np.array(indptr, dtype=np.int32)
    dt = ctypes.c_double(0.75)
    f = KERNELS.modified_jacobian_
    f.restype = None
    f(ctypes.byref(dt), ptr(dat), ptr(ind), ptr(offsets), ptr(a), ctypes.byref(ctypes.c_int32(nd)),
      ctypes.byref(ctypes.c_int32(nc)))
    assert np.all(a_buf[:guard] == sentinel) and np.all(a_buf[guard + size:] == sentinel)
    assert_same_doubles(a, jacobian_ref(0.75, dat, ind, offsets, nd))


# ---------------------------------------------------------- modified_rhs

@pytest.mark.parametrize("nr", [1, 2, 3, 4, 11, 10000])
def test_modified_rhs_matches_formula(rng, nr):
    rhs, s = rng.uniform(0, 2, nr), rng.normal(size=nr)
    for dt in (0.3, 0.0, 7e4):
        assert_same_doubles(gas_f.modified_rhs(dt, rhs, s), rhs_ref(dt, rhs, s))


def test_modified_rhs_no_cells():
    assert gas_f.modified_rhs(1.0, [], [np.nan]).shape == (0,)


@pytest.mark.parametrize("nr", [1, 2, 3, 8])
def test_modified_rhs_copies_ends(rng, nr):
    rhs = rng.uniform(0, 2, nr)
    rhs[0] = -0.0
    s = np.full(nr, 4.0)
    s[[0, -1]] = np.nan
    r = gas_f.modified_rhs(2.0, rhs, s)
    assert_same_doubles(r[[0, -1]], rhs[[0, -1]])
    np.testing.assert_array_equal(r[1:-1], 2.0 * 4.0 + rhs[1:-1])


def test_modified_rhs_zero_step(rng):
    rhs, s = rng.uniform(0, 2, 9), rng.normal(size=9)
    s[4] = np.inf
    r = gas_f.modified_rhs(0.0, rhs, s)
    keep = np.arange(9) != 4
    np.testing.assert_array_equal(r[keep], rhs[keep])
    assert np.isnan(r[4])


# ------------------------------------------------------- one implicit step

def disk(nr=150):
    """The passive disk with its radial gas velocity (viscous and pressure-driven)."""
    d = passive_disk(nr)
    r, ri, omegak, sigma, cs, h, nu = (d[k] for k in ("r", "ri", "omegak", "sigma", "cs", "hp", "nu"))
    p = gas_f.p_midplane(cs, gas_f.rho_midplane(h, sigma))
    eta = gas_f.eta_midplane(h, p, r, ri)
    vv = gas_f.v_visc(sigma, nu, r, ri)
    v = gas_f.v_rad(np.ones(nr), np.full(nr, 1e-4), eta, omegak, r, vv, np.zeros(nr))
    return r, ri, d["area"], nu, v, sigma


def test_implicit_step_conserves_mass():
    r, ri, area, nu, v, sigma = disk()
    nr = r.size
    dt = 3e3 * float(gas_f.constants.year)
    a, b, c = gas_f.jac_abc(area, nu, r, ri, v)
    j = tridiagonal_csc(a, b, c)
    op = sp.csc_matrix((gas_f.modified_jacobian(dt, j.data, j.indices, j.indptr), j.indices, j.indptr),
                       shape=(nr, nr))
    rhs = gas_f.modified_rhs(dt, sigma, np.zeros(nr))
    assert rhs[0] == sigma[0] and rhs[-1] == sigma[-1]
    solved = spla.spsolve(op, rhs)
    # Identity rows: the first and last cell come back as given.
    assert solved[0] == pytest.approx(sigma[0], rel=1e-14)
    assert solved[-1] == pytest.approx(sigma[-1], rel=1e-14)
    # Fluxes through interfaces 2..nr: the transport of the state the step
    # solved for (the unreadable outer two stay NaN).
    fluxes = np.full(nr + 1, np.nan)
    fluxes[1:nr] = transport_phi(nu, r, ri, v, solved) / ri[1:nr]
    # The caller's boundary treatment: a zero gradient at both ends.
    new = solved.copy()
    new[0], new[-1] = new[1], new[-2]
    ret = gas_f.implicit_boundaries(dt, fluxes, ri, new, sigma)
    assert ret[0] == pytest.approx((new[0] - sigma[0]) / dt, rel=1e-14)
    assert ret[1] == pytest.approx((new[-1] - sigma[-1]) / dt, rel=1e-14)

    mass_old = math.fsum(sigma * area)
    change = math.fsum(new * area) - mass_old
    boundary = 2.0 * math.pi * (ri[0] * ret[2] - ri[-1] * ret[3]) * dt
    assert abs(change) > 1e-6 * mass_old
    assert change == pytest.approx(boundary, rel=0, abs=1e-12 * mass_old)
    # The interior alone changes by the transport through interfaces 2 and nr.
    interior = math.fsum(((new - sigma) * area)[1:-1])
    assert interior == pytest.approx(2.0 * math.pi * dt * (ri[1] * fluxes[1] - ri[nr - 1] * fluxes[nr - 1]),
                                     rel=0, abs=1e-12 * mass_old)
