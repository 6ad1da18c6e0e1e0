"""The shared object's exported symbols, used from compiled code (here
through ctypes) without the Python wrappers."""

import ctypes

import numpy as np
import pytest

import gas_f

from reference.routines import CONSTANT_NAMES, KERNEL_NAMES

KERNELS = KERNEL_NAMES

SYMBOLS = (
    ["PyInit_gas_f", "__interpolation_MOD_interp1d", "f2pyinitconstants_",
     "f2pyinitinterpolation_"]
    + [k + "_" for k in KERNELS]
    + ["__constants_MOD_" + c for c in CONSTANT_NAMES]
)

DOUBLE_P = ctypes.POINTER(ctypes.c_double)
INT_P = ctypes.POINTER(ctypes.c_int32)


@pytest.fixture(scope="module")
def lib():
    # The same file as the imported module: the loader hands back the
    # already loaded object, so these are the addresses the module uses.
    return ctypes.CDLL(gas_f.__file__)


def address(lib, name):
    return ctypes.cast(lib[name], ctypes.c_void_p).value


def ptr(array):
    return array.ctypes.data_as(DOUBLE_P)


@pytest.mark.parametrize("name", SYMBOLS)
def test_symbol_resolves(lib, name):
    assert address(lib, name)


def test_storage_symbols_are_distinct_doubles(lib):
    addresses = sorted(address(lib, "__constants_MOD_" + c) for c in CONSTANT_NAMES)
    assert all(b - a >= 8 for a, b in zip(addresses, addresses[1:]))


@pytest.mark.parametrize("n", [1, 2, 7])
def test_cs_isothermal_by_address(lib, rng, n):
    mu = rng.uniform(1e-24, 4e-24, n)
    t = rng.uniform(10.0, 1000.0, n)
    cs = np.full(n, -1.0)
    kernel = lib["cs_isothermal_"]
    kernel.restype = None
    kernel.argtypes = [DOUBLE_P, DOUBLE_P, DOUBLE_P, INT_P]
    kernel(ptr(mu), ptr(t), ptr(cs), ctypes.byref(ctypes.c_int32(n)))
    assert np.array_equal(cs, gas_f.cs_isothermal(mu, t))


def test_nonpositive_size_writes_nothing(lib):
    out = np.full(3, -1.0)
    kernel = lib["cs_isothermal_"]
    kernel.restype = None
    kernel.argtypes = [DOUBLE_P, DOUBLE_P, DOUBLE_P, INT_P]
    ones = np.ones(3)
    for n in (0, -5):
        kernel(ptr(ones), ptr(ones), ptr(out), ctypes.byref(ctypes.c_int32(n)))
    assert out.tolist() == [-1.0, -1.0, -1.0]


@pytest.mark.parametrize("n", [2, 3, 10])
def test_interp1d_by_address(lib, rng, n):
    xi = np.cumsum(rng.uniform(0.5, 1.5, n + 1))
    x = 0.5 * (xi[1:] + xi[:-1])
    y = rng.normal(size=n)
    yi = np.full(n + 1, np.nan)
    kernel = lib["__interpolation_MOD_interp1d"]
    kernel.restype = None
    kernel.argtypes = [DOUBLE_P, DOUBLE_P, DOUBLE_P, DOUBLE_P, INT_P]
    kernel(ptr(xi), ptr(x), ptr(y), ptr(yi), ctypes.byref(ctypes.c_int32(n)))
    assert np.array_equal(yi, gas_f.interpolation.interp1d(xi, x, y))


def test_t_pass_by_address_is_the_same_double_in_every_position(lib, rng):
    # An odd last element, an element alone and an element in a pair give
    # one and the same double, and the wrapper's.
    kernel = lib["t_pass_"]
    kernel.restype = None
    kernel.argtypes = [DOUBLE_P, DOUBLE_P, DOUBLE_P, INT_P]
    l = ctypes.c_double(3.828e33)
    r = 1e13 * rng.uniform(0.1, 100.0, 301)
    together = np.full(301, np.nan)
    kernel(ctypes.byref(l), ptr(r), ptr(together), ctypes.byref(ctypes.c_int32(301)))
    alone = np.full(301, np.nan)
    for k in range(301):
        kernel(ctypes.byref(l), ptr(r[k:]), ptr(alone[k:]), ctypes.byref(ctypes.c_int32(1)))
    assert together.tobytes() == alone.tobytes() == gas_f.t_pass(l.value, r).tobytes()


def test_timestep_by_address(lib):
    s, sigma, floor = np.array([0.0, -2.0, -1.0, 0.0]), np.full(4, 3.0), np.full(4, 1.0)
    dt = ctypes.c_double(-1.0)
    kernel = lib["timestep_"]
    kernel.restype = None
    kernel.argtypes = [DOUBLE_P, DOUBLE_P, DOUBLE_P, DOUBLE_P, INT_P]
    kernel(ptr(s), ptr(sigma), ptr(floor), ctypes.byref(dt), ctypes.byref(ctypes.c_int32(4)))
    assert dt.value == gas_f.timestep(s, sigma, floor) == 1.5


@pytest.mark.parametrize("name", CONSTANT_NAMES)
def test_storage_is_what_python_sees(lib, restore_constants, name):
    storage = ctypes.c_double.in_dll(lib, "__constants_MOD_" + name)
    view = getattr(gas_f.constants, name)
    assert storage.value == float(view)
    assert ctypes.addressof(storage) == view.ctypes.data
    storage.value = 0.375
    assert float(getattr(gas_f.constants, name)) == 0.375
    setattr(gas_f.constants, name, -2.5)
    assert storage.value == -2.5


def test_kernel_reads_storage_written_from_c(lib, restore_constants):
    storage = ctypes.c_double.in_dll(lib, "__constants_MOD_k_b")
    storage.value = 2.0
    assert gas_f.cs_isothermal([3.0], [6.0]).tolist() == [2.0]


def test_f2pyinitconstants_hands_storage_addresses_in_order(lib):
    seen = []
    setup_type = ctypes.CFUNCTYPE(None, *([ctypes.c_void_p] * 13))

    @setup_type
    def setup(*addresses):
        seen.append(addresses)

    hand_off = lib["f2pyinitconstants_"]
    hand_off.restype = None
    hand_off.argtypes = [setup_type]
    hand_off(setup)
    assert len(seen) == 1
    assert list(seen[0]) == [address(lib, "__constants_MOD_" + c) for c in CONSTANT_NAMES]


def test_f2pyinitinterpolation_hands_interp1d_address(lib):
    seen = []
    setup_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

    @setup_type
    def setup(entry):
        seen.append(entry)

    hand_off = lib["f2pyinitinterpolation_"]
    hand_off.restype = None
    hand_off.argtypes = [setup_type]
    hand_off(setup)
    assert seen == [address(lib, "__interpolation_MOD_interp1d")]
