"""Crash-prone cases of test_memory_safety.py, one function each.

Every case runs alone in a child interpreter (``python memory_cases.py
<table> <case>``), so that a crash or a sanitizer finding is a failed test
that names the case. A case returns normally when it holds and raises
otherwise. This file imports neither pytest nor the test suite, so that a
child starts quickly.
"""

import collections
import ctypes
import functools
import gc
import importlib.util
import operator
import os
import sys
import tempfile

import numpy as np

import gas_f

TABLES = collections.defaultdict(dict)


def case(table, name=None):
    def register(function):
        TABLES[table][name or function.__name__] = function
        return function
    return register


FLOAT64, INT32 = np.dtype(np.float64), np.dtype(np.int32)
M7 = np.linspace(1.0, 2.0, 7)
T7 = np.linspace(10.0, 20.0, 7)
DAT = np.array([1.0, 2.0, 3.0])
IND = np.array([0, 1, 2], dtype=np.int32)
PTR = np.array([0, 1, 2, 3], dtype=np.int32)
CHANGED = "-- the array was resized or reallocated during the call"


def raises(exc_type, call, match=None):
    try:
        call()
    except exc_type as exc:
        if match is not None and match not in str(exc):
            raise AssertionError(f"{match!r} not in {str(exc)!r}") from None
        return exc
    raise AssertionError(f"{exc_type.__name__} not raised")


def descriptor_counts():
    return sys.getrefcount(FLOAT64), sys.getrefcount(INT32)


def owning(values):
    """A float64 array that owns its memory (so that it can be resized)."""
    out = np.empty(len(values))
    out[:] = values
    return out


def shrink(array):
    """Replaces the memory of `array` by one element, as unpickling does."""
    array.__setstate__((1, (1,), array.dtype, False, np.zeros(1, array.dtype).tobytes()))


# --------------------------------------- failed copies and the descriptors
#
# Each failure used to release one reference of the shared descriptor;
# about seventy of them deallocated it and crashed the interpreter.

REPEAT = 200
TOO_BIG = (2**62,)  # a broadcast view of this length cannot be copied


def keeps_descriptors(call, exc_type=ValueError, match=None):
    before = descriptor_counts()
    for _ in range(REPEAT):
        raises(exc_type, call, match)
    assert descriptor_counts() == before, (before, descriptor_counts())


# Views too long for any size used to be copied first ("array is too big");
# the size check now refuses them before any copy.
@case("failed copies")
def float64_copy_too_big():
    keeps_descriptors(lambda: gas_f.mfp_midplane(np.broadcast_to(np.int8(1), TOO_BIG)), gas_f._gas_f_error,
                      "(shape(n, 0) == nr) failed for 1st keyword nr: mfp_midplane:nr=0")


@case("failed copies")
def indptr_copy_too_big():
    big = np.broadcast_to(np.int8(0), TOO_BIG)
    keeps_descriptors(lambda: gas_f.modified_jacobian(1.0, DAT, IND, big), gas_f._gas_f_error,
                      "(shape(indptr, 0) == 1 + nc) failed for 2nd keyword nc: modified_jacobian:nc=-1")


@case("failed copies")
def index_widening_too_big():
    # uint32 values are range-checked in a 64-bit copy first, which is
    # twice as large as the view allows.
    big = np.broadcast_to(np.uint32(0), (2**60,))
    keeps_descriptors(lambda: gas_f.modified_jacobian(1.0, DAT, IND, big), gas_f._gas_f_error,
                      "(shape(indptr, 0) == 1 + nc) failed for 2nd keyword nc: modified_jacobian:nc=-1")


def address_space_in_use():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize in /proc/self/status")


def limit_address_space(headroom=2**30):
    """Lets the process map only `headroom` bytes more than it has now."""
    import resource

    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = address_space_in_use() + headroom
    resource.setrlimit(resource.RLIMIT_AS, (limit if hard == resource.RLIM_INFINITY else min(limit, hard), hard))


@case("failed copies")
def copy_beyond_the_address_space():
    # A valid length whose copy (2 GiB of float64) cannot be mapped.
    limit_address_space()
    mu = np.broadcast_to(np.float32(2.0), (2**28,))
    keeps_descriptors(lambda: gas_f.cs_isothermal(mu, mu), MemoryError)
    assert np.array_equal(gas_f.cs_isothermal(M7, T7), gas_f.cs_isothermal(M7.tolist(), T7.tolist()))


