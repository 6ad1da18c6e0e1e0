"""A population's rows as an astropy Table with units, and as ECSV, for analyses that live in astropy.

astropy is an optional dependency (the `astropy` extra): it is imported on
first use, with an error that says how to install it. Each column takes
the unit the table's schema records for it (`rows.COLUMN_UNITS`, in
astropy's spelling: the mean molecular mass's m_p is astropy's M_p) and
its meaning as the description; the table's `meta` holds the provenance
of the parts the rows come from (`PopulationTable.provenance`), which ECSV
keeps in its header.
"""

from __future__ import annotations

import os
from typing import Any, Mapping, Optional, Sequence, Union

import numpy as np
import pandas as pd  # type: ignore[import-untyped, import-not-found, unused-ignore]

from .rows import COLUMN_DOCS, COLUMN_UNITS, COLUMNS

# Units whose astropy name differs from the one the parameters use.
ASTROPY_UNITS = {"m_p": "M_p"}
KINDS = dict(COLUMNS)


def astropy_modules():  # type: ignore[no-untyped-def]
    """astropy.table and astropy.units; ImportError saying how to get them."""
    try:
        import astropy.table  # type: ignore[import-untyped, import-not-found, unused-ignore]
        import astropy.units  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except ImportError as exc:
        raise ImportError(f"the astropy export needs astropy ({exc}): pip install 'gas_f[astropy]'") from None
    return astropy.table, astropy.units


def astropy_unit(unit: Optional[str]):  # type: ignore[no-untyped-def]
    """The astropy unit of a column's unit text (None: no unit)."""
    if unit is None:
        return None
    _, units = astropy_modules()
    return units.Unit(ASTROPY_UNITS.get(unit, unit))


def to_astropy(rows: pd.DataFrame, provenance: Optional[Sequence[Mapping[str, Any]]] = None):  # type: ignore[no-untyped-def]
    """The rows (`PopulationTable.read`) as an astropy Table: each column with
    its unit and description; a column with missing values (the error rows'
    measurements, the empty error text) masked there.

    Parameters
    ----------
    rows : pandas.DataFrame
        Rows of a population table.
    provenance : sequence of dict, optional
        The parts' provenance, kept as ``meta["provenance"]``.

    Returns
    -------
    astropy.table.Table
    """
    table_mod, _ = astropy_modules()
    out = table_mod.Table()
    for name in rows.columns:
        series = rows[name]
        kind = KINDS.get(name, "int" if name == "index" else None)
        missing = series.isna().to_numpy()
        if kind == "str":
            data: Any = series.fillna("").astype(str).to_numpy()
        elif kind == "bool":
            # Missing entries are masked; filled without pandas' fillna, which warns of
            # silent downcasting of an object column on pandas 2.
            data = np.where(missing, False, series.to_numpy()).astype(bool)
        elif kind == "int":
            data = series.fillna(0).astype(np.int64).to_numpy()
        else:
            data = series.to_numpy()
            missing = np.zeros(len(series), dtype=bool)      # NaN says it for a float
        column = table_mod.MaskedColumn(data, name=name, mask=missing) if missing.any() else \
            table_mod.Column(data, name=name)
        column.unit = astropy_unit(COLUMN_UNITS.get(name))
        column.description = COLUMN_DOCS.get(name, "position of the disk in the population read"
                                             if name == "index" else "")
        out.add_column(column)
    if provenance is not None:
        out.meta["provenance"] = [dict(p) for p in provenance]
    return out


def write_ecsv(rows: pd.DataFrame, path: Union[str, "os.PathLike[str]"],
               provenance: Optional[Sequence[Mapping[str, Any]]] = None, overwrite: bool = False) -> None:
    """Write the rows as an ECSV file (astropy's text format that keeps the
    units, the descriptions and the provenance in its header)."""
    to_astropy(rows, provenance).write(os.fspath(path), format="ascii.ecsv", overwrite=overwrite)
