"""One forward Euler step of the surface density with upwind fluxes of the viscous velocity."""

from __future__ import annotations

from typing import Tuple

import numpy as np

import gas_f

from .boundaries import Edges
from .disk import Disk
from .grid import Grid
from .star import Luminosity
from ._types import Array



class ExplicitStep:
    """Forward Euler steps: viscous velocity (`v_visc`), radial velocity
    (`v_rad`), upwind interface fluxes (`fi`), source (`s_hyd`, `s_tot`),
    then the edge cells and the surface-density floor."""

    def __init__(self, grid: Grid, disk: Disk, luminosity: Luminosity, edges: Edges,
                 courant: float, floor: float) -> None:
        nr = grid.nr
        self.grid, self.disk, self.luminosity, self.edges = grid, disk, luminosity, edges
        self.courant = courant
        self.rebuild = not luminosity.constant
        self.ones, self.zeros = np.ones(nr), np.zeros(nr)
        self.sigmafloor = np.full(nr, floor)
        self.cell_width = np.diff(grid.ri)
        self.mass_floor = 0.0       # mass the floor has added, g
        # Whether the state may hold empty cells (Sigma = 0): the exact
        # profile the run starts from underflows to 0 far beyond r1, and
        # without a floor cells stay empty. After a floored step none is.
        self.may_hold_empty_cells = True
        self.floor_keeps_cells_filled = floor > 0.0
        self.set_viscosity(disk.viscosity(luminosity(0.0)))

    def set_viscosity(self, nu: Array) -> None:
        self.nu = nu
        self.edges.set_viscosity(nu)
        # Forward-Euler limit of diffusion with coefficient 3 nu. The chain
        # differences nu Sigma r^1/2 between interface values that are
        # interpolated from both neighbours, so its stencil spans two cell
        # widths: the limit is (2 dr)^2 / (2 * 3 nu).
        self.dt_diffusive = self.courant * float(np.min((2.0 * self.cell_width) ** 2 / (6.0 * nu)))

    def step(self, sigma: Array, t: float, t_stop: float) -> Tuple[Array, float, float, float, float]:
        """One step from t towards t_stop (not beyond).

        Returns the new state, the new time, the step length and the fluxes
        through the inner and the outer edge (g cm^-1 s^-1, positive outward)
        that close the mass budget with the step's own transport.
        """
        g, z = self.grid, self.zeros
        remaining = t_stop - t
        if self.rebuild:
            # The rates of the step are those of its start.
            self.set_viscosity(self.disk.viscosity(self.luminosity(t)))
        vvisc = gas_f.v_visc(sigma, self.nu, g.r, g.ri)
        if self.may_hold_empty_cells:
            # v_visc = -3 / (Sigma r^1/2) d(nu Sigma r^1/2)/dr divides by
            # Sigma, but an empty cell carries no gas: its velocity is 0, and
            # the upwind flux out of it (its Sigma times a velocity) is 0, the
            # limit of the viscous flux as Sigma goes to 0.
            np.copyto(vvisc, 0.0, where=sigma == 0.0)
            self.may_hold_empty_cells = not self.floor_keeps_cells_filled
        # a = 1 takes the viscous velocity; b = 0 drops the pressure
        # gradient term, which does not move the gas of this disk.
        v = gas_f.v_rad(self.ones, z, z, self.disk.omegak, g.r, vvisc, z)
        f_i = gas_f.fi(sigma, v, g.r, g.ri)
        s = gas_f.s_tot(z, gas_f.s_hyd(f_i, g.ri))
        # timestep is the time to empty a cell at the present rate, not a
        # stability limit: the diffusive limit caps it.
        dt = min(self.dt_diffusive, 0.5 * gas_f.timestep(s, sigma, self.sigmafloor), remaining)
        t_new = t_stop if dt == remaining else t + dt
        new = sigma + dt * s
        self.edges.explicit(new, t_new)
        ret = gas_f.implicit_boundaries(dt, f_i, g.ri, new, sigma)
        floored = gas_f.enforce_floor(new, self.sigmafloor)
        self.mass_floor += float(np.sum(g.area * (floored - new)))
        return floored, t_new, dt, ret[2], ret[3]
