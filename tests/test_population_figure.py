"""The population figure: the self-similar relation drawn through the disks it describes."""

import dataclasses

import pytest

# The population extra: absent, or (pyarrow) built for another NumPy.
try:
    import matplotlib  # noqa: F401
    import pyarrow as pa
except ImportError as exc:
    pytest.skip(f"the population extra does not import: {exc}", allow_module_level=True)

from disk_evolution import Parameters  # noqa: E402
from disk_evolution.population.figure import plot_population, relation_lines  # noqa: E402
from disk_evolution.population.distributions import Population, Range  # noqa: E402
from disk_evolution.population.rows import batch_rows  # noqa: E402
from disk_evolution.population.table import SCHEMA  # noqa: E402

BASE = Parameters(nr=60, rin=0.01, rout=3000.0, steps=400, ages=(3e5, 1e6), t_end=1e6)


@pytest.fixture(scope="module")
def rows():
    """Four self-similar disks of two viscous times and two masses, one disk
    with a fading star and one that cannot run."""
    ranges = {"alpha": Range.parse("1e-3,3e-3"), "mdisk": Range.parse("0.01,0.05")}
    disks = Population(BASE, ranges).disks()
    disks += Population(dataclasses.replace(BASE, luminosity_time=1e5), {}).disks()
    disks += Population(BASE, {"alpha": Range.parse("-1e-3")}).disks()
    return pa.Table.from_pylist(batch_rows(disks), schema=SCHEMA).to_pandas()


def test_one_line_per_viscous_time_through_its_disks(rows):
    at = rows[(rows["age_yr"] == 1e6) & (rows["luminosity_time"] == 0)]
    segments = relation_lines(at)
    assert len(segments) == 2                   # alpha 1e-3 and 3e-3
    for (m_lo, rate_lo), (m_hi, rate_hi) in segments:
        assert m_lo < m_hi and rate_hi / rate_lo == pytest.approx(m_hi / m_lo)      # slope 1
    # Each disk lies on its own line, as closely as the runs follow the exact solution.
    accuracy = at["l1_error"].max()
    for _, row in at.iterrows():
        on_line = [m_lo < row["disk_mass_msun"] < m_hi and
                   abs(row["accretion_rate_msun_yr"] / (rate_lo * row["disk_mass_msun"] / m_lo) - 1) <= accuracy
                   for (m_lo, rate_lo), (m_hi, _) in segments]
        assert sum(on_line) == 1


def test_figure_is_written_without_touching_the_sessions_backend(rows, tmp_path):
    import matplotlib
    backend = matplotlib.get_backend().lower()
    plot_population(rows, str(tmp_path / "p.png"), title="test")
    assert (tmp_path / "p.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert matplotlib.get_backend().lower() == backend
    # Error rows only, or no rows: still a figure, not an exception.
    plot_population(rows[rows["error"].notna()], str(tmp_path / "e.png"))
    plot_population(rows.iloc[:0], str(tmp_path / "n.png"))
    assert (tmp_path / "e.png").exists() and (tmp_path / "n.png").exists()
