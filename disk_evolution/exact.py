"""Exact solutions of the surface-density equation that the disk physics is held against.

All three solve (CGS throughout; r1 is the characteristic radius, x = r/r1)::

    dSigma/dt = (3/r) d/dr [ r^1/2 d/dr (nu Sigma r^1/2) ]       viscous torque
              + (3/(2r)) d/dr [ alpha_DW Sigma c_s^2/Omega ]      wind torque
              - k Sigma,  k = abs(v_DW) / (2 (lambda - 1) r)         wind mass loss

with the wind's inward velocity v_DW = -(3/2) alpha_DW c_s^2/(r Omega)
(Tabone et al. 2022, MNRAS 512, 2290). A passively heated disk has
T ∝ r^-1/2, so c_s^2/Omega = A r with A constant for a given star, and an
alpha viscosity nu = alpha A r.

- `ViscousSpreadingDisk`: viscosity alone, nu ∝ r^gamma (Lynden-Bell &
  Pringle 1974; Hartmann et al. 1998).
- `ViscousWindDisk`: viscosity and a wind, alpha_SS and alpha_DW constant
  (Tabone et al. 2022).
- `WindDrivenDisk`: a wind alone whose field weakens as the disk empties,
  alpha_DW(t) = alpha_DW,0 (M_disk/M0)^-omega (Tabone et al. 2022).

Each gives Sigma(r, t), the mass in the cells of a grid (the exact integral
of 2 pi r Sigma over each cell, which is what a run on a grid from r_in > 0
is compared with), the closed-form disk mass for r_in -> 0, and the exact
inward mass flux through any radius (the accretion rate through the inner
edge of a grid); the wind solutions also give what the wind removes from
each cell. The grid integrals use SciPy's regularised incomplete gamma
function, imported when first needed.
"""

from __future__ import annotations

import dataclasses
import math
from typing import Callable, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._checks import interfaces, require, require_non_negative, require_positive
from .edge_values import SimilarityEdgeValues
from .units import const
from ._types import Array

Radii = Union[float, npt.ArrayLike]


def _special():  # -> the module scipy.special
    """SciPy's special functions, imported when a grid integral is asked
    for: Sigma and the fluxes need only NumPy."""
    try:
        from scipy import special
    except ImportError as exc:
        raise ImportError("the exact masses on a grid need SciPy (pip install 'gas_f[examples]')") from exc
    return special


def _gamma_cell_fractions(shape: float, z: Array) -> Array:
    """The fraction of a Gamma(shape) distribution in z between consecutive z.

    Each cell's fraction is a difference of the regularised lower incomplete
    gamma function P below the median and of the upper one Q = 1 - P above
    it, so that no cell far out in the tail loses its digits in a
    difference of two numbers close to 1.
    """
    special = _special()
    lower = special.gammainc(shape, z)
    upper = special.gammaincc(shape, z)
    return np.asarray(np.where(lower[1:] <= 0.5, np.diff(lower), upper[:-1] - upper[1:]), dtype=np.float64)


def _radii(r: Radii, r1: float) -> Array:
    return np.asarray(np.asarray(r, dtype=np.float64) / r1, dtype=np.float64)


