"""Populations on a Dask LocalCluster: the serial rows bit for bit, worker loss, resume, failing disks."""

import dataclasses
import os
import signal
import threading
import time

import numpy as np
import pytest

# The population extra: absent, or (pyarrow) built for another NumPy.
try:
    import distributed  # noqa: F401
    import pandas as pd
    import pyarrow as pa
except ImportError as exc:
    pytest.skip(f"the population extra does not import: {exc}", allow_module_level=True)
from distributed.diagnostics.plugin import SchedulerPlugin  # noqa: E402

from disk_evolution import Parameters  # noqa: E402
from disk_evolution.population.distributions import Population, Range  # noqa: E402
from disk_evolution.population.rows import COLUMNS, batch_rows  # noqa: E402
from disk_evolution.population.run import batches, cluster_client, run_population  # noqa: E402
from disk_evolution.population.table import SCHEMA, PopulationTable  # noqa: E402

SMALL = Parameters(nr=40, steps=100, ages=(3e5, 1e6), t_end=1e6)
# Eight disks over two parameters, one of which (alpha < 0) cannot exist.
RANGES = {"alpha": Range.parse("1e-3,3e-3,-1e-3,1e-2"), "rc": Range.parse("20,60")}


@pytest.fixture(scope="module")
def client():
    with cluster_client(n_workers=2) as c:
        yield c


def serial_frame(disks):
    """The rows of the disks computed here, one after the other, as the table
    reads them for this population (with each disk's index)."""
    frame = pa.Table.from_pylist(batch_rows(disks), schema=SCHEMA).to_pandas()
    frame.insert(1, "index", frame["disk_id"].map({d.disk_id: d.index for d in reversed(disks)}))
    return frame.sort_values(["index", "age_yr"], kind="stable").reset_index(drop=True)


def assert_same_rows(got, expected):
    """Equal rows, every float bit for bit (NaN and the sign of zero included)."""
    columns = [("disk_id", "str"), ("index", "int"), *COLUMNS[1:]]
    assert got.columns.tolist() == expected.columns.tolist() == [name for name, _ in columns]
    assert len(got) == len(expected)
    for name, kind in columns:
        a, b = got[name].to_numpy(), expected[name].to_numpy()
        if kind == "float" or a.dtype == np.float64:
            assert np.array_equal(a.astype(np.float64).view(np.int64), b.astype(np.float64).view(np.int64)), name
        else:
            assert pd.Series(a).equals(pd.Series(b)), name


def test_cluster_rows_equal_serial_rows_bit_for_bit(client, tmp_path):
    disks = Population(SMALL, RANGES).disks()
    table = PopulationTable(tmp_path / "pop")
    summary = run_population(disks, table, client, batch_size=3, flush_seconds=0.0)
    assert (summary.disks, summary.recorded, summary.computed, summary.failed, summary.lost) == (8, 0, 8, 2, 0)
    assert_same_rows(table.read(disks=disks), serial_frame(disks))


def test_a_run_attached_to_a_running_scheduler_gives_the_same_rows(client, tmp_path):
    disks = Population(SMALL, RANGES).disks()[:4]
    table = PopulationTable(tmp_path / "pop")
    with cluster_client(scheduler=client.scheduler.address) as attached:
        assert attached.scheduler.address == client.scheduler.address
        summary = run_population(disks, table, attached)
    assert (summary.computed, summary.lost) == (4, 0)
    assert_same_rows(table.read(disks=disks), serial_frame(disks))
    assert client.status == "running"       # the cluster outlives the attached client


class FinishedTasks(SchedulerPlugin):
    """Counts the tasks whose results the scheduler received."""

    def __init__(self):
        self.count = 0

    def transition(self, key, start, finish, *args, **kwargs):
        if finish == "memory":
            self.count += 1


def test_resumed_run_computes_only_the_disks_not_recorded(client, tmp_path):
    disks = Population(SMALL, RANGES).disks()
    table = PopulationTable(tmp_path / "pop")
    run_population(disks[:3], table, client, batch_size=1)
    # The LocalCluster's scheduler runs in this process.
    finished = FinishedTasks()
    client.cluster.scheduler.add_plugin(finished, name="finished-tasks")
    try:
        summary = run_population(disks, table, client, batch_size=1)
        assert (summary.recorded, summary.computed) == (3, 5)
        assert finished.count == 5          # one task per disk
        again = run_population(disks, table, client)
        assert (again.recorded, again.computed, finished.count) == (8, 0, 5)
    finally:
        client.cluster.scheduler.remove_plugin(name="finished-tasks")
    assert_same_rows(table.read(disks=disks), serial_frame(disks))


def test_failing_disks_get_error_rows_and_the_others_complete(client, tmp_path):
    disks = Population(SMALL, RANGES).disks()
    table = PopulationTable(tmp_path / "pop")
    run_population(disks, table, client)
    frame = table.read()
    failed = frame[frame["error"].notna()]
    assert failed["alpha"].tolist() == [-1e-3, -1e-3]
    assert all(text.startswith("ValueError: alpha must be positive") for text in failed["error"])
    done = frame[frame["error"].isna()]
    assert len(done) == 6 * len(SMALL.ages) and done["disk_mass_msun"].gt(0).all()


