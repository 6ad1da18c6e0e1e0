"""Populations of viscous disks on a Dask cluster, recorded in a resumable table.

::

    from disk_evolution import Parameters
    from disk_evolution.population import (Population, PopulationTable, Range, cluster_client,
                                           plot_population, run_population)

    population = Population(Parameters(ages=(1e5, 1e6), t_end=1e6),
                            {"alpha": Range.parse("1e-4:1e-2:log"), "rc": Range.parse("10:100")})
    table = PopulationTable("population.parquet")
    with cluster_client() as client:            # a LocalCluster; cluster_client(address) attaches
        summary = run_population(population.disks(), table, client)
    rows = table.read(disks=population.disks())   # a pandas DataFrame, one row per disk and age

The parts: `distributions` (ranges, the grid or sample), `identity`
(stable ids, what a table stores), `rows` (what a worker returns for one
disk, and the row format), `table` (the Parquet parts), `run` (the Dask
run), `figure` and `cli` (the command line). Dask is imported with the
first use of `run`'s names, so that the table and the command's help need
only pandas and pyarrow.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

# What a population is made of.
from .distributions import RANGED_UNITS, Population, PopulationDisk, Range
from .identity import disk_id
# What each disk yields and where it is kept.
from .rows import COLUMNS, disk_rows
from .table import PopulationTable
from .figure import plot_population

if TYPE_CHECKING:
    from .run import RunSummary, cluster_client, default_workers, run_population

# Running it on a cluster (Dask).
_ON_A_CLUSTER = ("RunSummary", "cluster_client", "default_workers", "run_population")

__all__ = [
    "Population", "PopulationDisk", "RANGED_UNITS", "Range", "disk_id",
    "COLUMNS", "PopulationTable", "disk_rows", "plot_population",
    "RunSummary", "cluster_client", "default_workers", "run_population",
]


def __getattr__(name: str) -> Any:
    if name in _ON_A_CLUSTER:
        return getattr(importlib.import_module(".run", __name__), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