@dataclasses.dataclass(frozen=True)
class ViscousSpreadingDisk:
    """A viscous disk with nu = nu1 (r/r1)^gamma, gamma < 2, spreading from t = 0.

    Lynden-Bell & Pringle (1974) and Hartmann et al. (1998, ApJ 495, 385)::

        Sigma(r, t) = M0 (2 - gamma) / (2 pi r1^2) x^-gamma T^-eta exp(-x^(2-gamma) / T)
        T = 1 + t / t_nu,   t_nu = r1^2 / (3 (2 - gamma)^2 nu1),   eta = (5/2 - gamma) / (2 - gamma)
        M_disk(t) = M0 T^(1 - eta),   Mdot(t) = (eta - 1) (M0 / t_nu) T^-eta

    An alpha viscosity alpha (r/r1)^s under the passive temperature
    (T ∝ r^-1/2) gives gamma = 1 + s; for T ∝ r^-q, gamma = 3/2 - q + s.
    gamma = 1 is `similarity.analytic_sigma` (eta = 3/2, t_nu = r1^2/(3 nu1)).

    Parameters
    ----------
    mass : float
        M0, the disk mass at t = 0 over all radii (g).
    r1 : float
        The characteristic radius (cm).
    t_nu : float
        The viscous time t_nu (s).
    gamma : float
        The power of the viscosity, below 2.
    """

    mass: float
    r1: float
    t_nu: float
    gamma: float = 1.0

    def __post_init__(self) -> None:
        for name in ("mass", "r1", "t_nu"):
            require_positive(name, getattr(self, name))
        require("gamma", self.gamma, lambda g: math.isfinite(g) and g < 2, "finite and below 2")

    @classmethod
    def from_viscosity(cls, mass: float, r1: float, nu1: float, gamma: float = 1.0) -> "ViscousSpreadingDisk":
        """The disk whose viscosity at r1 is nu1 (cm^2 s^-1):
        t_nu = r1^2 / (3 (2 - gamma)^2 nu1) (Hartmann et al. 1998).

        Parameters
        ----------
        mass : float
            M0, the disk mass at t = 0 over all radii, g.
        r1 : float
            The characteristic radius, cm.
        nu1 : float
            The viscosity at r1, cm^2 s^-1.
        gamma : float, default 1.0
            The power of the viscosity in radius, below 2.

        Returns
        -------
        ViscousSpreadingDisk

        Raises
        ------
        ValueError
            For a parameter out of its range, naming it.
        """
        require_positive("nu1", nu1)
        return cls(mass, r1, cls.viscous_time(r1, nu1, gamma), gamma)

    @staticmethod
    def viscous_time(r1: float, nu1: float, gamma: float) -> float:
        """t_nu = r1^2 / (3 (2 - gamma)^2 nu1) (s) (Hartmann et al. 1998); r1^2 / (3 nu1) for gamma = 1.

        Parameters
        ----------
        r1 : float
            The characteristic radius, cm.
        nu1 : float
            The viscosity at r1, cm^2 s^-1.
        gamma : float
            The power of the viscosity in radius, below 2.

        Returns
        -------
        float
            t_nu, s.
        """
        return r1 * r1 / (3.0 * (2.0 - gamma) ** 2 * nu1)

    @property
    def eta(self) -> float:
        """eta = (5/2 - gamma) / (2 - gamma), the decay power of Sigma in T."""
        return (2.5 - self.gamma) / (2.0 - self.gamma)

    @property
    def nu1(self) -> float:
        """The viscosity at r1 (cm^2 s^-1): r1^2 / (3 (2 - gamma)^2 t_nu)."""
        return self.r1 * self.r1 / (3.0 * (2.0 - self.gamma) ** 2 * self.t_nu)

    def viscosity(self, r: Radii) -> Array:
        """nu(r) = nu1 (r/r1)^gamma (cm^2 s^-1).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.

        Returns
        -------
        ndarray
            nu at r, cm^2 s^-1.
        """
        return np.asarray(self.nu1 * _radii(r, self.r1) ** self.gamma, dtype=np.float64)

    def stretch(self, t: float) -> float:
        """T = 1 + t / t_nu.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            T, dimensionless.
        """
        return 1.0 + t / self.t_nu

    def sigma(self, r: Radii, t: float) -> Array:
        """Sigma(r, t) (g cm^-2) at radii r (cm) and time t (s).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            Sigma at r, g cm^-2.
        """
        x = _radii(r, self.r1)
        tt = self.stretch(t)
        scale = self.mass * (2.0 - self.gamma) / (2.0 * const("pi") * self.r1 * self.r1)
        return np.asarray(scale * x ** -self.gamma * tt ** -self.eta * np.exp(-x ** (2.0 - self.gamma) / tt),
                          dtype=np.float64)

    def edge_values(self, r_first: float, r_last: float) -> Callable[[float], Tuple[float, float]]:
        """A function of t giving Sigma at r_first and at r_last (cm), as two floats.

        The formula of `sigma` on Python floats with the factors that do not
        depend on t computed once: a run needs the edge values every step.

        Parameters
        ----------
        r_first, r_last : float
            Radii of the first and the last cell, cm.

        Returns
        -------
        callable
            t (s) -> (Sigma(r_first, t), Sigma(r_last, t)), g cm^-2.
        """
        scale = self.mass * (2.0 - self.gamma) / (2.0 * const("pi") * self.r1 * self.r1)
        x0, x1 = r_first / self.r1, r_last / self.r1
        c0, c1 = scale * x0 ** -self.gamma, scale * x1 ** -self.gamma
        e0, e1 = x0 ** (2.0 - self.gamma), x1 ** (2.0 - self.gamma)
        return SimilarityEdgeValues(self.t_nu, self.eta, c0, e0, c1, e1)

    def total_mass(self, t: float) -> float:
        """M_disk(t) = M0 T^(1 - eta) (g), the mass over all radii.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            The mass over all radii, g.
        """
        return self.mass * self.stretch(t) ** (1.0 - self.eta)

    def accretion_rate(self, t: float) -> float:
        """Mdot(t) = (eta - 1) (M0 / t_nu) T^-eta (g s^-1), the inward rate at r -> 0.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            The inward mass rate at r -> 0, g s^-1.
        """
        return (self.eta - 1.0) * self.mass / self.t_nu * self.stretch(t) ** -self.eta

    def mass_flux(self, r: Radii, t: float) -> Array:
        """The inward mass flux through radius r (g s^-1; negative where gas flows out).

        6 pi r^1/2 d/dr(nu Sigma r^1/2) = (M0 / t_nu) T^-eta exp(-u) (eta - 1 - u),
        u = x^(2-gamma) / T: inward inside the radius where u = eta - 1,
        outward beyond it, the disk's spreading.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            The mass flux through r, g s^-1, positive inward.
        """
        tt = self.stretch(t)
        u = _radii(r, self.r1) ** (2.0 - self.gamma) / tt
        return np.asarray(self.mass / self.t_nu * tt ** -self.eta * np.exp(-u) * (self.eta - 1.0 - u),
                          dtype=np.float64)

    def cell_masses(self, ri: npt.ArrayLike, t: float) -> Array:
        """The exact mass (g) in each cell between consecutive interfaces ri (cm).

        The mass inside r is M_disk(t) (1 - exp(-x^(2-gamma) / T)).

        Parameters
        ----------
        ri : array_like
            Cell interfaces, cm, increasing.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            One mass per cell (one fewer than ri), g.
        """
        z = _radii(interfaces(ri), self.r1) ** (2.0 - self.gamma) / self.stretch(t)
        return self.total_mass(t) * _gamma_cell_fractions(1.0, z)


