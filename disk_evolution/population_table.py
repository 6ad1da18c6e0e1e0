"""The population's table on disk: a directory of Parquet parts, written as disks complete.

Each `append` writes one part file under a hidden temporary name and renames
it into place, so a reader (`pandas.read_parquet(directory)`) sees whole
parts only, whenever the writer stops: finished, interrupted or killed.
Readers skip names that start with "." or "_", which the temporary names do.
Every part has the same explicit schema, so parts that hold only error
rows, or none, read together with the others.
"""

from __future__ import annotations

import itertools
import os
import pathlib
import time
from typing import Iterable, Optional, Set, Union

import pandas as pd  # type: ignore[import-untyped, import-not-found, unused-ignore]
import pyarrow as pa  # type: ignore[import-untyped, import-not-found, unused-ignore]
import pyarrow.dataset as ds  # type: ignore[import-untyped, import-not-found, unused-ignore]
import pyarrow.parquet as pq  # type: ignore[import-untyped, import-not-found, unused-ignore]

from .population_rows import COLUMNS, Row

ARROW_TYPES = {"str": pa.string(), "int": pa.int64(), "float": pa.float64()}
SCHEMA = pa.schema([(name, ARROW_TYPES[kind]) for name, kind in COLUMNS])

PART_GLOB = "part-*.parquet"


class PopulationTable:
    """A directory of Parquet parts holding the rows of the disks recorded so far."""

    def __init__(self, path: Union[str, os.PathLike]) -> None:
        self.path = pathlib.Path(path)
        if self.path.exists() and not self.path.is_dir():
            raise ValueError(f"{self.path} is a file; the table is a directory of Parquet parts")
        self._count = itertools.count()

    def parts(self) -> list:
        return sorted(self.path.glob(PART_GLOB)) if self.path.is_dir() else []

    def read(self, columns: Optional[Iterable[str]] = None) -> pd.DataFrame:
        """Every recorded row, once (a disk recorded twice, by two runs on the same
        table, counts once), in the order of the disks' index and age."""
        cols = list(columns) if columns is not None else SCHEMA.names
        parts = [str(p) for p in self.parts()]
        table = (ds.dataset(parts, schema=SCHEMA, format="parquet").to_table(columns=cols) if parts
                 else SCHEMA.empty_table().select(cols))
        frame = table.to_pandas()
        keys = [k for k in ("disk_id", "age_yr") if k in frame.columns]
        if keys:
            frame = frame.drop_duplicates(subset=keys)
        order = [k for k in ("index", "disk_id", "age_yr") if k in frame.columns]
        if order:
            frame = frame.sort_values(order, kind="stable")
        return frame.reset_index(drop=True)

    def recorded_ids(self) -> Set[str]:
        """The ids of the disks that have rows (results or an error)."""
        return set(self.read(columns=["disk_id"])["disk_id"])

    def append(self, rows: Iterable[Row]) -> Optional[pathlib.Path]:
        """Write the rows as one new part; returns its path (None for no rows)."""
        rows = list(rows)
        if not rows:
            return None
        self.path.mkdir(parents=True, exist_ok=True)
        table = pa.Table.from_pylist(rows, schema=SCHEMA)
        # Process id and a counter keep names apart between writers and
        # within one; the time keeps the parts in the order they were written.
        stem = f"part-{time.time_ns():020d}-{os.getpid()}-{next(self._count):06d}"
        final = self.path / f"{stem}.parquet"
        temporary = self.path / f".{stem}.parquet.tmp"
        pq.write_table(table, temporary)
        with open(temporary, "rb") as f:
            os.fsync(f.fileno())
        os.replace(temporary, final)
        return final
