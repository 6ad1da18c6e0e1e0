"""The exact solutions of disk_evolution.exact: each solves its equation, keeps its mass budget and
meets the others in their common limits.

The equation, with W = alpha_DW c_s^2/Omega and the wind's sink k:

    dSigma/dt = (3/r) d/dr [ r^1/2 d/dr (nu Sigma r^1/2) ] + (3/(2r)) d/dr [ W Sigma ] - k Sigma

Derivatives are fourth-order central differences; each check is repeated with half the steps, and a
residual that is truncation error falls about 16-fold while a wrong formula leaves it where it is.
"""

import math

import numpy as np
import pytest

import gas_f
from disk_evolution.similarity import SelfSimilarDisk, analytic_sigma
from disk_evolution.exact import ViscousSpreadingDisk, ViscousWindDisk, WindDrivenDisk

integrate = pytest.importorskip("scipy.integrate")

AU, MSUN, YEAR = (float(getattr(gas_f.constants, n)) for n in ("au", "m_sun", "year"))
MASS, R1, TIME = 0.01 * MSUN, 30 * AU, 2.5e6 * YEAR
GRID = np.geomspace(1.0, 1000.0, 201) * AU

GAMMAS = [0.5, 0.75, 1.0, 1.5]
PSIS = [0.1, 1.0, 10.0]
LEVER_ARMS = [2.0, 3.0, 10.0]
OMEGAS = [0.0, 0.25, 0.5]


def _zero(r, t=0.0):
    return np.zeros(np.shape(r))


class Case:
    """One solution with the coefficients of its equation as functions of (r, t)."""

    def __init__(self, solution, nu, wind, sink, inner_rate):
        self.solution, self.nu, self.wind, self.sink = solution, nu, wind, sink
        # The closed-form inward rate at r -> 0 and the wind loss over all radii.
        self.inner_rate = inner_rate

    def wind_loss_total(self, t):
        return getattr(self.solution, "total_wind_loss", lambda t: 0.0)(t)

    def wind_loss_cells(self, ri, t):
        loss = getattr(self.solution, "wind_loss", None)
        return np.zeros(len(ri) - 1) if loss is None else loss(ri, t)


def spreading(gamma):
    s = ViscousSpreadingDisk(MASS, R1, TIME, gamma)
    return Case(s, lambda r, t: s.viscosity(r), _zero, _zero, s.accretion_rate)


def viscous_wind(psi, lever_arm):
    s = ViscousWindDisk(MASS, R1, TIME, psi, lever_arm)
    return Case(s, lambda r, t: s.viscosity(r), lambda r, t: s.wind_coefficient(r), lambda r, t: s.sink_rate(r),
                lambda t: 0.0)


def wind_driven(omega, lever_arm):
    s = WindDrivenDisk(MASS, R1, TIME, lever_arm, omega)
    return Case(s, _zero, s.wind_coefficient, s.sink_rate, lambda t: 0.0)


CASES = ([pytest.param(spreading, (g,), id=f"spreading-gamma{g}") for g in GAMMAS]
         + [pytest.param(viscous_wind, (p, lam), id=f"viscous-wind-psi{p}-lambda{lam}")
            for p in PSIS for lam in LEVER_ARMS]
         + [pytest.param(wind_driven, (w, lam), id=f"wind-omega{w}-lambda{lam}")
            for w in OMEGAS for lam in LEVER_ARMS])


def d1(f, x, h):
    return (f(x - 2 * h) - 8 * f(x - h) + 8 * f(x + h) - f(x + 2 * h)) / (12 * h)


def d2(f, x, h):
    return (-f(x - 2 * h) + 16 * f(x - h) - 30 * f(x) + 16 * f(x + h) - f(x + 2 * h)) / (12 * h * h)


