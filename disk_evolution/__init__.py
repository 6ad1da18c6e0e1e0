"""One-dimensional viscous accretion disks evolved with the gas_f kernels.

::

    from disk_evolution import Parameters, evolve
    result = evolve(Parameters(nr=400, boundary="open"))
    result.l1[-1], result.mass_imbalance, result.snapshot_rows()

`Parameters` (frozen, picklable) describes one run in the units of the
command line, each field with its unit; `evolve` returns a `Result` with the
snapshots, the mass budget and the error against the run's exact solution,
the same bit for bit for the same parameters in any process. A population
of disks is `Population` run on a Dask cluster by `run_population` into a
`PopulationTable`.

The top level holds what a user calls; the machinery stays in its
submodule: `grid`, `disk` (the structure chain), `star` (luminosity
history), `exact` and `similarity` (the exact solutions), `physics` (winds,
photoevaporation, a user's sink), `tridiagonal` (the Jacobian's pattern and
the LAPACK solves), `boundaries`, `steppers`, `implicit`, `explicit`,
`integrators`, `evolution` (the loop), `result`, `parameter_fields`,
`population` and `cli` (the command lines).
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

from ._version import __version__

# Describing and running one disk.
from .parameters import Parameters
from .evolution import evolve, prepare
from .result import Result

# What a run that cannot go on raises (bad parameters raise ValueError).
from .evolution import RunStopped
from .tridiagonal import SingularMatrixError

if TYPE_CHECKING:
    from .population import Population, PopulationTable, Range, cluster_client, run_population

# Populations: pandas and pyarrow for the table, Dask to run them, imported
# on first use so that one disk needs neither.
_POPULATION = ("Population", "PopulationTable", "Range", "cluster_client", "run_population")

__all__ = [
    "__version__",
    # one disk
    "Parameters", "evolve", "prepare", "Result",
    # errors
    "RunStopped", "SingularMatrixError",
    # populations
    "Population", "PopulationTable", "Range", "cluster_client", "run_population",
]


def __getattr__(name: str) -> Any:
    if name in _POPULATION:
        return getattr(importlib.import_module(".population", __name__), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
