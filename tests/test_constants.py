"""The thirteen constants: initial values, writes from Python, and which
kernels read them."""

import math
import struct
import sys

import numpy as np
import pytest

import gas_f

from reference.routines import CONSTANT_NAMES, NAMES

PATTERNS = {
    "au": 0x42ab363196a46000,
    "g": 0x3e71ea8b45edf98b,
    "k_b": 0x3ca3e5b21cc8f74f,
    "m_p": 0x3b002d3617bf22f4,
    "m_earth": 0x45b34c0fbcd5db41,
    "m_jup": 0x4637f52bddfbfef7,
    "m_sun": 0x46d88250b3b66e99,
    "pi": 0x400921fb54442d18,
    "twopi": 0x401921fb54442d18,
    "r_sun": 0x423032b1f4800000,
    "sigma_h2": 0x3ce203af9ee75616,
    "sigma_sb": 0x3f0dbaa5d09e7374,
    "year": 0x417e187e00000000,
}

READERS = {
    "k_b": {"cs_isothermal"},
    "sigma_h2": {"mfp_midplane"},
    "pi": {"rho_midplane", "t_pass"},
    "sigma_sb": {"t_pass"},
    "twopi": {"jac_abc"},
}


FLOAT64 = np.dtype(np.float64)


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", float(value)))[0]


def run_all_kernels():
    """Every routine on one small, non-degenerate grid; results as lists."""
    rng = np.random.default_rng(7)
    nr = 7
    ri = np.cumsum(rng.uniform(0.5, 1.5, nr + 1)) + 1.0
    r = 0.5 * (ri[:-1] + ri[1:])
    pos = lambda: rng.uniform(0.5, 2.0, nr)
    v = rng.uniform(-1.0, 1.0, nr)
    fi = rng.uniform(-1.0, 1.0, nr + 1)
    out = {
        "cs_isothermal": gas_f.cs_isothermal(pos() * 1e-24, pos() * 100),
        "enforce_floor": gas_f.enforce_floor(pos(), pos()),
        "eta_midplane": gas_f.eta_midplane(pos(), pos(), r, ri),
        "fi": gas_f.fi(pos(), v, r, ri),
        "hp": gas_f.hp(pos(), pos()),
        "implicit_boundaries": gas_f.implicit_boundaries(0.5, fi, ri, pos(), pos()),
        "jac_abc": gas_f.jac_abc(pos(), pos(), r, ri, v),
        "mfp_midplane": gas_f.mfp_midplane(pos() * 1e10),
        "modified_jacobian": gas_f.modified_jacobian(
            0.5, pos()[:5], [0, 1, 0, 1, 2], [0, 1, 3, 5]),
        "modified_rhs": gas_f.modified_rhs(0.5, pos(), pos()),
        "n_midplane": gas_f.n_midplane(pos(), pos()),
        "p_midplane": gas_f.p_midplane(pos(), pos()),
        "rho_midplane": gas_f.rho_midplane(pos(), pos()),
        "s_hyd": gas_f.s_hyd(fi, ri),
        "s_tot": gas_f.s_tot(pos(), pos()),
        "t_pass": gas_f.t_pass(3.8e33, r * 1e13),
        "timestep": gas_f.timestep(-pos(), pos() + 1, pos() - 1),
        "v_rad": gas_f.v_rad(pos(), pos(), pos(), pos(), r, pos(), pos()),
        "v_visc": gas_f.v_visc(pos(), pos(), r, ri),
        "viscosity": gas_f.viscosity(pos(), pos(), pos()),
        "interp1d": gas_f.interpolation.interp1d(ri, r, v),
    }
    # A routine left out here would go unchecked for the constants it reads.
    assert sorted(out) == sorted(NAMES)
    return {k: np.asarray(val, dtype=float).tolist() for k, val in out.items()}


def changed_kernels(before, after):
    return {k for k in before if after[k] != before[k]}


class TestInitialValues:
    @pytest.mark.parametrize("name", CONSTANT_NAMES)
    def test_bit_pattern(self, name):
        assert bits(getattr(gas_f.constants, name)) == PATTERNS[name]

    def test_notes_on_values(self):
        c = gas_f.constants
        assert float(c.g) == 6.674299999999999e-08
        assert bits(c.g) + 1 == bits(6.6743e-08)
        assert float(c.twopi) == 2.0 * float(c.pi)
        assert float(c.year) == 365.25 * 86400.0
        assert float(c.sigma_sb) != 5.670374419e-05


