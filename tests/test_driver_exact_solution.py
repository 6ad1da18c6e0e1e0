"""The exact self-similar solution the driver is checked against, and the viscosity it needs."""

import math

import numpy as np
import pytest

import gas_f
from disk_evolution.disk import Disk
from disk_evolution.similarity import SelfSimilarDisk, analytic_sigma
from disk_evolution.star import Luminosity

integrate = pytest.importorskip("scipy.integrate")

AU, MSUN, YEAR = (float(getattr(gas_f.constants, n)) for n in ("au", "m_sun", "year"))
MASS, R1, T_S = 0.01 * MSUN, 30 * AU, 2.5e6 * YEAR


def test_exact_solution_carries_its_mass_and_solves_the_diffusion_equation():
    for t in (0.0, 2.0 * T_S):
        total, _ = integrate.quad(lambda r: 2 * math.pi * r * analytic_sigma(r, t, MASS, R1, T_S),
                                  0.0, 200 * R1, limit=200, points=[R1, 10 * R1])
        assert total == pytest.approx(MASS / math.sqrt(1 + t / T_S), rel=1e-9)
    # dSigma/dt = (3/r) d/dr [r^1/2 d/dr(nu Sigma r^1/2)] with nu = nu1 r/r1,
    # t_s = r1^2 / (3 nu1), checked by central differences.
    nu1 = R1 * R1 / (3 * T_S)
    sig = lambda r, t: analytic_sigma(r, t, MASS, R1, T_S)  # noqa: E731
    q = lambda r, t: nu1 * r / R1 * sig(r, t) * math.sqrt(r)  # noqa: E731
    for r in (0.3 * R1, R1, 4 * R1):
        t, h, k = 0.7 * T_S, 1e-3 * r, 1e-4 * T_S
        flux = lambda x: math.sqrt(x) * (q(x + h, t) - q(x - h, t)) / (2 * h)  # noqa: E731
        rhs = 3 / r * (flux(r + h) - flux(r - h)) / (2 * h)
        lhs = (sig(r, t + k) - sig(r, t - k)) / (2 * k)
        assert lhs == pytest.approx(rhs, rel=1e-4)


@pytest.mark.parametrize("power", [2.0 / 3.0, 4.0, -1.0])
def test_clock_of_a_changing_luminosity_solves_the_diffusion_equation(power):
    """With nu = nu1 (L/L0)^(1/4) r/r1 the profile runs on the integral of (L/L0)^(1/4)."""
    lum = Luminosity(3.8e33, 0.4 * T_S, power)
    exact = SelfSimilarDisk(MASS, R1, T_S, lum.time_integral_of_root)
    nu1 = R1 * R1 / (3 * T_S)
    t, k = 1.3 * T_S, 1e-4 * T_S
    # The clock is the integral of the viscosity factor (power 4 is the
    # logarithmic case).
    clock, _ = integrate.quad(lambda s: (lum(s) / lum.l0) ** 0.25, 0.0, t, epsabs=0, epsrel=1e-12)
    assert exact.clock(t) == pytest.approx(clock, rel=1e-10)
    factor = (lum(t) / lum.l0) ** 0.25
    sig = lambda r, tt: float(exact.sigma(r, tt))  # noqa: E731
    q = lambda r: factor * nu1 * r / R1 * sig(r, t) * math.sqrt(r)  # noqa: E731
    for r in (0.5 * R1, 2 * R1):
        h = 1e-3 * r
        flux = lambda x: math.sqrt(x) * (q(x + h) - q(x - h)) / (2 * h)  # noqa: E731
        rhs = 3 / r * (flux(r + h) - flux(r - h)) / (2 * h)
        lhs = (sig(r, t + k) - sig(r, t - k)) / (2 * k)
        assert lhs == pytest.approx(rhs, rel=1e-4)


def test_edge_values_are_the_exact_solution():
    lum = Luminosity(3.8e33, 0.4 * T_S, 2.0 / 3.0)
    for clock in (None, lum.time_integral_of_root):
        exact = SelfSimilarDisk(MASS, R1, T_S, clock)
        values = exact.edge_values(2 * AU, 900 * AU)
        for t in (0.0, 0.3 * T_S, 5 * T_S):
            want = exact.sigma(np.array([2 * AU, 900 * AU]), t)
            np.testing.assert_allclose(values(t), want, rtol=1e-14, atol=0)


def test_constant_luminosity_keeps_time():
    lum = Luminosity(3.8e33)
    assert lum.constant and lum(5e13) == 3.8e33 and lum.time_integral_of_root(5e13) == 5e13
    assert Luminosity(3.8e33, 1e13, 0.0).constant


def test_viscosity_of_the_chain_is_proportional_to_radius():
    r = np.geomspace(1, 1000, 50) * AU
    disk = Disk(r, MSUN, 1e-3, 2.3 * float(gas_f.constants.m_p))
    ratio = disk.viscosity(3.828e33) / r
    # The fourth root in t_pass is within one ulp of exact; nothing else rounds much.
    assert np.max(np.abs(ratio / ratio[0] - 1)) < 1e-14
    # nu goes as L^(1/4) at every radius.
    np.testing.assert_allclose(disk.viscosity(16 * 3.828e33) / r, 2 * ratio, rtol=1e-14)
