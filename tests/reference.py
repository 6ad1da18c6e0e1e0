"""Reference evaluations shared by the kernel tests: the formulas in Python
floats (IEEE doubles, no fused multiply-add), in their stated order."""

import math

import numpy as np

import gas_f

from routines import radial_grid  # noqa: F401  (the grid of the kernel tests)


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


def quiet(func):
    """`func` with NumPy's floating-point warnings off, as Python floats
    and the kernels give inf and NaN without a word."""
    def call(*args, **kwargs):
        with np.errstate(all="ignore"):
            return func(*args, **kwargs)
    return call


def _as_given(value, like):
    """A 0-d result back as a Python float, arrays as arrays."""
    return float(value) if np.ndim(like) == 0 else value


def positive_part(v):
    """v where v > 0; +0 for both zeros and negative v; NaN stays NaN
    (element-wise), so a bad velocity is never silently dropped."""
    v = np.asarray(v, dtype=np.float64)
    return _as_given(np.where(v > 0.0, v, np.where(np.isnan(v), v, 0.0)), v)


def negative_part(v):
    """v where v < 0; +0 for both zeros and positive v; NaN stays NaN."""
    v = np.asarray(v, dtype=np.float64)
    return _as_given(np.where(v < 0.0, v, np.where(np.isnan(v), v, 0.0)), v)


def floor_applied(sigma, sigmafloor):
    """The floor only where sigma is strictly below it: a NaN sigma stays
    NaN, a NaN floor leaves sigma, of two zeros sigma's sign is kept."""
    sigma, sigmafloor = np.asarray(sigma, dtype=np.float64), np.asarray(sigmafloor, dtype=np.float64)
    return _as_given(np.where(sigma < sigmafloor, sigmafloor, sigma), sigma)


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
