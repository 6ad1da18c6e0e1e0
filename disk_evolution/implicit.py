"""One backward Euler step of the surface density, (I - dt J) sigma_new = sigma_old."""

from __future__ import annotations

from typing import Optional, Tuple

import numpy as np

import gas_f

from .boundaries import Edges
from .disk import Disk
from .grid import Grid
from .star import Luminosity
from .tridiagonal import FactoredTridiagonal, TridiagonalPattern, TridiagonalSolver
from .units import const
from ._types import Array



class ImplicitStep:
    """Backward Euler steps of a disk's surface density, in place.

    The Jacobian J of the viscous transport comes from `jac_abc`, the solve
    from LAPACK. While the step length and J are fixed (constant luminosity)
    and the edge rows too (analytic edges), the operator I - dt J comes from
    `modified_jacobian` on J's data in the tri-diagonal pattern, is
    factorised once, and every step back-substitutes. Otherwise each step
    assembles the operator and solves it (dgtsv); with a changing
    luminosity the structure chain and J are rebuilt every step at the new
    time.

    There is no source term: the right-hand side is the state itself, with
    the edge conditions written into its first and last element.
    """

    def __init__(self, grid: Grid, disk: Disk, luminosity: Luminosity, edges: Edges, dt: float) -> None:
        nr = grid.nr
        self.grid, self.disk, self.luminosity, self.edges = grid, disk, luminosity, edges
        self.dt = dt
        self.rebuild = not luminosity.constant
        # Gas moves by viscosity alone here. The viscous velocity is carried by
        # jac_abc through nu, so the velocity it gets is the rest of the radial
        # velocity, which is zero for this disk.
        self.v_other = np.zeros(nr)
        # Only the elements that implicit_boundaries reads are ever written:
        # fi at interfaces 2 and nr, and the edge cells of the old state.
        self.fluxes = np.zeros(nr + 1)
        self.sigma_old = np.zeros(nr)
        self.solver = TridiagonalSolver(nr)
        self.twopi = const("twopi")
        self.ri_2, self.ri_nr = grid.ri.item(1), grid.ri.item(-2)
        self.areas = (grid.area.item(1), grid.area.item(2), grid.area.item(-3), grid.area.item(-2))
        self.set_viscosity(disk.viscosity(luminosity(0.0)))
        self.factored: Optional[FactoredTridiagonal] = None
        if not self.rebuild and edges.fixed_rows:
            pattern = TridiagonalPattern(nr)
            jdat = pattern.fill(*self.jacobian)
            operator = gas_f.modified_jacobian(dt, jdat, pattern.indices, pattern.indptr)
            self.factored = FactoredTridiagonal(*pattern.diagonals(operator))

    def set_viscosity(self, nu: Array) -> None:
        """J for the viscosity nu, and the coefficients of the edge-adjacent transport."""
        g = self.grid
        ja, jb, jc = self.jacobian = gas_f.jac_abc(g.area, nu, g.r, g.ri, self.v_other)
        # The r-weighted transport Phi through interfaces 2 and nr, from the
        # rows of J: the interior rows give area(k)/twopi * (J x)(k) =
        # Phi(k) - Phi(k+1), and their columns 1, 2 (nr-1, nr) hold what
        # crosses interface 2 (nr).
        area_2, area_3, area_nr2, area_nr1 = self.areas
        self.a_in = area_2 * ja.item(1)
        self.b_in = area_2 * jb.item(1) + area_3 * ja.item(2)
        self.b_out = area_nr2 * jc.item(-3) + area_nr1 * jb.item(-2)
        self.c_out = area_nr1 * jc.item(-2)
        self.edges.set_viscosity(nu)

    def step(self, sigma: Array, t_new: float, dt: float) -> Tuple[float, float]:
        """Advance sigma (contiguous float64, in place) by dt to t_new.

        Returns the fluxes through the inner and the outer edge of the grid
        over the step (g cm^-1 s^-1, positive outward), those that close the
        mass budget with the step's own transport.
        """
        old = self.sigma_old
        old[0] = sigma[0]
        old[-1] = sigma[-1]
        factored = self.factored
        if factored is not None and dt == self.dt:
            values = self.edges.implicit(sigma, t_new, None)
            factored.solve_in_place(sigma)
        else:
            if self.rebuild:
                self.set_viscosity(self.disk.viscosity(self.luminosity(t_new)))
            rows = self.solver.assemble(*self.jacobian, dt)
            values = self.edges.implicit(sigma, t_new, rows)
            self.solver.solve_in_place(sigma)
        if values is None:
            first, last = sigma.item(0), sigma.item(-1)
        else:
            # The solve reproduces given edge values only to rounding.
            first, last = values
            sigma[0] = first
            sigma[-1] = last
        # fi = Phi / ri is what implicit_boundaries expects.
        fluxes = self.fluxes
        fluxes[1] = (self.a_in * first + self.b_in * sigma.item(1)) / self.twopi / self.ri_2
        fluxes[-2] = -(self.b_out * sigma.item(-2) + self.c_out * last) / self.twopi / self.ri_nr
        ret = gas_f.implicit_boundaries(dt, fluxes, self.grid.ri, sigma, old)
        return ret.item(2), ret.item(3)
