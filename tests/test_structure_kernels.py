"""The eight element-wise kernels of the local disk structure."""

import math

import numpy as np
import pytest

import gas_f
from reference.numpy_forms import NumpyForms

SIZES = [1, 2, 3, 7, 8, 1001]
INF, NAN = math.inf, math.nan


def const(name):
    return float(getattr(gas_f.constants, name))


def positive(rng, n, lo, hi):
    """Positive values spread over the decades lo..hi."""
    return 10.0 ** rng.uniform(lo, hi, n) * rng.uniform(1.0, 2.0, n)


FORMS = NumpyForms(gas_f.constants)

# name -> argument generator; the reference is the routine's NumPy form.
KERNELS = {
    "cs_isothermal": lambda rng, n: (positive(rng, n, -25, -23), positive(rng, n, 0, 4)),
    "hp": lambda rng, n: (positive(rng, n, 3, 6), positive(rng, n, -12, -6)),
    "mfp_midplane": lambda rng, n: (positive(rng, n, 5, 15),),
    "n_midplane": lambda rng, n: (positive(rng, n, -25, -23), positive(rng, n, -14, -8)),
    "p_midplane": lambda rng, n: (positive(rng, n, 3, 6), positive(rng, n, -14, -8)),
    "rho_midplane": lambda rng, n: (positive(rng, n, 10, 14), positive(rng, n, -1, 4)),
    "viscosity": lambda rng, n: (positive(rng, n, -5, -1), positive(rng, n, 3, 6), positive(rng, n, 10, 14)),
}


def form(name, *args):
    """The NumPy form's doubles as a list of Python floats."""
    return getattr(FORMS, name)(*map(np.asarray, args)).tolist()


def assert_same(got, expected):
    assert got.dtype == np.float64 and got.shape == (len(expected),)
    assert np.array_equal(got, np.array(expected, dtype=float), equal_nan=True)


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("name", sorted(KERNELS))
def test_exact_against_formula(rng, name, n):
    args = KERNELS[name](rng, n)
    got = getattr(gas_f, name)(*args)
    assert got.tolist() == form(name, *args)


@pytest.mark.parametrize("n", SIZES)
def test_t_pass_within_one_ulp_of_pow(rng, n):
    l = 3.828e33 * rng.uniform(0.1, 10.0)
    r = positive(rng, n, 11, 15)
    got = gas_f.t_pass(l, r)
    assert got.shape == (n,)
    for value, q in zip(got.tolist(), FORMS.t_pass_fourth_power(l, r).tolist()):
        expected = math.pow(q, 0.25)
        assert abs(value - expected) <= math.ulp(expected)


T_PASS_EDGES = [0.0, -0.0, INF, -INF, NAN, 5e-324, 1e-300, 1e300, -1e13]


def t_pass_radii(rng, n):
    """Radii over many decades, with zeros, infinities, NaN, subnormal,
    huge and negative values mixed in."""
    r = positive(rng, n, 11, 15)
    special = rng.random(n) < 0.2
    r[special] = rng.choice(T_PASS_EDGES, special.sum())
    return r


@pytest.mark.parametrize("n", list(range(1, 10)) + [1001])
def test_t_pass_element_does_not_depend_on_its_position(rng, n):
    # Pairs and a last odd element take the same power function, so each
    # element is the same double alone, in any position and any length.
    for _ in range(40 if n < 10 else 2):
        l = 3.828e33 * rng.uniform(0.1, 10.0)
        r = t_pass_radii(rng, n)
        together = gas_f.t_pass(l, r)
        alone = np.concatenate([gas_f.t_pass(l, r[k:k + 1]) for k in range(n)])
        assert together.tobytes() == alone.tobytes()
        shifted = gas_f.t_pass(l, np.concatenate(([1e13], r)))[1:]
        assert shifted.tobytes() == together.tobytes()
        assert gas_f.t_pass(l, r[::-1].copy())[::-1].tobytes() == together.tobytes()