class TestWrites:
    @pytest.mark.parametrize("name", CONSTANT_NAMES)
    def test_attribute_assignment_reaches_storage(self, restore_constants, name):
        view = getattr(gas_f.constants, name)
        setattr(gas_f.constants, name, 0.125)
        assert float(view) == 0.125
        assert float(getattr(gas_f.constants, name)) == 0.125
        # Writes to one constant never touch another.
        others = [n for n in CONSTANT_NAMES if n != name]
        assert all(bits(getattr(gas_f.constants, n)) == PATTERNS[n] for n in others)

    @pytest.mark.parametrize("value", [3, "3.0", np.float32(3.0), [3.0], np.array(3.0)],
                             ids=["int", "str", "float32", "list", "0d"])
    def test_converted_values(self, restore_constants, value):
        gas_f.constants.pi = value
        assert float(gas_f.constants.pi) == 3.0

    def test_item_assignment_reaches_kernel(self, restore_constants):
        gas_f.constants.pi[()] = 3.0
        assert float(gas_f.constants.pi) == 3.0
        rho = gas_f.rho_midplane([2.0], [5.0])
        assert rho[0] == 5.0 / (2.0 * math.sqrt(6.0))

    def test_attribute_assignment_reaches_kernel(self, restore_constants):
        gas_f.constants.k_b = 2.0
        cs = gas_f.cs_isothermal([3.0], [6.0])
        assert cs[0] == 2.0

    @pytest.mark.parametrize("bad, exc", [("abc", ValueError),
                                          ([1.0, 2.0], ValueError),
                                          (object(), TypeError)],
                             ids=["letters", "two-elements", "object"])
    def test_failed_assignment_keeps_value(self, restore_constants, bad, exc):
        with pytest.raises(exc):
            gas_f.constants.au = bad
        assert bits(gas_f.constants.au) == PATTERNS["au"]

    @pytest.mark.parametrize("bad", ["abc", object()], ids=["letters", "object"])
    def test_failed_assignment_keeps_descriptor_references(self, bad):
        # NumPy reports an error once the float64 descriptor's count hits zero.
        before = sys.getrefcount(FLOAT64)
        for _ in range(3):
            with pytest.raises((ValueError, TypeError)):
                gas_f.constants.au = bad
        assert sys.getrefcount(FLOAT64) == before

    def test_value_persists_across_calls(self, restore_constants):
        gas_f.constants.sigma_h2 = 0.5
        for _ in range(3):
            assert gas_f.mfp_midplane([2.0])[0] == 1.0 / (2.0 * (1.4142135623730951 * 0.5))


class TestReaders:
    @pytest.mark.parametrize("name", CONSTANT_NAMES)
    def test_only_readers_change(self, restore_constants, name):
        before = run_all_kernels()
        setattr(gas_f.constants, name, float(getattr(gas_f.constants, name)) * 1.5)
        after = run_all_kernels()
        assert changed_kernels(before, after) == READERS.get(name, set())

    def test_k_b_times_four_doubles_cs(self, restore_constants, rng):
        mu = rng.uniform(1e-24, 4e-24, 101)
        t = rng.uniform(10.0, 1000.0, 101)
        cs = gas_f.cs_isothermal(mu, t)
        gas_f.constants.k_b = 4.0 * float(gas_f.constants.k_b)
        assert np.array_equal(gas_f.cs_isothermal(mu, t), 2.0 * cs)

    def test_pi_changes_rho_and_t_pass_not_jac_abc(self, restore_constants, rng):
        hp, sigma = rng.uniform(1, 2, 9), rng.uniform(1, 2, 9)
        r = rng.uniform(1e12, 1e14, 9)
        ri = np.linspace(1.0, 10.0, 10)
        rc = 0.5 * (ri[1:] + ri[:-1])
        jac_args = (rng.uniform(1, 2, 9), rng.uniform(1, 2, 9), rc, ri, rng.uniform(-1, 1, 9))
        rho, t = gas_f.rho_midplane(hp, sigma), gas_f.t_pass(3.8e33, r)
        jac = gas_f.jac_abc(*jac_args)
        gas_f.constants.pi = 3.0
        rho3, t3 = gas_f.rho_midplane(hp, sigma), gas_f.t_pass(3.8e33, r)
        assert np.all(rho3 != rho) and np.all(t3 != t)
        assert rho3.tolist() == [s / (h * math.sqrt(6.0)) for s, h in zip(sigma, hp)]
        for new, old in zip(gas_f.jac_abc(*jac_args), jac):
            assert np.array_equal(new, old)

    def test_twopi_doubles_jac_abc_only(self, restore_constants, rng):
        nr = 8
        ri = np.cumsum(rng.uniform(0.5, 1.5, nr + 1))
        r = 0.5 * (ri[1:] + ri[:-1])
        args = (rng.uniform(1, 2, nr), rng.uniform(1, 2, nr), r, ri, rng.uniform(-1, 1, nr))
        a, b, c = gas_f.jac_abc(*args)
        rho = gas_f.rho_midplane([2.0], [3.0])
        gas_f.constants.twopi = 2.0 * float(gas_f.constants.twopi)
        a2, b2, c2 = gas_f.jac_abc(*args)
        assert np.array_equal(a2, 2 * a) and np.array_equal(b2, 2 * b)
        assert np.array_equal(c2, 2 * c)
        assert np.any(b2[1:-1] != 0)
        assert np.array_equal(gas_f.rho_midplane([2.0], [3.0]), rho)