def relative_residual(case, r, t, step):
    """|lhs - rhs| over the largest term of the equation, at radii r, with steps of `step` r and `step` TIME."""
    s = case.solution
    h, k = step * r, step * TIME

    def g(x):  # nu Sigma r^1/2
        return case.nu(x, t) * s.sigma(x, t) * np.sqrt(x)

    viscous = 3 / np.sqrt(r) * d2(g, r, h) + 1.5 / r ** 1.5 * d1(g, r, h)
    torque = 1.5 / r * d1(lambda x: case.wind(x, t) * s.sigma(x, t), r, h)
    sink = -case.sink(r, t) * s.sigma(r, t)
    lhs = d1(lambda tt: s.sigma(r, tt), t, k)
    scale = np.max(np.abs([lhs, viscous, torque, sink]), axis=0)
    return np.max(np.abs(lhs - viscous - torque - sink) / scale)


def assert_truncation_only(coarse, fine, tolerance):
    assert fine < tolerance, (coarse, fine)
    # Halving the steps divides a fourth-order truncation error by 16; rounding sets a floor.
    assert fine < 1e-11 or coarse / fine > 8, (coarse, fine)


@pytest.mark.parametrize("make, args", CASES)
def test_solution_solves_its_equation(make, args):
    case = make(*args)
    r = np.array([0.2, 1.0, 5.0]) * R1
    for t in (0.5 * TIME, 3.0 * TIME):
        coarse, fine = (relative_residual(case, r, t, step) for step in (0.01, 0.005))
        assert_truncation_only(coarse, fine, 1e-7)


@pytest.mark.parametrize("make, args", CASES)
def test_mass_flux_is_the_transport_through_the_radius(make, args):
    """Mdot(r) = 6 pi r^1/2 d/dr(nu Sigma r^1/2) + 3 pi W Sigma (the wind's -2 pi r Sigma v_DW)."""
    case = make(*args)
    s = case.solution
    r, t = np.array([0.1, 1.0, 3.0]) * R1, 1.5 * TIME
    want = []
    for step in (0.01, 0.005):
        viscous = 6 * math.pi * np.sqrt(r) * d1(lambda x: case.nu(x, t) * s.sigma(x, t) * np.sqrt(x), r, step * r)
        want.append(viscous + 3 * math.pi * case.wind(r, t) * s.sigma(r, t))
    got = s.mass_flux(r, t)
    errors = [np.max(np.abs(got - w)) / np.max(np.abs(got)) for w in want]
    assert_truncation_only(*errors, 1e-8)


@pytest.mark.parametrize("make, args", CASES)
def test_mass_budget_closes(make, args):
    """d/dt (mass on the grid) = inflow at r_out - inflow at r_in - wind loss on the grid, and for
    r_in -> 0: dM_disk/dt = -Mdot(0) - the wind loss over all radii."""
    case = make(*args)
    s = case.solution
    for t in (0.5 * TIME, 2.0 * TIME):
        errors, total_errors = [], []
        for k in (0.004 * TIME, 0.002 * TIME):
            dm = d1(lambda tt: s.cell_masses(GRID, tt).sum(), t, k)
            flux_in, flux_out = s.mass_flux(GRID[[0, -1]], t)
            wind = case.wind_loss_cells(GRID, t).sum()
            errors.append(abs(dm - (flux_out - flux_in - wind)) / max(abs(flux_in), abs(flux_out), wind))
            dm_total = d1(s.total_mass, t, k)
            drain = case.inner_rate(t) + case.wind_loss_total(t)
            total_errors.append(abs(dm_total + drain) / drain)
        assert_truncation_only(*errors, 1e-8)
        assert_truncation_only(*total_errors, 1e-8)


