"""When a routine's result is the same as the reference's: the doubles
element by element (NaN where NaN, the same values, the same zero signs),
and for t_pass within one unit in the last place, since NumPy's power and
the module's vector power may differ in the last bit.

The tests assert it; the benchmarks check it before they time a form.
"""

from __future__ import annotations

import numpy as np

# Routines whose NumPy form may differ from the kernel in the last bit.
ONE_ULP_ROUTINES = ("t_pass",)


def assert_same_doubles(got, want):
    """Element-by-element identity: same NaN positions, same values, same zero signs."""
    got = np.asarray(got)
    want = np.asarray(want, dtype=np.float64)
    if got.dtype != np.float64 or got.shape != want.shape:
        raise AssertionError(f"{got.dtype} array of shape {got.shape}, expected float64 of shape {want.shape}")
    nan = np.isnan(want)
    np.testing.assert_array_equal(np.isnan(got), nan)
    differ = np.flatnonzero(got[~nan] != want[~nan])
    if differ.size:
        raise AssertionError(f"values differ at (non-NaN) positions {differ[:10]}")
    signs = np.flatnonzero(np.signbit(got[~nan]) != np.signbit(want[~nan]))
    if signs.size:
        raise AssertionError(f"zero signs differ at (non-NaN) positions {signs[:10]}")


def assert_within_one_ulp(got, want):
    """Same NaN positions; every other element within one unit in the last place."""
    got, want = np.asarray(got, dtype=np.float64), np.asarray(want, dtype=np.float64)
    if got.shape != want.shape:
        raise AssertionError(f"shape {got.shape}, expected {want.shape}")
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
    finite = ~np.isnan(want)
    ulps = np.abs(got[finite].view(np.int64) - want[finite].view(np.int64))
    if np.any(ulps > 1):
        raise AssertionError(f"more than one ulp apart at (non-NaN) positions {np.flatnonzero(ulps > 1)[:10]}")


def assert_form_agrees(name, got, want):
    """The results of routine `name` (one array or float, or a tuple of
    them) agree with its NumPy form's."""
    got = got if isinstance(got, tuple) else (got,)
    want = want if isinstance(want, tuple) else (want,)
    if len(got) != len(want):
        raise AssertionError(f"{name}: {len(got)} results, expected {len(want)}")
    same = assert_within_one_ulp if name in ONE_ULP_ROUTINES else assert_same_doubles
    for g, w in zip(got, want):
        same(np.atleast_1d(g), np.atleast_1d(w))


def form_agrees(name, got, want):
    """assert_form_agrees as a truth value."""
    try:
        assert_form_agrees(name, got, want)
    except AssertionError:
        return False
    return True