@case("failed copies")
def constant_from_a_view_too_big_to_copy():
    # Refused on its shape before any copy, as before.
    big = np.broadcast_to(np.int8(1), TOO_BIG)
    keeps_descriptors(lambda: setattr(gas_f.constants, "pi", big), match="too many axes")
    assert float(gas_f.constants.pi) == 3.141592653589793


def out_of_memory_at_every_allocation(call, positions=60):
    """Fails each allocation of one call in turn: a MemoryError or the
    result, the descriptors' counts unchanged, and afterwards the same
    result as without failures."""
    import _testcapi

    expected = call()
    before = descriptor_counts()
    outcomes = collections.Counter()
    for position in range(positions):
        _testcapi.set_nomemory(position, position + 1)
        try:
            result = call()
        except MemoryError:
            result = None
        finally:
            _testcapi.remove_mem_hooks()
        outcomes["raised" if result is None else "returned"] += 1
        if result is not None:
            assert np.array_equal(result, expected)
        del result
    assert descriptor_counts() == before, (before, descriptor_counts())
    assert outcomes["raised"] > 0 and outcomes["returned"] > 0, outcomes
    assert np.array_equal(call(), expected)


@case("failed copies")
def copies_out_of_memory():
    mu, t = M7.astype(np.float32), np.repeat(T7, 2)[::2]
    out_of_memory_at_every_allocation(lambda: gas_f.cs_isothermal(mu, t))


@case("failed copies")
def list_input_out_of_memory():
    out_of_memory_at_every_allocation(lambda: gas_f.cs_isothermal(M7.tolist(), T7.tolist()))


@case("failed copies")
def index_copy_out_of_memory():
    ind, ptr = IND.astype(np.int64), PTR.tolist()
    out_of_memory_at_every_allocation(lambda: gas_f.modified_jacobian(1.0, DAT, ind, ptr))


# ------------------------------------------- Python code inside a call

def call_with_own_dict(routine, kwargs):
    """routine(**kwargs) as a compiled caller makes it: the caller's own
    dictionary reaches the wrapper (a Python-level call would copy it)."""
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    return call(routine, (), kwargs)


class ClearsDict:
    """Clears `kwargs` while it is converted (as an array, float or size)."""

    def __init__(self, kwargs, value):
        self.kwargs, self.value = kwargs, value

    def run(self):
        self.kwargs.clear()
        gc.collect()
        return self.value

    def __array__(self, dtype=None, copy=None):
        return np.asarray(self.run(), dtype=dtype)

    def __float__(self):
        return float(self.run())

    def __index__(self):
        return int(self.run())


@case("python code in a call")
def dict_cleared_by_an_array():
    kwargs = {}
    kwargs["mu"] = ClearsDict(kwargs, M7)
    kwargs["t"] = [float(x) for x in T7]  # held by the dictionary alone
    assert np.array_equal(call_with_own_dict(gas_f.cs_isothermal, kwargs), gas_f.cs_isothermal(M7, T7))


@case("python code in a call")
def dict_cleared_by_a_float():
    kwargs = {"r": [1e13, 2e13]}
    kwargs["l"] = ClearsDict(kwargs, 3.8e33)
    assert np.array_equal(call_with_own_dict(gas_f.t_pass, kwargs), gas_f.t_pass(3.8e33, [1e13, 2e13]))


@case("python code in a call")
def dict_cleared_by_a_size():
    kwargs = {"mu": M7.tolist(), "t": T7.tolist()}
    kwargs["nr"] = ClearsDict(kwargs, 7)
    assert np.array_equal(call_with_own_dict(gas_f.cs_isothermal, kwargs), gas_f.cs_isothermal(M7, T7))


@case("python code in a call")
def dict_of_a_methodcaller_cleared():
    # operator.methodcaller passes its own keyword dictionary on (on the
    # Python versions where the collector can reach it, it is cleared).
    callers = []

    class ClearsCallersDict:
        def __array__(self, dtype=None, copy=None):
            for referent in gc.get_referents(callers[0]):
                if isinstance(referent, dict):
                    referent.clear()
            gc.collect()
            return np.asarray(M7, dtype=dtype)

    callers.append(operator.methodcaller("__call__", mu=ClearsCallersDict(), t=[float(x) for x in T7]))
    assert np.array_equal(callers[0](gas_f.cs_isothermal), gas_f.cs_isothermal(M7, T7))


