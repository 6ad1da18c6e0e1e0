"""Reference evaluations shared by the kernel tests: the formulas in Python
floats (IEEE doubles, no fused multiply-add), in their stated order."""

import math

import numpy as np

import gas_f


def assert_same_doubles(got, want):
    """Element-by-element identity: same NaN positions, same values, same zero signs."""
    got = np.asarray(got)
    want = np.asarray(want, dtype=np.float64)
    assert got.dtype == np.float64
    assert got.shape == want.shape
    nan = np.isnan(want)
    np.testing.assert_array_equal(np.isnan(got), nan)
    assert np.array_equal(got[~nan], want[~nan]), np.flatnonzero(got[~nan] != want[~nan])[:10]
    assert np.array_equal(np.signbit(got[~nan]), np.signbit(want[~nan]))


def div(x, y):
    """IEEE quotient (Python raises on a zero divisor)."""
    try:
        return x / y
    except ZeroDivisionError:
        with np.errstate(all="ignore"):
            return float(np.float64(x) / np.float64(y))


def sqrt(x):
    return math.sqrt(x) if x >= 0.0 else math.nan


def interp_ref(xi, x, y):
    """Centre values to interfaces, formula by formula, in Python floats."""
    xi, x, y = (list(map(float, a)) for a in (xi, x, y))
    n = len(x)
    if n <= 0:
        return []
    if n == 1:
        return [y[0], y[0]]
    s = [div(y[k + 1] - y[k], x[k + 1] - x[k]) for k in range(n - 1)]
    yi = [0.0] * (n + 1)
    for k in range(1, n):
        yi[k] = ((xi[k] - x[k - 1]) * s[k - 1]) + y[k - 1]
    yi[0] = ((xi[0] - x[0]) * s[0]) + y[0]
    yi[n] = ((xi[n] - x[n - 1]) * s[n - 2]) + y[n - 1]
    return yi


def radial_grid(rng, nr, start=1.0):
    """Increasing centres with interfaces strictly between neighbours."""
    dr = rng.uniform(0.5, 1.5, nr)
    r = start + 1.0 + np.cumsum(dr)
    ri = np.empty(nr + 1)
    if nr == 0:
        ri[0] = start
        return r, ri
    u = rng.uniform(0.2, 0.8, nr + 1)
    ri[0] = r[0] - u[0] * dr[0]
    ri[1:nr] = r[:-1] + u[1:nr] * np.diff(r)
    ri[nr] = r[-1] + u[nr] * dr[-1]
    return r, ri


def positive_part(v):
    # Signed zeros give +0; NaN passes through.
    return v if v > 0.0 else (0.0 if v == v else v)


def negative_part(v):
    return v if v < 0.0 else (0.0 if v == v else v)


def passive_disk(nr, alpha=1e-3):
    """A passively irradiated disk around a solar-mass star, 1 to 100 au (CGS),
    with its structure from the module's own chain."""
    c = gas_f.constants
    au = float(c.au)
    ri = au * np.logspace(0.0, 2.0, nr + 1)
    r = np.sqrt(ri[:-1] * ri[1:])
    area = float(c.pi) * (ri[1:] ** 2 - ri[:-1] ** 2)
    omegak = np.sqrt(float(c.g) * float(c.m_sun) / r ** 3)
    sigma = 1700.0 * (r / au) ** -1.0 * np.exp(-r / (30.0 * au))
    t = gas_f.t_pass(3.828e33, r)
    cs = gas_f.cs_isothermal(np.full(nr, 2.3 * float(c.m_p)), t)
    h = gas_f.hp(cs, omegak)
    nu = gas_f.viscosity(np.full(nr, alpha), cs, h)
    return dict(r=r, ri=ri, area=area, omegak=omegak, sigma=sigma, cs=cs, hp=h, nu=nu)
