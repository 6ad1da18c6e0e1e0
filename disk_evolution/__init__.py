"""A viscous accretion disk evolved with the gas_f kernels.

::

    from disk_evolution import Parameters, evolve
    result = evolve(Parameters(nr=400, boundary="open"))
    result.l1[-1], result.mass_imbalance, result.snapshot_rows()

`Parameters` (frozen, picklable) describes one run in the units of the
command line; `evolve` returns a `Result` with the snapshots, the mass
budget and the error against the exact self-similar solution, the same bit
for bit for the same parameters in any process. The parts: `grid`, `disk`
(the structure chain), `star` (luminosity history), `similarity` (the exact
solution), `tridiagonal` (the Jacobian's pattern and the LAPACK solves),
`boundaries`, `implicit`, `explicit`, `evolution` (the loop), `result`,
`cli` (the example's command line).
"""

from .boundaries import AnalyticEdges, OpenEdges
from .disk import Disk
from .evolution import RunStopped, evolve
from .grid import Grid
from .implicit import ImplicitStep
from .explicit import ExplicitStep
from .parameters import BOUNDARIES, INTEGRATORS, SPACINGS, Parameters
from .result import Result, error_cells, l1_error
from .similarity import SelfSimilarDisk, analytic_sigma
from .star import Luminosity
from .tridiagonal import FactoredTridiagonal, SingularMatrixError, TridiagonalPattern, TridiagonalSolver
from .units import L_SUN
from ._version import __version__

__all__ = [
    "AnalyticEdges", "BOUNDARIES", "Disk", "ExplicitStep", "FactoredTridiagonal", "Grid", "INTEGRATORS",
    "ImplicitStep", "L_SUN", "Luminosity", "OpenEdges", "Parameters", "Result", "RunStopped", "SPACINGS",
    "SelfSimilarDisk", "SingularMatrixError", "TridiagonalPattern", "TridiagonalSolver", "analytic_sigma",
    "__version__", "error_cells", "evolve", "l1_error",
]