def test_rows_of_a_finished_disk_are_written_while_another_still_runs(client, tmp_path):
    # A disk of a few milliseconds and one of about a second: the first one's
    # rows must be on disk within flush_seconds, long before the run ends.
    fast = Population(SMALL, {"alpha": Range.parse("1e-3")}).disks()
    slow = Population(dataclasses.replace(SMALL, nr=200, steps=150000), {"alpha": Range.parse("1e-3")}).disks()
    table = PopulationTable(tmp_path / "pop")
    seen = []

    def watch():
        while not stop.is_set():
            if table.parts():
                seen.append(time.perf_counter())
                return
            time.sleep(0.01)

    client.run(batch_rows, fast)         # both workers have run a disk before the clock starts
    stop = threading.Event()
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        run_population(fast + slow, table, client, batch_size=1, flush_seconds=0.05)
        finished = time.perf_counter()
    finally:
        stop.set()
        watcher.join()
    assert seen and finished - seen[0] > 0.4
    assert len(table.parts()) == 2


def test_a_batch_that_fails_on_the_cluster_is_left_for_a_rerun(client, tmp_path):
    # A grid too large to allocate fails the worker, not the disk: the batch
    # is retried, then counted as lost and kept out of the table.
    good = Population(SMALL, {"alpha": Range.parse("1e-3")}).disks()
    huge = Population(dataclasses.replace(SMALL, nr=10**13), {"alpha": Range.parse("1e-3")}).disks()
    table = PopulationTable(tmp_path / "pop")
    summary = run_population(good + huge, table, client, retries=1, batch_size=1)
    assert (summary.computed, summary.failed, summary.lost) == (1, 0, 1)
    assert "MemoryError" in summary.lost_error and "Unable to allocate" in summary.lost_error
    assert table.recorded_ids() == {good[0].disk_id}
    again = run_population(good + huge, table, client, retries=0)
    assert (again.recorded, again.lost) == (1, 1)


@pytest.mark.parametrize("workers, size, n, count", [(1, None, 50, 4), (1, None, 20, 10), (4, None, 50, 50), (64, None, 50, 50),
                                                    (2, 7, 50, 8), (8, None, 480, 30), (2, None, 480, 16),
                                                    (1, None, 4096, 16)])
def test_batches_cover_every_disk_once_in_order(workers, size, n, count):
    # By default at least 8 batches per worker, each of at most MAX_BATCH disks, but
    # batches of 16 (the fewest disks that step together) where each worker still gets two.
    disks = Population(SMALL, {"alpha": Range.parse(f"1e-4:1e-2:{n}:log")}).disks()
    got = batches(disks, workers, size)
    assert [d for b in got for d in b] == disks
    assert len(got) == count


def test_a_worker_killed_mid_run_loses_no_disk(tmp_path):
    # About 0.1 s per disk, one disk per task: each worker holds work when
    # the first result arrives, and the killed one's is recomputed elsewhere.
    base = Parameters(nr=100, steps=3000, ages=(3e5, 1e6), t_end=1e6)
    disks = Population(base, {"alpha": Range.parse("1e-3:1e-2:6:log"), "rc": Range.parse("20,60")}).disks()
    table = PopulationTable(tmp_path / "pop")
    with cluster_client(n_workers=2) as c:
        before = c.run(os.getpid)
        killed = []

        def kill_one(done):
            if not killed:
                pid = next(iter(before.values()))
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)

        summary = run_population(disks, table, c, batch_size=1, flush_seconds=0.0, progress=kill_one)
        after = c.run(os.getpid)
    assert killed and killed[0] not in after.values()
    assert (summary.computed, summary.lost) == (len(disks), 0)
    assert_same_rows(table.read(disks=disks), serial_frame(disks))


@pytest.mark.parametrize("changes, message", [
    (dict(mstar="2.0"), "mstar must be a real number to be stored in the table, not '2.0'"),
    (dict(mstar=True), "mstar must be a real number to be stored in the table, not True"),
    (dict(nr=200.9), "nr must be an integer from -2**63 to 2**63 - 1 to be stored in the table, not 200.9"),
    (dict(steps=4e3), "steps must be an integer from -2**63 to 2**63 - 1 to be stored in the table, not 4000.0"),
    (dict(nr=10**20), "nr must be an integer from -2**63 to 2**63 - 1 to be stored in the table, not 1"),
    (dict(boundary=None), "boundary must be a string to be stored in the table, not None"),
])
def test_a_disk_the_table_cannot_store_is_refused_before_any_work(client, tmp_path, changes, message):
    # The table's columns cannot hold the value as given (pyarrow refuses it,
    # or would store 200.9 cells as 200): refused, naming the disk, before a
    # batch is sent, so nothing is lost and nothing wrong is recorded.
    good = Population(SMALL, {"alpha": Range.parse("1e-3")}).disks()
    bad = Population(dataclasses.replace(SMALL, **changes), {"alpha": Range.parse("3e-3")}).disks()
    disks = [good[0], dataclasses.replace(bad[0], index=1)]
    table = PopulationTable(tmp_path / "pop")
    with pytest.raises(ValueError) as refused:
        run_population(disks, table, client)
    assert str(refused.value).startswith(f"disk 1 of the population: {message}")
    assert table.parts() == []


