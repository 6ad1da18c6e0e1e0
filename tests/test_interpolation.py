"""Linear interpolation from cell centres to interfaces."""

import numpy as np
import pytest

import gas_f
from reference.numpy_forms import NumpyForms, quiet

interp1d = gas_f.interpolation.interp1d


def interp_ref(xi, x, y):
    """The NumPy form's interface values."""
    return quiet(NumpyForms.interp1d)(*(np.asarray(a, dtype=np.float64) for a in (xi, x, y))).tolist()


def interfaces_and_centres(rng, n):
    """Interfaces xi (n + 1, gaps of 0.1 to 2) and a centre x inside each
    cell, returned as (xi, x)."""
    ri = np.cumsum(rng.uniform(0.1, 2.0, n + 1)) + rng.uniform(0.0, 10.0)
    x = ri[:-1] + rng.uniform(0.05, 0.95, n) * np.diff(ri)
    return ri, x


def same(a, b):
    return np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float), equal_nan=True)


def test_worked_example():
    yi = interp1d([0.0, 2.0, 4.0], [1.0, 3.0], [10.0, 30.0])
    assert yi.tolist() == [0.0, 20.0, 40.0]


@pytest.mark.parametrize("n", [2, 3, 10, 101, 1000])
def test_exact_against_formula(rng, n):
    xi, x = interfaces_and_centres(rng, n)
    y = rng.normal(size=n) * 10.0 ** rng.uniform(-3, 3, n)
    yi = interp1d(xi, x, y)
    assert yi.dtype == np.float64 and yi.shape == (n + 1,)
    assert yi.tolist() == interp_ref(xi, x, y)


def test_last_interface_starts_from_last_centre(rng):
    # Extrapolating from the second-last centre gives another double in the
    # last bits on some grids; find such a grid and check the kernel.
    for _ in range(1000):
        xi, x = interfaces_and_centres(rng, 3)
        y = rng.normal(size=3)
        s = (y[2] - y[1]) / (x[2] - x[1])
        from_last = ((xi[3] - x[2]) * s) + y[2]
        from_left = ((xi[3] - x[1]) * s) + y[1]
        if from_last != from_left:
            break
    assert from_last != from_left
    assert interp1d(xi, x, y)[3] == from_last


def test_linear_data_reproduced_exactly_on_dyadic_grid():
    # Positions and values are small dyadic numbers, so every operation of
    # the formulas is exact and linear data come back without rounding.
    x = np.array([1.0, 1.5, 2.5, 4.0, 4.25, 6.0])
    xi = np.array([0.0, 1.25, 2.0, 3.0, 4.125, 5.0, 8.0])
    yi = interp1d(xi, x, 0.75 * x - 2.0)
    assert yi.tolist() == (0.75 * xi - 2.0).tolist()


@pytest.mark.parametrize("n", [2, 5, 64])
def test_linear_data_reproduced_up_to_rounding(rng, n):
    xi, x = interfaces_and_centres(rng, n)
    slope, offset = rng.uniform(-3, 3), rng.uniform(-3, 3)
    yi = interp1d(xi, x, slope * x + offset)
    scale = abs(slope) * np.abs(xi).max() + abs(offset)
    assert np.max(np.abs(yi - (slope * xi + offset))) <= 64 * np.finfo(float).eps * scale


def test_ends_are_extrapolated_not_clamped():
    x = np.array([1.0, 2.0, 3.0, 4.0])
    y = np.array([1.0, 3.0, 4.0, 8.0])
    yi = interp1d([0.0, 1.5, 2.5, 3.5, 6.0], x, y)
    assert yi.tolist() == [-1.0, 2.0, 3.5, 6.0, 16.0]


@pytest.mark.parametrize("k, bad", [
    (1, {0, 1}),       # first segment: yi[0] and yi[1]
    (3, {3}),          # inner segment: yi[k] only
    (5, {5, 6}),       # last segment: yi[n - 1] and yi[n]
])
def test_repeated_centre_spreads_to_interfaces_using_that_slope(k, bad):
    # n = 6 centres, x[k] moved onto x[k - 1].
    x = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    x[k] = x[k - 1]
    xi = [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5]
    xi[k] = x[k - 1] + 0.25
    y = [1.0, 4.0, 2.0, 8.0, 3.0, 5.0]
    yi = interp1d(xi, x, y)
    assert same(yi, interp_ref(xi, x, y))
    assert {i for i in range(7) if not np.isfinite(yi[i])} == bad


def test_repeated_centre_with_equal_values_gives_nan():
    yi = interp1d([0.0, 1.0, 2.0, 3.0], [1.0, 1.0, 2.0], [5.0, 5.0, 6.0])
    assert np.isnan(yi[0]) and np.isnan(yi[1])
    assert yi[2:].tolist() == [6.0, 7.0]


def test_nan_value_reaches_only_its_segments():
    y = [1.0, 2.0, np.nan, 4.0, 5.0]
    yi = interp1d([0.5, 1.5, 2.5, 3.5, 4.5, 5.5], [1.0, 2.0, 3.0, 4.0, 5.0], y)
    assert np.isnan(yi).tolist() == [False, False, True, True, False, False]


@pytest.mark.parametrize("xi", [[-3.0, 7.0], [0.0, 0.0]])
def test_single_centre_extends_constant(xi):
    assert interp1d(xi, [2.0], [5.0]).tolist() == [5.0, 5.0]


@pytest.mark.parametrize("x, y", [([], []), ([1.0, 2.0, 3.0], [4.0])])
def test_empty_xi_gives_empty_result(x, y):
    # n = -1: x and y are taken with a free length and nothing is written.
    yi = interp1d([], x, y)
    assert yi.shape == (0,) and yi.dtype == np.float64


def test_explicit_n_and_positional_n():
    xi, x, y = [0.0, 2.0, 4.0], [1.0, 3.0], [10.0, 30.0]
    assert interp1d(xi, x, y, 2).tolist() == [0.0, 20.0, 40.0]
    assert interp1d(xi=xi, x=x, y=y, n=2).tolist() == [0.0, 20.0, 40.0]
    with pytest.raises(gas_f._gas_f_error,
                       match=r"^\(shape\(xi, 0\) == 1 \+ n\) failed for 1st keyword n: interp1d:n=1$"):
        interp1d(xi, x, y, n=1)