class Runs:
    """Runs `action` when converted, then converts as `value`."""

    def __init__(self, action, value):
        self.action, self.value = action, value

    def __array__(self, dtype=None, copy=None):
        self.action()
        return np.asarray(self.value, dtype=dtype)

    def __float__(self):
        self.action()
        return float(self.value)

    def __index__(self):
        self.action()
        return int(self.value)


N = 50_000  # large enough that reading the old length would leave the heap block


def refuses_changed(call, position):
    exc = raises(ValueError, call, CHANGED)
    assert str(exc).startswith("gas_f.gas_f.") and f"the {position} argument" in str(exc), str(exc)


@case("python code in a call")
def shrunk_by_a_later_array():
    mu = owning(np.linspace(1.0, 2.0, N))
    refuses_changed(lambda: gas_f.cs_isothermal(mu, Runs(lambda: shrink(mu), np.ones(N))), "1st")


@case("python code in a call")
def shrunk_by_a_size():
    mu = owning(np.linspace(1.0, 2.0, N))
    refuses_changed(lambda: gas_f.cs_isothermal(mu, np.ones(N), nr=Runs(lambda: shrink(mu), N)), "1st")


@case("python code in a call")
def resized_by_a_later_array():
    mu = owning(np.linspace(1.0, 2.0, N))
    refuses_changed(lambda: gas_f.cs_isothermal(mu, Runs(lambda: mu.resize(1, refcheck=False), np.ones(N))),
                    "1st")


@case("python code in a call")
def shrunk_by_an_element_of_a_later_copy():
    mu = owning(np.linspace(1.0, 2.0, N))
    t = np.ones(N, dtype=object)
    t[-1] = Runs(lambda: shrink(mu), 1.0)
    refuses_changed(lambda: gas_f.cs_isothermal(mu, t), "1st")


class HandsOut:
    """Converts as `array` itself, which the caller keeps."""

    def __init__(self, array):
        self.array = array

    def __array__(self, dtype=None, copy=None):
        return self.array


def handed_out_then_shrunk(given, extra):
    """s_hyd's fi is `given(kept)`, handed out by __array__ (`kept` has
    `extra` more elements); converting nr replaces the memory of `kept`."""
    kept = owning(np.linspace(1.0, 2.0, N + extra))
    ri = np.linspace(1.0, 2.0, N)
    refuses_changed(lambda: gas_f.s_hyd(HandsOut(given(kept)), ri, nr=Runs(lambda: shrink(kept), N - 1)), "1st")


def offsets_replaced_before_their_check(given, extra):
    """modified_jacobian's indptr is `given(ptr)` (`ptr` has `extra` more
    elements); converting ind replaces the memory of `ptr` before the
    offsets are checked."""
    ptr = np.arange(N + 1 + extra, dtype=np.int32)
    dat, ind = np.ones(N), np.arange(N, dtype=np.int32)
    refuses_changed(lambda: gas_f.modified_jacobian(1.0, dat, Runs(lambda: shrink(ptr), ind), given(ptr)), "4th")


@case("python code in a call")
def array_handed_out_then_shrunk():
    handed_out_then_shrunk(lambda kept: kept, 0)


@case("python code in a call")
def offsets_shrunk_before_their_check():
    offsets_replaced_before_their_check(lambda ptr: ptr, 0)


@case("python code in a call")
def unchanged_arrays_are_used():
    # Python code that runs but changes nothing: the usual result.
    mu = owning(M7)
    assert np.array_equal(gas_f.cs_isothermal(mu, Runs(lambda: mu.sum(), T7), nr=Runs(gc.collect, 7)),
                          gas_f.cs_isothermal(M7, T7))


# ------------------------------------------ views whose owner changes
#
# An input used in place that is a view reads memory that its owner (the
# array at the end of its chain of bases, or a buffer's exporter) holds.
# Python code run during the call that resizes or replaces the owner's
# memory leaves the view's own pointer as it was; the kernel must still
# never read the freed memory.


def owned_view(values, start=0):
    """A view of a float64 array that owns its memory, and that array."""
    base = owning(values)
    return base[start:], base


@case("views whose owner changes")
def owner_resized_by_a_later_array():
    mu, base = owned_view(np.linspace(1.0, 2.0, N))
    refuses_changed(lambda: gas_f.cs_isothermal(mu, Runs(lambda: base.resize(1, refcheck=False), np.ones(N))),
                    "1st")