def test_a_recorded_set_given_is_trusted_only_while_no_other_run_wrote(client, tmp_path):
    # The caller read the table (nothing recorded yet); another run then
    # records a disk: the run sees that part and does not compute the disk again.
    disks = Population(SMALL, RANGES).disks()[:3]
    table = PopulationTable(tmp_path / "pop")
    recorded = {d.disk_id for d in disks} & set(table.scan(["disk_id"], disks).column("disk_id").to_pylist())
    PopulationTable(tmp_path / "pop").append(batch_rows(disks[:1]))
    written = []
    summary = run_population(disks, table, client, recorded=recorded, written=written.extend)
    assert (summary.recorded, summary.computed) == (1, 2)
    assert {row["disk_id"] for row in written} == {d.disk_id for d in disks[1:]}
    assert_same_rows(table.read(disks=disks), serial_frame(disks))


def test_the_command_reads_its_table_once_and_draws_every_row(client, tmp_path, monkeypatch):
    # Half the disks recorded, the others computed on the running cluster:
    # one read of the table, and the figure gets the rows a read after the
    # run would give.
    from disk_evolution.population import cli, figure

    args = ["--alpha", "1e-3,3e-3,-1e-3,1e-2", "--rc", "20,60", "--mdisk", "0.01", "--ages", "3e5,1e6",
            "--nr", "40", "--steps", "100", "--quiet", "--output", str(tmp_path / "t"),
            "--figure", str(tmp_path / "p.png"), "--summary", str(tmp_path / "s"),
            "--scheduler", client.scheduler.address]
    disks = cli.population_from_args(cli.parser().parse_args(args)).disks()
    PopulationTable(tmp_path / "t").append(batch_rows(disks[::2]))
    scans, drawn = [], []
    scan = PopulationTable.scan
    monkeypatch.setattr(PopulationTable, "scan", lambda self, *a, **k: scans.append(1) or scan(self, *a, **k))
    monkeypatch.setattr(PopulationTable, "recorded_ids", lambda self: pytest.fail("read again"))
    monkeypatch.setattr(figure, "plot_population", lambda rows, path, **kwargs: drawn.append(rows))
    assert cli.main(args) == 0
    assert len(scans) == 1
    monkeypatch.undo()
    assert_same_rows(drawn[0], PopulationTable(tmp_path / "t").read(disks=disks))
    assert_same_rows(drawn[0], serial_frame(disks))


def test_a_wind_population_disperses_with_the_log_normal_disk_fraction(client, tmp_path):
    # Wind-only disks with a weakening field (omega = 1) disperse at
    # t_disp = 2 t_acc,0 / omega, t_acc,0 = r1 / (3 A alpha_DW,0) with A = c_s^2 / (Omega r) the
    # same for every disk (Tabone et al. 2022): log-normal alpha_DW and r1 make
    # log10 t_disp normal with sigma^2 = sigma_alpha^2 + sigma_r^2, so the
    # fraction with a disk is 1/2 erfc[(log10 t - mu) / (sqrt(2) sigma)].
    # At 160 cells and 300 steps the runs disperse 9 % late (the weakening
    # field is taken at the start of each step; 1.5 % at 640 cells and 2400
    # steps), within the binomial errors of 400 disks, not of 10^4.
    import math

    from scipy.special import erfc

    from disk_evolution.evolution import prepare
    from disk_evolution.population.distributions import LogNormal
    from disk_evolution.population.provenance import population_id
    from disk_evolution.population.summaries import disk_fractions
    from disk_evolution.units import const

    base = Parameters(alpha=0.0, alpha_dw=1e-3, rc=30.0, wind_omega=1.0, nr=160, rin=0.1, rout=1000.0,
                      dispersal_rate=0.0, dispersal_mass=1e-6, steps=300, ages=(1e6,), t_end=1e6)
    t_acc = prepare(base).exact.solution.t_acc / const("year")
    mu, sigma = math.log10(2 * t_acc / base.wind_omega), math.hypot(0.2, 0.2)
    ages = tuple(10 ** (mu + k * sigma) for k in (-1.5, -0.5, 0.0, 0.5, 1.5))
    n = 400
    population = Population(dataclasses.replace(base, ages=ages, t_end=ages[-1]),
                            {"rc": LogNormal(30.0, 0.2), "alpha_dw": LogNormal(1e-3, 0.2)}, sample=n, seed=1)
    table = PopulationTable(tmp_path / "wind")
    summary = run_population(population, table, client)
    assert summary.computed == n and summary.failed == 0
    for row in disk_fractions(table.read()).itertuples():
        expected = 0.5 * erfc((math.log10(row.age_yr) - mu) / (math.sqrt(2) * sigma))
        assert abs(row.fraction - expected) < 3 * math.sqrt(expected * (1 - expected) / n), row
    # The run of a Population records its definition in every part.
    assert {p["population_id"] for p in table.provenance()} == {population_id(population.definition())}