@pytest.mark.parametrize("make, args", CASES)
def test_grid_integrals_are_the_integrals_of_sigma(make, args):
    """cell_masses and wind_loss against quadrature of 2 pi r Sigma and 2 pi r k Sigma, from the
    innermost cell to the far tail, where a difference of two numbers near 1 would lose the digits."""
    case = make(*args)
    s = case.solution
    t = 1.2 * TIME
    ri = np.array([0.01, 0.02, 1.0, 1.05, 8.0, 8.5, 30.0, 31.0]) * R1
    masses, losses = s.cell_masses(ri, t), case.wind_loss_cells(ri, t)
    for k in (0, 2, 4, 6):
        a, b = ri[k], ri[k + 1]
        want, _ = integrate.quad(lambda x: 2 * math.pi * x * s.sigma(x, t), a, b, epsabs=0, epsrel=1e-13)
        assert masses[k] == pytest.approx(want, rel=1e-10, abs=1e-300)
        loss, _ = integrate.quad(lambda x: 2 * math.pi * x * case.sink(x, t) * s.sigma(x, t), a, b,
                                 epsabs=0, epsrel=1e-13)
        assert losses[k] == pytest.approx(loss, rel=1e-10, abs=1e-300)
    # Over all radii the cells hold the closed-form mass.
    wide = np.geomspace(1e-30, 1e4, 4000) * R1
    assert s.cell_masses(wide, t).sum() == pytest.approx(s.total_mass(t), rel=1e-12)


@pytest.mark.parametrize("gamma", GAMMAS)
def test_spreading_disk_rates(gamma):
    """M_disk = M0 T^(1-eta), Mdot = (eta - 1) M0 / t_nu T^-eta, M_disk/Mdot = 2 (2 - gamma)(t + t_nu),
    and from_viscosity gives t_nu = r1^2 / (3 (2-gamma)^2 nu1)."""
    s = ViscousSpreadingDisk(MASS, R1, TIME, gamma)
    for t in (0.0, 0.7 * TIME, 4 * TIME):
        assert s.total_mass(t) / s.accretion_rate(t) == pytest.approx(2 * (2 - gamma) * (t + TIME), rel=1e-13)
        # The flux through r -> 0 is the accretion rate.
        assert s.mass_flux(1e-18 * R1, t) == pytest.approx(s.accretion_rate(t), rel=1e-8)
    same = ViscousSpreadingDisk.from_viscosity(MASS, R1, s.nu1, gamma)
    assert same.t_nu == pytest.approx(TIME, rel=1e-15)
    assert float(s.viscosity(R1)) == pytest.approx(s.nu1, rel=1e-15)


def test_plain_disk_is_todays_solution():
    """gamma = 1 and psi = 0 give similarity.analytic_sigma (and SelfSimilarDisk) to rounding."""
    r = np.geomspace(0.5, 2000, 300) * AU
    todays = SelfSimilarDisk(MASS, R1, TIME)
    for t in (0.0, 0.3 * TIME, 4 * TIME):
        want = analytic_sigma(r, t, MASS, R1, TIME)
        np.testing.assert_allclose(todays.sigma(r, t), want, rtol=0, atol=0)
        for new in (ViscousSpreadingDisk(MASS, R1, TIME, 1.0), ViscousWindDisk(MASS, R1, TIME, 0.0, 3.0)):
            np.testing.assert_allclose(new.sigma(r, t), want, rtol=1e-15, atol=0)
        spreading, wind = ViscousSpreadingDisk(MASS, R1, TIME), ViscousWindDisk(MASS, R1, TIME, 0.0)
        np.testing.assert_allclose(wind.mass_flux(r, t), spreading.mass_flux(r, t), rtol=1e-14, atol=0)
        np.testing.assert_allclose(wind.cell_masses(r, t), spreading.cell_masses(r, t), rtol=1e-13, atol=0)
        assert spreading.total_mass(t) == pytest.approx(MASS / math.sqrt(1 + t / TIME), rel=1e-15)
        assert wind.total_mass(t) == pytest.approx(MASS / math.sqrt(1 + t / TIME), rel=1e-15)
        assert not np.any(wind.wind_loss(r, t)) and wind.total_wind_loss(t) == 0.0