@case("views whose owner changes")
def owner_replaced_by_a_size():
    mu, base = owned_view(np.linspace(1.0, 2.0, N))
    refuses_changed(lambda: gas_f.cs_isothermal(mu, np.ones(N), nr=Runs(lambda: shrink(base), N)), "1st")


@case("views whose owner changes")
def owner_replaced_by_an_element_of_a_later_copy():
    mu, base = owned_view(np.linspace(1.0, 2.0, N))
    t = np.ones(N, dtype=object)
    t[-1] = Runs(lambda: shrink(base), 1.0)
    refuses_changed(lambda: gas_f.cs_isothermal(mu, t), "1st")


@case("views whose owner changes")
def owner_of_a_view_handed_out_by___array___replaced():
    handed_out_then_shrunk(lambda kept: kept[1:], 1)


@case("views whose owner changes")
def owner_of_an_indptr_view_replaced_before_the_offset_check():
    offsets_replaced_before_their_check(lambda ptr: ptr[1:], 1)


@case("views whose owner changes")
def owner_dropped_by_the_view_between():
    # view -> middle -> owner (NumPy keeps the middle link when the types
    # differ): replacing the middle view's state drops its base, the only
    # reference to the owner; the call holds the owner, so the kernel
    # reads the values that were given. (64 MiB, above the allocator's
    # largest mapping threshold: freed, it is unmapped.)
    class Subclass(np.ndarray):
        pass

    n = 1 << 23
    owner = owning(np.linspace(1.0, 2.0, n))
    middle = owner.view(Subclass)
    view = middle[:]
    assert view.base is middle and middle.base is owner
    del owner
    expected = gas_f.cs_isothermal(np.linspace(1.0, 2.0, n), np.ones(n))
    assert np.array_equal(gas_f.cs_isothermal(view, Runs(lambda: shrink(middle), np.ones(n))), expected)


def ctypes_doubles(values):
    buffer = (ctypes.c_double * len(values))()
    ctypes.memmove(buffer, np.ascontiguousarray(values, dtype=np.float64).ctypes.data, 8 * len(values))
    return buffer


@case("views whose owner changes")
def ctypes_buffer_moved_by_a_later_array():
    # ctypes.resize moves the buffer whatever arrays point into it: memory
    # of such an exporter is copied when it is taken, so the call reads the
    # values that were given.
    values = np.linspace(1.0, 2.0, N)
    expected = gas_f.cs_isothermal(values, np.ones(N))
    for view in (lambda b: np.frombuffer(b), np.ctypeslib.as_array):
        buffer = ctypes_doubles(values)
        mu = view(buffer)
        result = gas_f.cs_isothermal(mu, Runs(lambda: ctypes.resize(buffer, 64 * N), np.ones(N)))
        assert np.array_equal(result, expected)


@case("views whose owner changes")
def unchanged_owners_give_the_usual_result():
    mu, base = owned_view(M7)
    ptr = np.concatenate([[0], PTR])[1:]
    assert np.array_equal(gas_f.cs_isothermal(mu, Runs(lambda: base.sum(), T7), nr=Runs(gc.collect, 7)),
                          gas_f.cs_isothermal(M7, T7))
    assert np.array_equal(gas_f.modified_jacobian(1.0, DAT, Runs(gc.collect, IND), ptr),
                          gas_f.modified_jacobian(1.0, DAT, IND, PTR))


# ------------------------------------------------ sizes whose bound wraps
#
# A defining array of 2^31 - 1 elements gives nr = 2^31 - 1, a valid size
# whose "1 + nr" (the interface arrays) does not fit in 32 bits; it used to
# wrap to -2^31, taken as "any length", and the kernel read 2^31 interfaces
# from a one-element array.

BIG = 2**31
WRAPPING = {
    # routine: its arguments with the defining array as None
    "eta_midplane": (None, [1.0], [1.0], [1.0]),
    "fi": (None, [1.0], [1.0], [1.0]),
    "jac_abc": (None, [1.0], [1.0], [1.0], [1.0]),
    "v_visc": (None, [1.0], [1.0], [1.0]),
}


