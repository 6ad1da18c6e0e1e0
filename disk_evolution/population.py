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

The parts: `population_parameters` (ranges, the grid or sample, stable
ids), `population_rows` (what a worker returns for one disk),
`population_table` (the Parquet parts), `population_run` (the Dask run),
`population_figure` and `population_cli` (the command line).
"""

from .population_figure import plot_population
from .population_parameters import RANGED_UNITS, Population, PopulationDisk, Range, disk_id
from .population_rows import COLUMNS, disk_rows
from .population_run import RunSummary, cluster_client, default_workers, run_population
from .population_table import PopulationTable

__all__ = [
    "COLUMNS", "Population", "PopulationDisk", "PopulationTable", "RANGED_UNITS", "Range", "RunSummary",
    "cluster_client", "default_workers", "disk_id", "disk_rows", "plot_population", "run_population",
]