def _check_lever_arm(lever_arm: float) -> None:
    require("lever_arm", lever_arm, lambda v: math.isfinite(v) and v > 1, "finite and above 1")


def _wind_sink(wind_velocity: Array, lever_arm: float, r: Radii) -> Array:
    """k = abs(v_DW) / (2 (lambda - 1) r) (s^-1), the wind's mass loss per unit
    Sigma for the inward velocity v_DW (Tabone et al. 2022)."""
    return np.asarray(-wind_velocity / (2.0 * (lever_arm - 1.0) * np.asarray(r, dtype=np.float64)),
                      dtype=np.float64)


def _gamma_shaped_sigma(r: Radii, r1: float, mass_now: float, xi: float, stretch: float) -> Array:
    """Sigma of a disk of mass mass_now over all radii shaped as
    x^(xi-1) exp(-x / stretch) (Tabone et al. 2022): its mass inside r is a
    Gamma(1 + xi) distribution in x / stretch."""
    x = _radii(r, r1)
    scale = mass_now / (2.0 * const("pi") * r1 * r1 * math.gamma(1.0 + xi) * stretch ** (1.0 + xi))
    return np.asarray(scale * x ** (xi - 1.0) * np.exp(-x / stretch), dtype=np.float64)


def _sampled_edge_values(sigma: Callable[[Radii, float], Array], r_first: float,
                         r_last: float) -> Callable[[float], Tuple[float, float]]:
    """A function of t giving sigma(r, t) at r_first and at r_last (cm), as two floats."""
    radii = np.array([r_first, r_last])

    def values(t: float) -> Tuple[float, float]:
        first, last = sigma(radii, t).tolist()
        return first, last

    return values