def wrapped_bound_fails_the_size_check(defining):
    for name, args in WRAPPING.items():
        first = gas_f.__doc__.split(f" = {name}(")[1].split(",")[0]
        exc = raises(gas_f._gas_f_error, lambda: getattr(gas_f, name)(defining, *args[1:]))
        assert str(exc) == f"(shape({first}, 0) == nr) failed for 1st keyword nr: {name}:nr={BIG - 1}", str(exc)
        # Given explicitly, the same size fails the same way.
        raises(gas_f._gas_f_error, lambda: getattr(gas_f, name)(defining, *args[1:], nr=BIG - 1),
               f"{name}:nr={BIG - 1}")


@case("sizes whose bound wraps")
def defining_array_of_2_31_minus_1_elements_used_in_place():
    # calloc'ed: address space, no resident memory; never read.
    wrapped_bound_fails_the_size_check(np.zeros(BIG - 1))


@case("sizes whose bound wraps")
def defining_view_of_2_31_minus_1_elements_not_copied():
    limit_address_space()
    wrapped_bound_fails_the_size_check(np.broadcast_to(np.float32(1.0), (BIG - 1,)))


@case("sizes whose bound wraps")
def one_shorter_still_runs():
    # nr = 2^31 - 2 is the largest size these routines take; shown on the
    # interface arrays' length check, which comes next.
    z = np.zeros(BIG - 2)
    raises(ValueError, lambda: gas_f.v_visc(z, z, z, [1.0, 2.0]),
           f"4th argument `ri` -- 0-th dimension must be fixed to {BIG - 1} but got 2")


# ------------------------------------- oversized views before their copy

@case("sizes before copies")
def oversized_views_fail_the_size_check_under_an_address_space_limit():
    # Their copies (8 to 16 GiB) cannot be mapped: the size check must come first.
    limit_address_space()
    def low_32_bits(length):
        return (length + 2**31) % 2**32 - 2**31

    for big in [np.broadcast_to(np.float32(1.0), (BIG,)), np.broadcast_to(1.0, (2**16, 2**15)),
                np.broadcast_to(np.int64(1), (BIG + 5,)), np.broadcast_to(np.float32(1.0), (2**40,))]:
        length = big.size
        raises(gas_f._gas_f_error, lambda: gas_f.cs_isothermal(big, [1.0]),
               f"(shape(mu, 0) == nr) failed for 1st keyword nr: cs_isothermal:nr={low_32_bits(length)}")
        raises(gas_f._gas_f_error, lambda: gas_f.s_hyd(big, [1.0]),
               f"(shape(fi, 0) == 1 + nr) failed for 1st keyword nr: s_hyd:nr={low_32_bits(length - 1)}")
    indptr = np.broadcast_to(np.int64(0), (BIG,))
    raises(gas_f._gas_f_error, lambda: gas_f.modified_jacobian(1.0, DAT, IND, indptr),
           f"modified_jacobian:nc={BIG - 1}")


# ----------------------------------------------------- constants' shapes


@case("constant shapes")
def one_element_of_any_rank_is_stored():
    values = [[[5.0]], [[[5.0]]], np.matrix([[5.0]]), np.array([[5.0]]), np.full((1, 1, 1, 1), 5, np.int8),
              np.array([[5.0]], dtype=object), [np.float32(5.0)], np.array([[5.0]])[:, ::-1]]
    for value in values:
        gas_f.constants.pi = 3.0
        gas_f.constants.pi = value
        assert float(gas_f.constants.pi) == 5.0, value
        assert gas_f.rho_midplane([2.0], [5.0])[0] == 5.0 / (2.0 * np.sqrt(10.0))


@case("constant shapes")
def other_sizes_are_refused_and_keep_the_value():
    refused = {
        "too many axes: 2 (effrank=1), expected rank=0\n": [[[1.0, 2.0]], np.ones((1, 2))],
        "too many axes: 1 (effrank=1), expected rank=0\n": [[1.0, 2.0], np.ones(3, np.float32)],
        "too many axes: 2 (effrank=2), expected rank=0\n": [np.ones((2, 2))],
        ("unexpected array size: size=1, arr_size=0, rank=0, effrank=0, arr.nd=1, dims=[ ], "
         "arr.dims=[ 0 ]\n"): [[], np.zeros(0)],
        ("unexpected array size: size=1, arr_size=0, rank=0, effrank=0, arr.nd=2, dims=[ ], "
         "arr.dims=[ 1 0 ]\n"): [np.zeros((1, 0)), [[]]],
    }
    for message, values in refused.items():
        for value in values:
            exc = raises(ValueError, lambda: setattr(gas_f.constants, "m_sun", value))
            assert str(exc) == message, (value, str(exc))
            assert float(gas_f.constants.m_sun) == 1.988409870698051e+33