@pytest.mark.parametrize("lever_arm", LEVER_ARMS)
def test_weak_wind_tends_to_the_viscous_disk_on_a_grid(lever_arm):
    """psi -> 0: Sigma, the grid's mass, the inflow at r_in and the wind loss on the grid tend to the
    viscous disk's; the r -> 0 wind loss tends to M_disk / (2 t_nu T), what the viscous disk accretes
    at r = 0 (the wind takes it all, in a region that shrinks to r = 0)."""
    t = 1.5 * TIME
    viscous = ViscousWindDisk(MASS, R1, TIME, 0.0, lever_arm)
    for psi, tol in ((1e-6, 1e-4), (1e-9, 1e-7)):
        weak = ViscousWindDisk(MASS, R1, TIME, psi, lever_arm)
        np.testing.assert_allclose(weak.sigma(GRID, t), viscous.sigma(GRID, t), rtol=tol)
        np.testing.assert_allclose(weak.cell_masses(GRID, t), viscous.cell_masses(GRID, t), rtol=tol)
        assert weak.mass_flux(GRID[0], t) == pytest.approx(viscous.mass_flux(GRID[0], t), rel=tol)
        assert weak.wind_loss(GRID, t).sum() < tol * viscous.mass_flux(GRID[0], t)
        assert weak.total_wind_loss(t) == pytest.approx(viscous.total_mass(t) / (2 * TIME * (1 + t / TIME)),
                                                        rel=tol)


@pytest.mark.parametrize("lever_arm", LEVER_ARMS)
def test_wind_without_weakening_is_the_limit_of_weak_weakening(lever_arm):
    """omega -> 0 is the exponential decay M0 exp(-t / (2 t_acc,0))."""
    steady = WindDrivenDisk(MASS, R1, TIME, lever_arm, 0.0)
    weak = WindDrivenDisk(MASS, R1, TIME, lever_arm, 1e-9)
    for t in (0.3 * TIME, 3 * TIME, 20 * TIME):
        assert steady.total_mass(t) == pytest.approx(MASS * math.exp(-t / (2 * TIME)), rel=1e-15)
        assert weak.total_mass(t) == pytest.approx(steady.total_mass(t), rel=1e-7)
        np.testing.assert_allclose(weak.sigma(GRID, t), steady.sigma(GRID, t), rtol=1e-7)
        np.testing.assert_allclose(weak.mass_flux(GRID, t), steady.mass_flux(GRID, t), rtol=1e-7)
        assert weak.total_wind_loss(t) == pytest.approx(steady.total_wind_loss(t), rel=1e-7)
    assert steady.dispersal_time == math.inf and steady.wind_strength(1e30) == 1.0


def test_gamma_near_one_is_the_plain_disk():
    t = 2 * TIME
    plain = ViscousSpreadingDisk(MASS, R1, TIME, 1.0)
    for gamma in (1 - 1e-8, 1 + 1e-8):
        near = ViscousSpreadingDisk(MASS, R1, TIME, gamma)
        np.testing.assert_allclose(near.sigma(GRID, t), plain.sigma(GRID, t), rtol=1e-6)
        np.testing.assert_allclose(near.cell_masses(GRID, t), plain.cell_masses(GRID, t), rtol=1e-6)
        assert near.accretion_rate(t) == pytest.approx(plain.accretion_rate(t), rel=1e-6)


@pytest.mark.parametrize("omega", [0.25, 0.5, 1.0])
def test_weakening_wind_disperses_the_disk_at_t_disp(omega):
    """M_disk = M0 (1 - omega t / (2 t_acc,0))^(1/omega) reaches 0 at t_disp = 2 t_acc,0 / omega and
    stays 0; alpha_DW grows as (M_disk/M0)^-omega."""
    s = WindDrivenDisk.from_alpha(MASS, R1, alpha_dw=1e-3, lever_arm=3.0, cs2_over_omega_r=R1 / (3e-3 * TIME),
                                  omega=omega)
    assert s.t_acc == pytest.approx(TIME, rel=1e-15)
    assert s.dispersal_time == pytest.approx(2 * TIME / omega, rel=1e-15)
    for eps in (1e-2, 1e-4):
        t = s.dispersal_time * (1 - eps)
        assert s.mass_fraction(t) == pytest.approx(eps ** (1 / omega), rel=1e-9)
        assert s.wind_strength(t) == pytest.approx(s.mass_fraction(t) ** -omega, rel=1e-9)
    for t in (s.dispersal_time, 2 * s.dispersal_time):
        assert s.total_mass(t) == 0.0 and s.total_wind_loss(t) == 0.0
        assert not np.any(s.sigma(GRID, t)) and not np.any(s.mass_flux(GRID, t))
        assert not np.any(s.cell_masses(GRID, t)) and not np.any(s.wind_loss(GRID, t))


