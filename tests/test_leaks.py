"""Repeated calls, succeeding and failing in every way a wrapper can fail,
leave memory (traced Python allocations, allocated blocks and the resident
size) and the reference counts of the arguments and of shared objects flat."""

from __future__ import annotations

import collections
import ctypes
import gc
import sys
import tracemalloc

import numpy as np
import pytest

import gas_f

from helpers import DESCRIPTORS, descriptor_refs, self_list
from reference.routines import ROUTINES, defining, extent, routine

N = 6  # cells of the good calls



def good_argument(name, field):
    """An argument of a call that succeeds with every size N: cells for
    arrays of N elements, interfaces for N + 1, for int32 arrays the
    pattern of one entry per column (row indices and offsets 0..N)."""
    if field.kind == "f":
        return 3.8e33 if name == "t_pass" else 0.5
    length = extent(field.bound, {s.name: N for s in ROUTINES[name].sizes})
    if field.kind == "i":
        return np.arange(length, dtype=np.int32)
    return np.linspace(1.0, 2.0, N) if length == N else np.linspace(0.75, 2.25, N + 1)


# routine -> (positional arguments of a good call, first size keyword, its value)
GOOD = {name: ([good_argument(name, field) for field in row.args], row.sizes[0].name, N)
        for name, row in ROUTINES.items()}


def call_kinds(name):
    """(kind, positional, keywords, expected exception or None) for `name`."""
    args, size, value = GOOD[name]
    floats = [i for i, a in enumerate(args) if isinstance(a, float)]
    arrays = [i for i, a in enumerate(args) if isinstance(a, np.ndarray)]
    # An array whose length is fixed by a size (not a defining array), if any.
    defining_args = {defining(ROUTINES[name].args, size)[0] for size in ROUTINES[name].size_names}
    last = [i for i in arrays if i not in defining_args][-1:] or arrays[-1:]
    last = last[0]

    def replaced(index, new):
        out = list(args)
        out[index] = new
        return out

    kinds = [
        ("ok", list(args), {}, None),
        ("ok, copied inputs", [a.tolist() if isinstance(a, np.ndarray) else a for a in args], {}, None),
        ("ok, size given", list(args), {size: value}, None),
        ("missing argument", list(args[:-1]), {}, TypeError),
        ("unknown keyword", list(args), {"bogus": 1}, TypeError),
        ("size not a number", list(args), {size: "abc"}, ValueError),
        ("size out of 32 bits", list(args), {size: 2**40}, OverflowError),
        ("size disagrees", list(args), {size: value + 1}, gas_f._gas_f_error),
        ("size contains itself", list(args), {size: self_list()}, RecursionError),
        ("array of strings", replaced(last, np.array(["abc"] * len(args[last]))), {}, ValueError),
    ]
    if len(arrays) > 1:
        kinds.append(("array too short", replaced(last, args[last][:-2]), {}, ValueError))
        kinds.append(("2-d array", replaced(last, np.zeros((2, len(args[last])))), {}, ValueError))
    for i in floats:
        kinds += [
            ("float is None", replaced(i, None), {}, TypeError),
            ("float is text", replaced(i, "abc"), {}, ValueError),
            ("float is empty", replaced(i, []), {}, IndexError),
            ("float contains itself", replaced(i, self_list()), {}, RecursionError),
        ]
    if name == "s_hyd":
        kinds.append(("hidden output fails", [[], [1.0]], {}, ValueError))
    if name == "modified_jacobian":
        offsets = args[3].copy()
        offsets[2] = N + 3
        kinds.append(("offset out of range", replaced(3, offsets), {}, gas_f._gas_f_error))
    # A list that does not convert goes through the runtime's own conversion.
    kinds.append(("list does not convert", replaced(last, ["abc"] * len(args[last])), {}, ValueError))
    return kinds


CASES = [(name, kind) for name in sorted(GOOD) for kind in call_kinds(name)]
def run(func, kind, repeat):
    """Calls `repeat` times."""
    _, positional, keywords, expected = kind
    limit = sys.getrecursionlimit()
    if expected is RecursionError:
        # Recursing a hundred levels tests the same paths as a thousand, faster.
        sys.setrecursionlimit(stack_depth() + 100)
    try:
        calls(func, positional, keywords, expected, repeat, kind[0])
    finally:
        sys.setrecursionlimit(limit)


def stack_depth():
    frame, depth = sys._getframe(), 0
    while frame is not None:
        frame, depth = frame.f_back, depth + 1
    return depth


