"""One backward Euler step of the surface density, (I - dt J) sigma_new = sigma_old."""

from __future__ import annotations

from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

import gas_f

from .boundaries import Edges
from .disk import Disk
from .grid import Grid
from .star import Luminosity
from .tridiagonal import FactoredTridiagonal, TridiagonalPattern, TridiagonalSolver
from .units import const

Array = npt.NDArray[np.float64]


class ImplicitStep:
    """Backward Euler steps of a disk's surface density, in place.

    The Jacobian J of the viscous transport comes from `jac_abc` in the fixed
    tri-diagonal pattern, the operator from `modified_jacobian`, the solve
    from LAPACK. While the step length and J are fixed (constant luminosity)
    and the edge rows too (analytic edges), the operator is factorised once
    and every step back-substitutes; otherwise each step solves anew. With a
    changing luminosity the structure chain and J are rebuilt every step at
    the new time.

    There is no source term: the right-hand side is the state itself, with
    the edge conditions written into its first and last element.
    """

    def __init__(self, grid: Grid, disk: Disk, luminosity: Luminosity, edges: Edges, dt: float) -> None:
        nr = grid.nr
        self.grid, self.disk, self.luminosity, self.edges = grid, disk, luminosity, edges
        self.dt = dt
        self.pattern = TridiagonalPattern(nr)
        self.rebuild = not luminosity.constant
        # Gas moves by viscosity alone here. The viscous velocity is carried by
        # jac_abc through nu, so the velocity it gets is the rest of the radial
        # velocity, which is zero for this disk.
        self.v_other = np.zeros(nr)
        self.jdat = np.empty(self.pattern.nd)
        # Only the elements that implicit_boundaries reads are ever written:
        # fi at interfaces 2 and nr, and the edge cells of the old state.
        self.fluxes = np.zeros(nr + 1)
        self.sigma_old = np.zeros(nr)
        self.solver = TridiagonalSolver(nr)
        self.twopi = const("twopi")
        self.ri_2, self.ri_nr = float(grid.ri[1]), float(grid.ri[-2])
        self.set_viscosity(disk.viscosity(luminosity(0.0)))
        self.factored: Optional[FactoredTridiagonal] = None
        self.operator: Optional[Array] = None
        if not self.rebuild:
            self.operator = gas_f.modified_jacobian(dt, self.jdat, self.pattern.indices, self.pattern.indptr)
            if edges.fixed_rows:
                self.factored = FactoredTridiagonal(*self.pattern.diagonals(self.operator))

    def set_viscosity(self, nu: Array) -> None:
        """J for the viscosity nu, and the coefficients of the edge-adjacent transport."""
        g = self.grid
        ja, jb, jc = gas_f.jac_abc(g.area, nu, g.r, g.ri, self.v_other)
        self.pattern.fill(ja, jb, jc, out=self.jdat)
        # The r-weighted transport Phi through interfaces 2 and nr, from the
        # rows of J: the interior rows give area(k)/twopi * (J x)(k) =
        # Phi(k) - Phi(k+1), and their columns 1, 2 (nr-1, nr) hold what
        # crosses interface 2 (nr).
        self.a_in = float(g.area[1] * ja[1])
        self.b_in = float(g.area[1] * jb[1] + g.area[2] * ja[2])
        self.b_out = float(g.area[-3] * jc[-3] + g.area[-2] * jb[-2])
        self.c_out = float(g.area[-2] * jc[-2])
        self.edges.set_viscosity(nu)

    def step(self, sigma: Array, t_new: float, dt: float) -> Tuple[float, float]:
        """Advance sigma (contiguous float64, in place) by dt to t_new.

        Returns the fluxes through the inner and the outer edge of the grid
        over the step (g cm^-1 s^-1, positive outward), those that close the
        mass budget with the step's own transport.
        """
        old = self.sigma_old
        old[0], old[-1] = sigma[0], sigma[-1]
        if self.rebuild:
            self.set_viscosity(self.disk.viscosity(self.luminosity(t_new)))
        if self.factored is not None and dt == self.dt:
            values = self.edges.implicit(sigma, t_new, None)
            self.factored.solve_in_place(sigma)
        else:
            if self.operator is not None and dt == self.dt:
                operator = self.operator
            else:
                operator = gas_f.modified_jacobian(dt, self.jdat, self.pattern.indices, self.pattern.indptr)
            rows = self.solver.load(operator)
            values = self.edges.implicit(sigma, t_new, rows)
            self.solver.solve_in_place(sigma)
        if values is not None:
            sigma[0], sigma[-1] = values
        s0, s1, s_2, s_1 = sigma[0], sigma[1], sigma[-2], sigma[-1]
        # fi = Phi / ri is what implicit_boundaries expects.
        self.fluxes[1] = (self.a_in * s0 + self.b_in * s1) / self.twopi / self.ri_2
        self.fluxes[-2] = -(self.b_out * s_2 + self.c_out * s_1) / self.twopi / self.ri_nr
        ret = gas_f.implicit_boundaries(dt, self.fluxes, self.grid.ri, sigma, old)
        return ret[2], ret[3]