@dataclasses.dataclass(frozen=True)
class ViscousWindDisk:
    """A viscous disk with a magnetised wind, alpha_SS and alpha_DW constant.

    Tabone et al. (2022, MNRAS 512, 2290), with psi = alpha_DW / alpha_SS,
    the lever arm lambda > 1 and the passive temperature (nu = alpha_SS A r,
    c_s^2/Omega = A r)::

        Sigma = M0 / (2 pi r1^2 Gamma(1 + xi)) T^-(psi + 4 xi + 3)/2 x^(xi - 1) exp(-x / T)
        T = 1 + t / t_nu,   t_nu = r1^2 / (3 nu(r1)) = r1 / (3 A alpha_SS)
        xi = (1 + psi) / 4 [ sqrt(1 + 4 psi / ((lambda - 1)(1 + psi)^2)) - 1 ]
        M_disk(t) = M0 T^-(1 + psi + 2 xi)/2

    psi = 0 gives xi = 0 and `similarity.analytic_sigma`. For psi > 0 the
    sink k ∝ 1/r removes everything that would reach r = 0, so the
    accretion rate at r -> 0 is zero and the r -> 0 wind loss
    (`total_wind_loss`) jumps at psi = 0 from 0 to M_disk / (2 t_nu T); what
    crosses and leaves a grid from r_in > 0 (`mass_flux`, `wind_loss`)
    tends smoothly to the viscous disk's as psi -> 0.

    Parameters
    ----------
    mass, r1, t_nu : float
        M0, the disk mass at t = 0 over all radii (g); the characteristic
        radius (cm); the viscous time (s).
    psi : float
        alpha_DW / alpha_SS, >= 0.
    lever_arm : float
        The magnetic lever arm lambda, above 1.
    """

    mass: float
    r1: float
    t_nu: float
    psi: float = 0.0
    lever_arm: float = 3.0

    def __post_init__(self) -> None:
        for name in ("mass", "r1", "t_nu"):
            require_positive(name, getattr(self, name))
        require_non_negative("psi", self.psi)
        _check_lever_arm(self.lever_arm)

    @classmethod
    def from_alphas(cls, mass: float, r1: float, alpha_ss: float, alpha_dw: float, lever_arm: float,
                    cs2_over_omega_r: float) -> "ViscousWindDisk":
        """The disk of alpha_SS, alpha_DW and lambda around a star that gives
        c_s^2/(Omega r) = A (cm s^-1): t_nu = r1 / (3 A alpha_SS),
        psi = alpha_DW / alpha_SS (Tabone et al. 2022).

        Parameters
        ----------
        mass : float
            M0, the disk mass at t = 0 over all radii, g.
        r1 : float
            The characteristic radius, cm.
        alpha_ss : float
            alpha_SS, the viscous torque parameter, > 0.
        alpha_dw : float
            alpha_DW (at t = 0), the wind torque parameter.
        lever_arm : float
            lambda, the magnetic lever arm, > 1.
        cs2_over_omega_r : float
            A = c_s^2/(Omega r), the same at every radius, cm s^-1.

        Returns
        -------
        ViscousWindDisk

        Raises
        ------
        ValueError
            For a parameter out of its range, naming it.
        """
        require_positive("alpha_ss", alpha_ss)
        require_positive("cs2_over_omega_r", cs2_over_omega_r)
        return cls(mass, r1, r1 / (3.0 * cs2_over_omega_r * alpha_ss), alpha_dw / alpha_ss, lever_arm)

    @property
    def xi(self) -> float:
        """xi, the mass ejection index (Tabone et al. 2022)."""
        psi = self.psi
        return 0.25 * (1.0 + psi) * (math.sqrt(1.0 + 4.0 * psi / ((self.lever_arm - 1.0) * (1.0 + psi) ** 2)) - 1.0)

    def stretch(self, t: float) -> float:
        """T = 1 + t / t_nu.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            T, dimensionless.
        """
        return 1.0 + t / self.t_nu

    def viscosity(self, r: Radii) -> Array:
        """nu(r) = alpha_SS A r = r1 r / (3 t_nu) (cm^2 s^-1).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.

        Returns
        -------
        ndarray
            nu at r, cm^2 s^-1.
        """
        return np.asarray(self.r1 * np.asarray(r, dtype=np.float64) / (3.0 * self.t_nu), dtype=np.float64)

    def wind_coefficient(self, r: Radii) -> Array:
        """alpha_DW c_s^2/Omega = psi nu(r) (cm^2 s^-1), what the wind torque moves Sigma with.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.

        Returns
        -------
        ndarray
            alpha_DW c_s^2/Omega at r, cm^2 s^-1.
        """
        return self.psi * self.viscosity(r)

    def wind_velocity(self, r: Radii) -> Array:
        """v_DW = -(3/2) alpha_DW c_s^2/(r Omega) = -psi r1 / (2 t_nu) (cm s^-1), the same at every r.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.

        Returns
        -------
        ndarray
            v_DW at r, cm s^-1 (<= 0, inward).
        """
        return np.full(np.shape(r), -self.psi * self.r1 / (2.0 * self.t_nu))

    def sink_rate(self, r: Radii) -> Array:
        """k = abs(v_DW) / (2 (lambda - 1) r) (s^-1), the wind's mass loss per unit Sigma.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.

        Returns
        -------
        ndarray
            k at r, s^-1.
        """
        return _wind_sink(self.wind_velocity(r), self.lever_arm, r)

    def total_mass(self, t: float) -> float:
        """M_disk(t) = M0 T^-(1 + psi + 2 xi)/2 (g), the mass over all radii.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            The mass over all radii, g.
        """
        return self.mass * self.stretch(t) ** (-0.5 * (1.0 + self.psi + 2.0 * self.xi))

    def sigma(self, r: Radii, t: float) -> Array:
        """Sigma(r, t) (g cm^-2) at radii r (cm) and time t (s).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            Sigma at r, g cm^-2.
        """
        return _gamma_shaped_sigma(r, self.r1, self.total_mass(t), self.xi, self.stretch(t))

    def edge_values(self, r_first: float, r_last: float) -> Callable[[float], Tuple[float, float]]:
        """A function of t giving Sigma at r_first and at r_last (cm), as two floats.

        Parameters
        ----------
        r_first, r_last : float
            Radii of the first and the last cell, cm.

        Returns
        -------
        callable
            t (s) -> (Sigma(r_first, t), Sigma(r_last, t)), g cm^-2.
        """
        return _sampled_edge_values(self.sigma, r_first, r_last)

    def mass_flux(self, r: Radii, t: float) -> Array:
        """The inward mass flux through radius r (g s^-1), viscous and wind-driven together.

        6 pi r^1/2 d/dr(nu Sigma r^1/2) - 2 pi r Sigma v_DW
        = 2 pi r r1 Sigma (xi + (1 + psi)/2 - x/T) / t_nu.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            The mass flux through r, g s^-1, positive inward.
        """
        rr = np.asarray(r, dtype=np.float64)
        tt = self.stretch(t)
        factor = self.xi + 0.5 * (1.0 + self.psi) - rr / (self.r1 * tt)
        return np.asarray(2.0 * const("pi") * rr * self.r1 * self.sigma(rr, t) * factor / self.t_nu,
                          dtype=np.float64)

    def cell_masses(self, ri: npt.ArrayLike, t: float) -> Array:
        """The exact mass (g) in each cell between consecutive interfaces ri (cm):
        M_disk(t) times the Gamma(1 + xi) fraction in x / T.

        Parameters
        ----------
        ri : array_like
            Cell interfaces, cm, increasing.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            One mass per cell (one fewer than ri), g.
        """
        z = _radii(interfaces(ri), self.r1) / self.stretch(t)
        return self.total_mass(t) * _gamma_cell_fractions(1.0 + self.xi, z)

    def total_wind_loss(self, t: float) -> float:
        """The rate (g s^-1) at which the wind removes mass over all radii:
        the integral of 2 pi r k Sigma, M_disk (xi + (1 + psi)/2) / (t_nu T)
        for psi > 0, zero for psi = 0.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            The wind's mass-loss rate over all radii, g s^-1.
        """
        if self.psi == 0:
            return 0.0
        return self.total_mass(t) * (self.xi + 0.5 * (1.0 + self.psi)) / (self.t_nu * self.stretch(t))

    def wind_loss(self, ri: npt.ArrayLike, t: float) -> Array:
        """The rate (g s^-1) at which the wind removes mass from each cell
        between consecutive interfaces ri (cm): the exact integral of
        2 pi r k Sigma, `total_wind_loss` times the Gamma(xi) fraction in x / T.

        Parameters
        ----------
        ri : array_like
            Cell interfaces, cm, increasing.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            One rate per cell (one fewer than ri), g s^-1.
        """
        edges = interfaces(ri)
        if self.psi == 0:
            return np.zeros(edges.size - 1)
        z = _radii(edges, self.r1) / self.stretch(t)
        return self.total_wind_loss(t) * _gamma_cell_fractions(self.xi, z)