def calls(func, positional, keywords, expected, repeat, label):
    for _ in range(repeat):
        try:
            result = func(*positional, **keywords)
        except Exception as exc:  # noqa: BLE001
            assert expected is not None and isinstance(exc, expected), (label, exc)
        else:
            assert expected is None, label
            del result


def watched_refcounts():
    """Reference counts of every argument object and of shared objects."""
    objects = {}
    routines_of = collections.defaultdict(set)
    for name, kind in CASES:
        for key, obj in [(f"argument {i + 1}", obj) for i, obj in enumerate(kind[1])] + list(kind[2].items()):
            objects[f"{name}, {kind[0]}, {key}"] = obj
            routines_of[id(obj)].add(name)
    # Small ints are shared by the whole interpreter, and an argument of
    # several routines (the constant "abc" is one object) by code outside
    # the calls too (it has moved by one on 3.9); they are watched below with
    # the other shared objects.
    watched = {key: obj for key, obj in objects.items()
               if not (obj is None or type(obj) is bool or (type(obj) is int and -5 <= obj <= 256))}
    # (Counts as floats: a count held as a small int would move that int's
    # own count.)
    counts = {key: float(sys.getrefcount(obj)) for key, obj in watched.items() if len(routines_of[id(obj)]) == 1}
    shared = {"None": None, "True": True, "False": False, "0": 0, "1": 1, "6": 6, "7": 7,
              "error": gas_f._gas_f_error, "float64": DESCRIPTORS[0], "int32": DESCRIPTORS[1]}
    shared.update({key: obj for key, obj in watched.items() if len(routines_of[id(obj)]) > 1})
    shared.update({name: routine(name) for name in GOOD})
    return counts, {key: float(sys.getrefcount(obj)) for key, obj in shared.items()}


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def traced_bytes():
    return tracemalloc.get_traced_memory()[0]


def recurses(kind):
    return kind[3] is RecursionError


# (warm-up calls, measured calls) per measure. After the warm-up, three
# readings: the second right after the first, the third after the measured
# calls. The second difference minus the first (what a reading itself leaves
# behind, such as the int it returns) over the measured calls is the growth
# per call; what first calls leave behind once (interned strings, NumPy's
# casts, the interpreter's caches) stays in the warm-up. A call that recurses
# into a self-containing list goes as deep as the interpreter's C recursion
# limit, which Python 3.12 and later do not lower with sys.setrecursionlimit:
# such a call costs up to 15 ms on 3.13 (60 ms traced), so those cases make
# the fewest calls that still show one leaked object per call.
COUNTS = {
    "traced": {False: (5, 40), True: (1, 2)},
    "blocks": {False: (5, 200), True: (1, 8)},
}
# A leak shows as at least one object per call: 16 bytes (object(), the
# smallest) and one allocated block. Half of that is the threshold.
THRESHOLD = {"traced": 8.0, "blocks": 0.5}
READING = {"traced": traced_bytes, "blocks": sys.getallocatedblocks}
# Calls per non-recursing case for the resident size, about 1.6 * 10^5 in
# all, and the growth they may show.
RSS_REPEAT = 600
RSS_LIMIT = 2 * 2**20


def growth_per_call(func, kind, measure):
    """Growth of `measure` per call of `func` with `kind`."""
    warm_up, measured = COUNTS[measure][recurses(kind)]
    reading = READING[measure]
    run(func, kind, warm_up)
    first = reading()
    second = reading()
    run(func, kind, measured)
    third = reading()
    # (As a float: a dict full of the int 0 would move 0's reference count.)
    return float((third - second) - (second - first)) / measured


def calls_per_case(kind):
    if recurses(kind):
        return 1 + sum(sum(COUNTS[measure][True]) for measure in COUNTS)
    return 20 + sum(sum(COUNTS[measure][False]) for measure in COUNTS) + RSS_REPEAT * 5 // 4