class TestGroupingIsDistinguished:
    """The random data tell the stated grouping from near-equivalent ones."""

    def test_mfp_factor_is_formed_once(self, rng):
        n = positive(rng, 1001, 5, 15).tolist()
        sigma = const("sigma_h2")
        assert 1.4142135623730951 * sigma == 2.8284271247461905e-15
        wrong = [1.0 / ((nk * 1.4142135623730951) * sigma) for nk in n]
        got = gas_f.mfp_midplane(n).tolist()
        assert got == form("mfp_midplane", n) and got != wrong

    def test_rho_uses_sqrt_of_pi_plus_pi(self, rng, restore_constants):
        hp, sigma = positive(rng, 1001, 10, 14).tolist(), positive(rng, 1001, -1, 4).tolist()
        assert math.sqrt(const("pi") + const("pi")) == 2.5066282746310002
        wrong = [(s / h) / 2.5066282746310002 for h, s in zip(hp, sigma)]
        got = gas_f.rho_midplane(hp, sigma).tolist()
        assert got == form("rho_midplane", hp, sigma) and got != wrong
        # pi + pi of a new pi, not twopi.
        gas_f.constants.pi = 3.0
        got = gas_f.rho_midplane(hp, sigma).tolist()
        assert got == [s / (h * math.sqrt(6.0)) for h, s in zip(hp, sigma)]

    def test_p_squares_cs_first_and_viscosity_groups_alpha_cs(self, rng):
        cs, rho = positive(rng, 1001, 3, 6).tolist(), positive(rng, 1001, -14, -8).tolist()
        got = gas_f.p_midplane(cs, rho).tolist()
        assert got != [c * (c * r) for c, r in zip(cs, rho)]
        assert got == form("p_midplane", cs, rho)
        alpha, hp = positive(rng, 1001, -5, -1).tolist(), positive(rng, 1001, 10, 14).tolist()
        got = gas_f.viscosity(alpha, cs, hp).tolist()
        assert got != [a * (c * h) for a, c, h in zip(alpha, cs, hp)]


def test_doubling_cs_quadruples_p_exactly(rng):
    cs, rho = positive(rng, 1001, 3, 6), positive(rng, 1001, -14, -8)
    assert np.array_equal(gas_f.p_midplane(2.0 * cs, rho), 4.0 * gas_f.p_midplane(cs, rho))


@pytest.mark.parametrize("name, args, expected", [
    ("mfp_midplane", ([0.0, -0.0, NAN, 1e300],), [INF, -INF, NAN, 1.0 / (1e300 * 2.8284271247461905e-15)]),
    ("hp", ([1.0, 0.0, -1.0, NAN, 1.0], [0.0, 0.0, 0.0, 1.0, NAN]), [INF, NAN, -INF, NAN, NAN]),
    ("cs_isothermal", ([1.0, 0.0, 0.0, NAN, 1.0], [-1.0, 1.0, 0.0, 1.0, NAN]), [NAN, INF, NAN, NAN, NAN]),
    ("n_midplane", ([0.0, 0.0, NAN], [1.0, 0.0, 1.0]), [INF, NAN, NAN]),
    ("p_midplane", ([INF, NAN, -2.0], [0.0, 1.0, 1.0]), [NAN, NAN, 4.0]),
    ("rho_midplane", ([0.0, 0.0, NAN], [1.0, 0.0, 1.0]), [INF, NAN, NAN]),
    ("viscosity", ([INF, NAN, 1.0], [0.0, 1.0, 1.0], [1.0, 1.0, INF]), [NAN, NAN, INF]),
])
def test_ieee_edge_values(name, args, expected):
    assert_same(getattr(gas_f, name)(*args), expected)


@pytest.mark.parametrize("position", [0, 1, 6])
def test_edge_value_in_every_lane(position):
    # Pairs and the odd last element all follow the same IEEE rules.
    om = [1.0] * 7
    om[position] = 0.0
    expected = [2.0] * 7
    expected[position] = INF
    assert_same(gas_f.hp([2.0] * 7, om), expected)


def test_t_pass_edges():
    t = gas_f.t_pass(1e33, [0.0, 1e13, -0.0, NAN, 2e13])
    assert t[0] == INF and t[2] == INF and math.isnan(t[3])
    assert np.isfinite(t[[1, 4]]).all()
    assert np.isnan(gas_f.t_pass(-1e33, [1e13, 2e13, 3e13])).all()
    assert np.isnan(gas_f.t_pass(NAN, [1e13])).all()


@pytest.mark.parametrize("call", [lambda: gas_f.mfp_midplane([]),
                                  lambda: gas_f.t_pass(1.0, [])],
                         ids=["mfp_midplane", "t_pass"])
def test_empty_input_gives_empty_output(call):
    out = call()
    assert out.shape == (0,) and out.dtype == np.float64
