"""The disk's structure on a grid: temperature -> sound speed -> scale height -> viscosity."""

from __future__ import annotations

import numpy as np

import gas_f

from .units import const
from ._types import Array



class Disk:
    """A passively irradiated alpha disk around a star, on given cell centres.

    The per-cell arrays that do not change with time (mean particle mass,
    alpha, Keplerian frequency) are made once; `viscosity` runs the
    module's chain for a given stellar luminosity.
    """

    def __init__(self, r: Array, mstar: float, alpha: float, mu: float) -> None:
        self.r = np.asarray(r, dtype=np.float64)
        self.mu = np.full(self.r.size, mu)
        self.alpha = np.full(self.r.size, alpha)
        self.omegak = np.sqrt(const("g") * mstar / self.r ** 3)

    def viscosity(self, lstar: float) -> Array:
        """nu (cm^2 s^-1) for the luminosity lstar (erg s^-1), through t_pass,
        cs_isothermal, hp and viscosity."""
        temp = gas_f.t_pass(lstar, self.r)
        cs = gas_f.cs_isothermal(self.mu, temp)
        h = gas_f.hp(cs, self.omegak)
        return gas_f.viscosity(self.alpha, cs, h)
