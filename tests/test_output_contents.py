"""What a returned array holds: exactly the elements its kernel wrote, and
0.0 wherever a kernel leaves an element unwritten; never the previous
contents of reused memory.

Most wrappers hand the kernel an output that is not cleared first, because
the kernel writes every element; the reference here is the exported kernel
called on zero-filled outputs. Before each wrapper call the allocator is
given freed blocks of every output's size that are filled with a marker, so
an output that the kernel only partly writes would come back holding it.
The routine rows (arguments, bounds, sizes, returns) are read from the
module's own docstrings, so no routine can be left out.
"""

import ctypes
import itertools

import numpy as np
import pytest

import gas_f

from reference.routines import NAMES, ROUTINES, defining, extent, routine

RADII = {"r", "ri", "x", "xi"}  # increasing positions, so the interpolations are ordinary
MARKER = np.frombuffer(b"\xa5" * 8, dtype=np.float64)[0]  # a NaN that no kernel produces


def row(name):
    """(arguments, size keywords, returns) of a routine."""
    r = ROUTINES[name]
    return r.args, r.size_names, r.returns


def make_arguments(rng, name, sizes):
    """Arguments that pass every check for the given sizes: a defining array
    of exactly its extent, other arrays as the conversion accepts them (an
    extent of 0 takes one element, a free extent any length)."""
    args, size_names, _ = row(name)
    exact = {defining(args, s)[0] for s in size_names}
    values = []
    for index, (arg, kind, bound) in enumerate(args):
        if kind == "f":
            values.append(3.828e33 if name == "t_pass" else float(rng.uniform(0.5, 2.0)))
            continue
        want = extent(bound, sizes)
        length = want if index in exact else (max(want, 1) if want >= 0 else 2)
        if arg == "ind":
            values.append(rng.integers(0, max(sizes.get("nc", 1), 1), length).astype(np.int32))
        elif arg == "indptr":
            values.append(np.sort(rng.integers(0, sizes["nd"] + 1, length)).astype(np.int32))
        elif arg in RADII:
            values.append(1e13 * np.cumsum(rng.uniform(0.5, 1.5, length)))
        else:
            values.append(rng.standard_normal(length) * 10.0 ** rng.uniform(-2, 2, length))
    return values


def zero_filled_reference(name, values, sizes):
    """The exported kernel's outputs when they start as zeros."""
    args, size_names, returns = row(name)
    kernel = ctypes.CDLL(gas_f.__file__)[ROUTINES[name].symbol]
    kernel.restype = None
    scalars = []  # ctypes cells of the floats and sizes, alive for the call

    def by_address(cell):
        scalars.append(cell)
        return ctypes.byref(cell)

    outputs = [ctypes.c_double(0.0) if kind == "f" else np.zeros(max(extent(bound, sizes), 0))
               for _, kind, bound in returns]
    pointers = [by_address(ctypes.c_double(v)) if kind == "f" else ctypes.c_void_p(v.ctypes.data)
                for v, (_, kind, _) in zip(values, args)]
    pointers += [ctypes.byref(o) if isinstance(o, ctypes.c_double) else ctypes.c_void_p(o.ctypes.data)
                 for o in outputs]
    pointers += [by_address(ctypes.c_int32(sizes[s])) for s in size_names]
    kernel(*pointers)
    return [o.value if isinstance(o, ctypes.c_double) else o for o in outputs]


def poison_allocator(nbytes_list, copies=8):
    """Leave freed, marker-filled blocks of each size with the allocator."""
    blocks = [np.full(max(n // 8, 1), MARKER) for n in nbytes_list for _ in range(copies)]
    del blocks


def call_poisoned(call, output_lengths):
    poison_allocator([8 * n for n in output_lengths])
    return call()


def size_cases(name):
    """Every size combination from -1 (where a defining array of bound
    1 + size allows it) to 3."""
    args, size_names, _ = row(name)
    lows = [-1 if defining(args, s)[1] else 0 for s in size_names]
    return [dict(zip(size_names, combo))
            for combo in itertools.product(*[range(low, 4) for low in lows])]


CASES = [(name, sizes) for name in NAMES for sizes in size_cases(name)]


def case_id(case):
    name, sizes = case
    return name + "-" + "-".join(f"{k}{v}" for k, v in sizes.items())


def test_rows_cover_every_routine():
    assert len(NAMES) == 21
    for name in NAMES:
        args, sizes, returns = row(name)
        assert args and sizes and returns, name


def test_poisoning_reaches_fresh_arrays():
    # Without this the checks below could pass vacuously: uninitialised
    # arrays of these sizes do come back holding the marker.
    for n in (1, 2, 3, 4, 9):
        fresh = call_poisoned(lambda: np.empty(n), [n])
        assert np.array_equal(fresh.view(np.uint64), np.full(n, MARKER).view(np.uint64)), n


@pytest.mark.parametrize("case", CASES, ids=[case_id(c) for c in CASES])
def test_outputs_equal_the_zero_filled_kernel_at_size_edges(case):
    name, sizes = case
    rng = np.random.default_rng(sum(map(ord, case_id(case))))
    values = make_arguments(rng, name, sizes)
    _, _, returns = row(name)
    lengths = [extent(bound, sizes) for _, kind, bound in returns if kind != "f"]
    if any(n < 0 for n in lengths):
        # An output of negative extent fails before the kernel, as documented.
        with pytest.raises(ValueError, match=r"must have defined dimensions but got \(-1,\)"):
            call_poisoned(lambda: routine(name)(*values), [1])
        return
    want = zero_filled_reference(name, values, sizes)
    for _ in range(3):
        got = call_poisoned(lambda: routine(name)(*values), lengths)
        got = list(got) if isinstance(got, tuple) else [got]
        for g, w, (out, kind, _) in zip(got, want, returns):
            if kind == "f":
                assert isinstance(g, float) and np.float64(g).tobytes() == np.float64(w).tobytes(), out
            else:
                assert g.dtype == np.float64 and g.shape == w.shape, out
                assert g.tobytes() == w.tobytes(), (out, g, w)


def test_interp1d_without_centres_gives_zeros():
    # xi of one element: n = 0, the kernel writes nothing, yi is cleared.
    for _ in range(3):
        yi = call_poisoned(lambda: gas_f.interpolation.interp1d([1.0], [2.0], [3.0]), [1])
        assert yi.tobytes() == np.zeros(1).tobytes()


@pytest.mark.parametrize("name", NAMES)
def test_size_keywords_smaller_than_the_arrays_are_refused(name):
    # The kernel never runs with sizes below the arrays' lengths, so an
    # output is never longer than what the kernel writes.
    args, size_names, _ = row(name)
    full = {s: 3 for s in size_names}
    values = make_arguments(np.random.default_rng(5), name, full)
    for s in size_names:
        with pytest.raises(gas_f._gas_f_error, match=rf"failed for \w+ keyword {s}: \w+:{s}=2$"):
            routine(name)(*values, **{s: 2})