@dataclasses.dataclass(frozen=True)
class WindDrivenDisk:
    """A disk driven by a magnetised wind alone whose field weakens as the disk empties.

    Tabone et al. (2022, MNRAS 512, 2290): alpha_SS = 0 and
    alpha_DW(t) = alpha_DW,0 (M_disk / M0)^-omega under the passive
    temperature (c_s^2/Omega = A r). The disk does not spread::

        Sigma = Sigma_c(t) x^(xi - 1) exp(-x),   xi = 1 / (2 (lambda - 1))
        M_disk(t) = M0 (1 - omega t / (2 t_acc,0))^(1/omega),   t_acc,0 = r1 / (3 A alpha_DW,0)
        omega = 0: M_disk(t) = M0 exp(-t / (2 t_acc,0))

    and for omega > 0 the disk is gone at t_disp = 2 t_acc,0 / omega; from
    then on Sigma, the fluxes and the losses are zero. alpha_DW(t) / alpha_DW,0
    = (M_disk/M0)^-omega = 1 / (1 - omega t / (2 t_acc,0)).

    Parameters
    ----------
    mass, r1 : float
        M0, the disk mass at t = 0 over all radii (g), and the
        characteristic radius (cm).
    t_acc : float
        t_acc,0 = r1 / (3 A alpha_DW,0), the accretion time at t = 0 (s).
    lever_arm : float
        The magnetic lever arm lambda, above 1.
    omega : float
        How fast the field weakens with the disk mass, >= 0.
    """

    mass: float
    r1: float
    t_acc: float
    lever_arm: float = 3.0
    omega: float = 0.0

    def __post_init__(self) -> None:
        for name in ("mass", "r1", "t_acc"):
            require_positive(name, getattr(self, name))
        require_non_negative("omega", self.omega)
        _check_lever_arm(self.lever_arm)

    @classmethod
    def from_alpha(cls, mass: float, r1: float, alpha_dw: float, lever_arm: float, cs2_over_omega_r: float,
                   omega: float = 0.0) -> "WindDrivenDisk":
        """The disk of alpha_DW,0, lambda and omega around a star that gives
        c_s^2/(Omega r) = A (cm s^-1): t_acc,0 = r1 / (3 A alpha_DW,0).

        Parameters
        ----------
        mass : float
            M0, the disk mass at t = 0 over all radii, g.
        r1 : float
            The characteristic radius, cm.
        alpha_dw : float
            alpha_DW (at t = 0), the wind torque parameter.
        lever_arm : float
            lambda, the magnetic lever arm, > 1.
        cs2_over_omega_r : float
            A = c_s^2/(Omega r), the same at every radius, cm s^-1.
        omega : float, default 0.0
            The field's weakening with the disk mass, >= 0.

        Returns
        -------
        WindDrivenDisk

        Raises
        ------
        ValueError
            For a parameter out of its range, naming it.
        """
        require_positive("alpha_dw", alpha_dw)
        require_positive("cs2_over_omega_r", cs2_over_omega_r)
        return cls(mass, r1, r1 / (3.0 * cs2_over_omega_r * alpha_dw), lever_arm, omega)

    @property
    def xi(self) -> float:
        """xi = 1 / (2 (lambda - 1)), the mass ejection index."""
        return 0.5 / (self.lever_arm - 1.0)

    @property
    def dispersal_time(self) -> float:
        """t_disp = 2 t_acc,0 / omega (s), when the disk is gone; infinite for omega = 0."""
        return math.inf if self.omega == 0 else 2.0 * self.t_acc / self.omega

    def _remaining(self, t: float) -> float:
        """1 - omega t / (2 t_acc,0), floored at 0: (M_disk / M0)^omega."""
        return max(0.0, 1.0 - self.omega * t / (2.0 * self.t_acc))

    def mass_fraction(self, t: float) -> float:
        """M_disk(t) / M0.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            M_disk(t) / M0, from 1 down to 0.
        """
        if self.omega == 0:
            return math.exp(-t / (2.0 * self.t_acc))
        left = self._remaining(t)
        # (1 - omega tau)^(1/omega) through log1p, which tends to exp(-tau)
        # smoothly as omega -> 0.
        return 0.0 if left == 0 else math.exp(math.log1p(-self.omega * t / (2.0 * self.t_acc)) / self.omega)

    def wind_strength(self, t: float) -> float:
        """alpha_DW(t) / alpha_DW,0 = (M_disk / M0)^-omega; infinite once the disk is gone.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            alpha_DW(t) / alpha_DW,0, >= 1.
        """
        left = self._remaining(t) if self.omega > 0 else 1.0
        return math.inf if left == 0 else 1.0 / left

    def total_mass(self, t: float) -> float:
        """M_disk(t) (g), the mass over all radii.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            The mass over all radii, g.
        """
        return self.mass * self.mass_fraction(t)

    def wind_coefficient(self, r: Radii, t: float) -> Array:
        """alpha_DW(t) c_s^2/Omega = r1 r alpha_DW(t)/alpha_DW,0 / (3 t_acc,0) (cm^2 s^-1).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            alpha_DW c_s^2/Omega at r, cm^2 s^-1.
        """
        return np.asarray(self.r1 * np.asarray(r, dtype=np.float64) * self.wind_strength(t) / (3.0 * self.t_acc),
                          dtype=np.float64)

    def wind_velocity(self, r: Radii, t: float) -> Array:
        """v_DW = -(3/2) alpha_DW(t) c_s^2/(r Omega) = -r1 alpha_DW(t)/alpha_DW,0 / (2 t_acc,0) (cm s^-1).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            v_DW at r, cm s^-1 (<= 0, inward).
        """
        return np.full(np.shape(r), -self.r1 * self.wind_strength(t) / (2.0 * self.t_acc))

    def sink_rate(self, r: Radii, t: float) -> Array:
        """k = abs(v_DW) / (2 (lambda - 1) r) (s^-1), the wind's mass loss per unit Sigma.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            k at r, s^-1.
        """
        return _wind_sink(self.wind_velocity(r, t), self.lever_arm, r)

    def _loss_scale(self, t: float) -> float:
        """M_disk alpha_DW(t)/alpha_DW,0 / (2 t_acc,0) (g s^-1), the total wind
        loss; written as M0 (M_disk/M0)^(1 - omega) / (2 t_acc,0) it stays
        finite as the disk empties."""
        fraction = self.mass_fraction(t)
        if fraction == 0:
            return 0.0
        return self.mass * fraction ** (1.0 - self.omega) / (2.0 * self.t_acc)

    def sigma(self, r: Radii, t: float) -> Array:
        """Sigma(r, t) (g cm^-2) at radii r (cm) and time t (s).

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            Sigma at r, g cm^-2.
        """
        return _gamma_shaped_sigma(r, self.r1, self.total_mass(t), self.xi, 1.0)

    def edge_values(self, r_first: float, r_last: float) -> Callable[[float], Tuple[float, float]]:
        """A function of t giving Sigma at r_first and at r_last (cm), as two floats.

        Parameters
        ----------
        r_first, r_last : float
            Radii of the first and the last cell, cm.

        Returns
        -------
        callable
            t (s) -> (Sigma(r_first, t), Sigma(r_last, t)), g cm^-2.
        """
        return _sampled_edge_values(self.sigma, r_first, r_last)

    def mass_flux(self, r: Radii, t: float) -> Array:
        """The inward mass flux through radius r (g s^-1): -2 pi r Sigma v_DW
        = 2 pi r1^2 x Sigma alpha_DW(t)/alpha_DW,0 / (2 t_acc,0), zero at r -> 0.

        Parameters
        ----------
        r : float or array_like
            Radii, cm.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            The mass flux through r, g s^-1, positive inward.
        """
        x = _radii(r, self.r1)
        shape = x ** self.xi * np.exp(-x)
        return np.asarray(self._loss_scale(t) / math.gamma(1.0 + self.xi) * shape, dtype=np.float64)

    def cell_masses(self, ri: npt.ArrayLike, t: float) -> Array:
        """The exact mass (g) in each cell between consecutive interfaces ri (cm):
        M_disk(t) times the Gamma(1 + xi) fraction in x.

        Parameters
        ----------
        ri : array_like
            Cell interfaces, cm, increasing.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            One mass per cell (one fewer than ri), g.
        """
        return self.total_mass(t) * _gamma_cell_fractions(1.0 + self.xi, _radii(interfaces(ri), self.r1))

    def total_wind_loss(self, t: float) -> float:
        """The rate (g s^-1) at which the wind removes mass over all radii,
        M_disk alpha_DW(t)/alpha_DW,0 / (2 t_acc,0) = -dM_disk/dt.

        Parameters
        ----------
        t : float
            Time since t = 0, s.

        Returns
        -------
        float
            The wind's mass-loss rate over all radii, g s^-1.
        """
        return self._loss_scale(t)

    def wind_loss(self, ri: npt.ArrayLike, t: float) -> Array:
        """The rate (g s^-1) at which the wind removes mass from each cell
        between consecutive interfaces ri (cm): `total_wind_loss` times the
        Gamma(xi) fraction in x.

        Parameters
        ----------
        ri : array_like
            Cell interfaces, cm, increasing.
        t : float
            Time since t = 0, s.

        Returns
        -------
        ndarray
            One rate per cell (one fewer than ri), g s^-1.
        """
        return self._loss_scale(t) * _gamma_cell_fractions(self.xi, _radii(interfaces(ri), self.r1))
