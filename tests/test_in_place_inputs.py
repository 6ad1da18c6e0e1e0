"""Which contiguous float64 inputs the wrappers read in place and which they
copy once: memory that an array owns (the input's own, or that of the array
at the end of its chain of views) or that an immutable bytes object holds is
read in place; memory of any other owner, which Python code could move or
free during the call without the array noticing (ctypes, memoryviews, mmap,
arrays over foreign memory), is copied. Either way the result is the same,
bit for bit.

NumPy reports its data allocations to tracemalloc: the output of 10**6
float64 is 8 MB, and a copied input adds one more such buffer for the
duration of the call.
"""

from __future__ import annotations

import ctypes
import sys
import tracemalloc

import numpy as np
import pytest

import gas_f

N = 10**6
MB8 = 8 * N
SLACK = 200_000
VALUES = np.linspace(1.0, 2.0, N)
T = np.linspace(10.0, 20.0, N)


class Subclass(np.ndarray):
    """Keeps NumPy from collapsing a chain of views onto its owner."""


def chained_view():
    middle = VALUES.copy().view(Subclass)
    view = middle[:]
    assert view.base is middle
    return view


def over_ctypes():
    buffer = (ctypes.c_double * N)()
    ctypes.memmove(buffer, VALUES.ctypes.data, MB8)
    return np.ctypeslib.as_array(buffer)


def over_mmap(tmp_path):
    mapped = np.memmap(tmp_path / "mu.f8", dtype=np.float64, mode="w+", shape=(N,))
    mapped[:] = VALUES
    return mapped


FORMS = {
    # form: (make the input, copies made by a call)
    "owns its memory": (lambda tmp_path: VALUES.copy(), 0),
    "slice of an array": (lambda tmp_path: np.concatenate([[0.0], VALUES])[1:], 0),
    "view of a 2-d array": (lambda tmp_path: VALUES.reshape(1000, 1000).copy().reshape(-1), 0),
    "chain of views": (lambda tmp_path: chained_view(), 0),
    "over bytes": (lambda tmp_path: np.frombuffer(VALUES.tobytes()), 0),
    "over a bytearray": (lambda tmp_path: np.frombuffer(bytearray(VALUES.tobytes())), 1),
    "over a ctypes array": (lambda tmp_path: over_ctypes(), 1),
    "memory map": (over_mmap, 1),
    "as_strided": (lambda tmp_path: np.lib.stride_tricks.as_strided(VALUES.copy()), 1),
}


def traced_peak(call):
    tracemalloc.start()
    try:
        base = tracemalloc.get_traced_memory()[0]
        result = call()
        peak = tracemalloc.get_traced_memory()[1] - base
    finally:
        tracemalloc.stop()
    return result, peak


@pytest.mark.parametrize("form", FORMS)
def test_inputs_used_in_place_or_copied_once(form, tmp_path):
    make, copies = FORMS[form]
    mu = make(tmp_path)
    assert mu.dtype == np.float64 and mu.flags.c_contiguous and np.array_equal(mu, VALUES)
    # The call holds the owner of a view's memory only while it runs.
    held = [x for x in (mu, mu.base) if x is not None]
    references = [sys.getrefcount(x) for x in held]
    result, peak = traced_peak(lambda: gas_f.cs_isothermal(mu, T))
    assert (copies + 1) * MB8 <= peak < (copies + 1) * MB8 + SLACK, peak
    assert result.tobytes() == gas_f.cs_isothermal(VALUES, T).tobytes()
    # The caller's input is neither changed nor held, nor its owner.
    assert np.array_equal(mu, VALUES) and [sys.getrefcount(x) for x in held] == references