def test_constructors_from_alphas():
    """t_nu = r1 / (3 A alpha_SS), psi = alpha_DW / alpha_SS; the wind's velocity and sink as written
    with the alphas (Tabone et al. 2022)."""
    a, alpha_ss, alpha_dw, lam = 2.1e4, 1e-3, 3e-3, 4.0
    s = ViscousWindDisk.from_alphas(MASS, R1, alpha_ss, alpha_dw, lam, a)
    assert s.t_nu == pytest.approx(R1 / (3 * a * alpha_ss), rel=1e-15) and s.psi == pytest.approx(3.0, rel=1e-15)
    r = np.array([0.5, 2.0]) * R1
    np.testing.assert_allclose(s.viscosity(r), alpha_ss * a * r, rtol=1e-15)
    np.testing.assert_allclose(s.wind_coefficient(r), alpha_dw * a * r, rtol=1e-15)
    np.testing.assert_allclose(s.wind_velocity(r), -1.5 * alpha_dw * a, rtol=1e-15)
    np.testing.assert_allclose(s.sink_rate(r), 1.5 * alpha_dw * a / (2 * (lam - 1) * r), rtol=1e-15)
    # xi solves xi^2 + xi (1 + psi)/2 = psi / (4 (lambda - 1)), its positive root.
    assert s.xi ** 2 + s.xi * (1 + s.psi) / 2 == pytest.approx(s.psi / (4 * (lam - 1)), rel=1e-14)
    w = WindDrivenDisk.from_alpha(MASS, R1, alpha_dw, lam, a)
    np.testing.assert_allclose(w.wind_velocity(r, 0.0), -1.5 * alpha_dw * a, rtol=1e-15)
    assert w.xi == pytest.approx(1 / (2 * (lam - 1)), rel=1e-15)


@pytest.mark.parametrize("make, message", [
    (lambda: ViscousSpreadingDisk(MASS, R1, TIME, 2.0), "gamma must be finite and below 2, not 2.0"),
    (lambda: ViscousSpreadingDisk(MASS, R1, TIME, math.nan), "gamma must be finite and below 2, not nan"),
    (lambda: ViscousSpreadingDisk(0.0, R1, TIME), "mass must be positive and finite, not 0.0"),
    (lambda: ViscousSpreadingDisk.from_viscosity(MASS, R1, -1.0), "nu1 must be positive and finite, not -1.0"),
    (lambda: ViscousWindDisk(MASS, R1, math.inf), "t_nu must be positive and finite, not inf"),
    (lambda: ViscousWindDisk(MASS, R1, TIME, -0.1), "psi must be finite and >= 0, not -0.1"),
    (lambda: ViscousWindDisk(MASS, R1, TIME, 1.0, 1.0), "lever_arm must be finite and above 1, not 1.0"),
    (lambda: ViscousWindDisk.from_alphas(MASS, R1, 0.0, 1e-3, 3.0, 1e4), "alpha_ss must be positive"),
    (lambda: WindDrivenDisk(MASS, -R1, TIME), "r1 must be positive and finite"),
    (lambda: WindDrivenDisk(MASS, R1, TIME, 3.0, -0.5), "omega must be finite and >= 0, not -0.5"),
    (lambda: WindDrivenDisk.from_alpha(MASS, R1, 1e-3, 3.0, 0.0), "cs2_over_omega_r must be positive"),
    (lambda: ViscousSpreadingDisk(MASS, R1, TIME).cell_masses([2 * AU, AU], 0.0), "ri must be positive, finite"),
    (lambda: ViscousWindDisk(MASS, R1, TIME).cell_masses([AU], 0.0), "ri must be a one-dimensional array"),
    (lambda: WindDrivenDisk(MASS, R1, TIME).wind_loss([0.0, AU], 0.0), "ri must be positive, finite"),
])
def test_bad_parameters_are_refused(make, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        make()