def rss_growth(cases):
    """Resident-size growth over RSS_REPEAT calls of every case, after a quarter as many."""
    for func, kind in cases:
        run(func, kind, RSS_REPEAT // 4)
    start = rss_bytes()
    for func, kind in cases:
        run(func, kind, RSS_REPEAT)
    return rss_bytes() - start


def without_collector(measure_all):
    # The calls create no reference cycles, so the collector stays off: it
    # would cost more than the calls and move memory between readings.
    gc.collect()
    gc.disable()
    try:
        return measure_all()
    finally:
        gc.enable()


@pytest.fixture(scope="module")
def measurements():
    return without_collector(measure)


def measure():
    refs_before = watched_refcounts()
    # Whatever any first call of the module fills once, before any reading
    # (as many calls as calls_per_case counts).
    for name, kind in CASES:
        run(routine(name), kind, 1 if recurses(kind) else 20)
    growth = {}
    tracemalloc.start()
    for name, kind in CASES:
        growth[("traced", name, kind[0])] = growth_per_call(routine(name), kind, "traced")
    tracemalloc.stop()
    for name, kind in CASES:
        growth[("blocks", name, kind[0])] = growth_per_call(routine(name), kind, "blocks")
    # A self-containing list's calls are too slow for a resident-size count;
    # what they allocate is Python's and traced above.
    rss = rss_growth([(routine(name), kind) for name, kind in CASES if not recurses(kind)])
    refs_after = watched_refcounts()
    return growth, rss, refs_before, refs_after


@pytest.mark.parametrize("measure", sorted(COUNTS))
def test_memory_per_call_stays_flat(measurements, measure):
    growth = {case[1:]: value for case, value in measurements[0].items() if case[0] == measure}
    grown = {case: value for case, value in growth.items() if value >= THRESHOLD[measure]}
    assert not grown, grown
    # Nothing grows on average either (a fraction of an object per call).
    assert sum(growth.values()) / len(growth) < THRESHOLD[measure] / 10


def test_resident_size_stays_flat(measurements):
    rss = measurements[1]
    calls = sum(RSS_REPEAT for _, kind in CASES if not recurses(kind))
    print(f"resident: {calls} calls, grew by {rss} bytes")
    # Leaking even one small output array per succeeding call would add
    # over 10 MiB here (tested below).
    assert rss < RSS_LIMIT


def test_argument_and_shared_reference_counts_stay_flat(measurements):
    (args_before, shared_before), (args_after, shared_after) = measurements[2], measurements[3]
    changed = {key: (args_before[key], args_after[key]) for key in args_before
               if args_before[key] != args_after[key]}
    assert not changed
    # Shared objects are touched by unrelated code too; a per-call leak
    # would move them by at least the calls of one case, or of all
    # recursing cases, which share their path.
    fewest = min(min(calls_per_case(kind) for _, kind in CASES if not recurses(kind)),
                 sum(calls_per_case(kind) for _, kind in CASES if recurses(kind)))
    moved = {key: (shared_before[key], shared_after[key]) for key in shared_before
             if abs(shared_before[key] - shared_after[key]) >= fewest // 2}
    assert not moved


def leaking(func, leak_result=False):
    """`func`, leaking one fresh object (or its result) per call."""
    def call(*args, **kwargs):
        if not leak_result:
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(object()))
        result = func(*args, **kwargs)
        if leak_result:
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(result))
        return result
    return call


@pytest.mark.parametrize("measure", sorted(COUNTS))
@pytest.mark.parametrize("name, kind_name", [("cs_isothermal", "ok"), ("cs_isothermal", "size disagrees"),
                                             ("t_pass", "float contains itself")])
def test_one_leaked_object_per_call_is_caught(measure, name, kind_name):
    kind = next(kind for kind in call_kinds(name) if kind[0] == kind_name)
    func = leaking(routine(name))

    def growth():
        if measure == "traced":
            tracemalloc.start()
        try:
            return growth_per_call(func, kind, measure)
        finally:
            tracemalloc.stop()

    assert without_collector(growth) >= THRESHOLD[measure]


def test_one_leaked_output_per_call_shows_in_resident_size():
    kind = next(kind for kind in call_kinds("cs_isothermal") if kind[0] == "ok")
    calls = sum(1 for _, kind in CASES if not recurses(kind))
    func = leaking(routine("cs_isothermal"), leak_result=True)
    assert without_collector(lambda: rss_growth([(func, kind)] * calls)) >= RSS_LIMIT


@pytest.mark.parametrize("name, kind", [case for case in CASES if case[1][0] == "list does not convert"
                                        and case[0] in ("cs_isothermal", "modified_jacobian", "interp1d")],
                         ids=["cs_isothermal", "interp1d", "modified_jacobian int32 ind"])
def test_failed_list_conversion_keeps_descriptor_references(name, kind):
    # The array runtime's own conversion of a non-array input drops a
    # reference to the shared element descriptor when it fails; repeated,
    # that deallocates the descriptor.
    func = routine(name)
    before = descriptor_refs()
    for _ in range(3):
        try:
            func(*kind[1], **kind[2])
        except ValueError:
            pass
    drops = np.subtract(before, descriptor_refs())
    assert not drops.any(), drops