# ------------------------------------------------------ index value ranges

error = gas_f._gas_f_error


def offsets_refused(indptr, element, value, argument="4th argument `indptr`"):
    exc = raises(error, lambda: gas_f.modified_jacobian(1.0, DAT, IND, indptr))
    assert str(exc) == (f"gas_f.gas_f.modified_jacobian: failed to create array from the {argument}"
                        f" -- element {element} is {value}, outside the 32-bit integer range"), str(exc)


@case("index ranges")
def int64_offset_that_would_wrap_into_range():
    # 2**32 + 3 used to become 3 and pass the 0..nd check.
    offsets_refused(np.array([0, 1, 2, 2**32 + 3]), 3, 4294967299)


@case("index ranges")
def list_offset_that_would_wrap_into_range():
    offsets_refused([0, 1, 2, 2**32 + 3], 3, 4294967299)


@case("index ranges")
def offsets_of_other_types():
    offsets_refused(np.array([0, 2**31, 2, 3], np.uint32), 1, 2147483648)
    offsets_refused(np.array([0, 1, 2**64 - 1, 3], np.uint64), 2, 18446744073709551615)
    offsets_refused(np.array([0, 1, 2, -2**31 - 1]), 3, -2147483649)
    offsets_refused(np.array([0.0, 1e10, 2.0, 3.0]), 1, 10000000000)
    offsets_refused(np.array([0.0, 1.0, np.nan, 3.0]), 2, "nan")
    offsets_refused(np.array([0.0, 1.0, 2.0, -np.inf], np.float32), 3, "-inf")
    offsets_refused(np.array([0, 1, 2, 2**32 + 3], dtype=object), 3, 4294967299)
    offsets_refused(np.array(["0", "1", "2", str(2**33)]), 3, 8589934592)


@case("index ranges")
def row_indices_are_checked_too():
    exc = raises(error, lambda: gas_f.modified_jacobian(1.0, DAT, np.array([0, 2**40, 2]), PTR))
    assert "3rd argument `ind` -- element 1 is 1099511627776, outside" in str(exc), str(exc)


@case("index ranges")
def values_in_range_are_kept():
    dat, ptr = np.array([1.0, 2.0, 3.0, 4.0]), [0, 2, 4]
    rows = [-2**31, 2**31 - 1, 5, 0]
    expected = gas_f.modified_jacobian(1.0, dat, np.array(rows, np.int32), ptr)
    # Values are cast toward zero, as before.
    for ind in [np.array(rows), rows, np.array(rows, dtype=object),
                np.array([-2147483648.9, 2147483647.9, 5.5, 0.0]), np.array(rows).astype(">i8")]:
        assert np.array_equal(gas_f.modified_jacobian(1.0, dat, ind, ptr), expected), ind
    for indptr in [np.array(ptr, np.uint32), np.array(ptr, np.uint64), np.array(ptr, np.float32)]:
        assert np.array_equal(gas_f.modified_jacobian(1.0, dat, np.array(rows), indptr), expected), indptr


# ----------------------------------------- import under memory exhaustion


def extension_path():
    return os.path.realpath(gas_f.__file__)


def import_from(path, name="gas_f"):
    module_spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


# Successive loads that all succeed: the failing position then lies past
# the end of the initialisation.
PAST_THE_END = 40
# Far more allocations than any initialisation makes.
LAST_POSITION = 5000


def init_function():
    init = ctypes.PyDLL(extension_path()).PyInit_gas_f
    init.restype = ctypes.py_object
    return init


def loader_step(where, position):
    """Loads the shared object through the import machinery, under a path
    of its own in `where` so that the initialisation runs again; only the
    loader's step that creates the module runs while allocations fail."""
    target = extension_path()
    link = os.path.join(where, str(position), os.path.basename(target))
    os.makedirs(os.path.dirname(link))
    os.symlink(target, link)
    module_spec = importlib.util.spec_from_file_location("gas_f", link)
    return lambda: module_spec.loader.create_module(module_spec)


def with_one_failed_allocation(make_step, positions):
    """Runs the step once per position, with only the allocation at that
    position failing; counts the outcomes."""
    import _testcapi

    outcomes = collections.Counter()
    succeeded_in_a_row = 0
    for position in positions:
        if succeeded_in_a_row == PAST_THE_END:
            break
        step = make_step(position)
        _testcapi.set_nomemory(position, position + 1)
        try:
            step()
            outcome = "module"
        except (MemoryError, ImportError) as exc:
            outcome = type(exc).__name__
        finally:
            _testcapi.remove_mem_hooks()
        outcomes[outcome] += 1
        succeeded_in_a_row = succeeded_in_a_row + 1 if outcome == "module" else 0
    assert set(outcomes) <= {"module", "MemoryError", "ImportError"}, outcomes
    assert outcomes["module"] >= PAST_THE_END and sum(outcomes.values()) < LAST_POSITION, outcomes
    # The module that is left works, and its error class catches its errors.
    raises(gas_f._gas_f_error, lambda: gas_f.cs_isothermal(M7, T7, nr=5))
    assert np.array_equal(init_function()().cs_isothermal(M7, T7), gas_f.cs_isothermal(M7, T7))
    return outcomes


@case("import out of memory")
def initialisation():
    # The init function called directly: every allocation from the first
    # to past the end of the initialisation.
    init = init_function()
    outcomes = with_one_failed_allocation(lambda position: init, range(LAST_POSITION))
    assert outcomes["MemoryError"] > 50, outcomes


@case("import out of memory")
def loading_through_the_import_machinery():
    # What the import statement runs; a module left with an exception set
    # would show as SystemError here.
    with tempfile.TemporaryDirectory() as where:
        outcomes = with_one_failed_allocation(functools.partial(loader_step, where), range(LAST_POSITION))
    assert outcomes["MemoryError"] > 50, outcomes


# ------------------------------------------------ a second initialisation


def errors_are_caught(module):
    for _ in range(3):
        raises(module._gas_f_error, lambda: module.cs_isothermal(M7, T7, nr=5), "cs_isothermal:nr=5")


def check_second(second):
    assert second is not gas_f
    assert second._gas_f_error is gas_f._gas_f_error
    assert np.array_equal(second.cs_isothermal(M7, T7), gas_f.cs_isothermal(M7, T7))
    errors_are_caught(second)
    errors_are_caught(gas_f)


@case("second initialisation")
def loaded_again_through_a_symlink():
    with tempfile.TemporaryDirectory() as where:
        link = os.path.join(where, os.path.basename(gas_f.__file__))
        os.symlink(extension_path(), link)
        second = import_from(link)
    check_second(second)
    del second
    gc.collect()
    errors_are_caught(gas_f)


@case("second initialisation")
def init_function_called_directly():
    init = ctypes.PyDLL(extension_path()).PyInit_gas_f
    init.restype = ctypes.py_object
    for _ in range(3):
        second = init()
        check_second(second)
        del second
        gc.collect()
    errors_are_caught(gas_f)
    # The first module's objects still work after the others are gone.
    gas_f.constants.pi = 3.0
    assert gas_f.rho_midplane([2.0], [5.0])[0] == 5.0 / (2.0 * np.sqrt(6.0))


def has_allocation_failures():
    try:
        import _testcapi
    except ImportError:
        return False
    return hasattr(_testcapi, "set_nomemory")


# Cases that cannot run on this interpreter, with the reason.
UNAVAILABLE = {}
if "libasan" in os.environ.get("LD_PRELOAD", ""):
    # The sanitizer reserves terabytes of address space for its shadow.
    for name in ("copy_beyond_the_address_space", "defining_view_of_2_31_minus_1_elements_not_copied",
                 "oversized_views_fail_the_size_check_under_an_address_space_limit"):
        UNAVAILABLE[name] = "an address-space limit cannot be set under AddressSanitizer"
if not has_allocation_failures():
    for name in ("copies_out_of_memory", "list_input_out_of_memory", "index_copy_out_of_memory",
                 "initialisation", "loading_through_the_import_machinery"):
        UNAVAILABLE[name] = "needs CPython's _testcapi.set_nomemory to make allocations fail"
elif sys.version_info[:2] >= (3, 13):
    UNAVAILABLE["loading_through_the_import_machinery"] = (
        "CPython 3.13's own step after an extension's initialisation crashes on some failed allocations")


def main(table, name):
    TABLES[table][name]()
    print("passed")


if __name__ == "__main__":
    main(*sys.argv[1:3])
