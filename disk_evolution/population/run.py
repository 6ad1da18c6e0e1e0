"""The population on a Dask cluster: the disks not yet recorded go out in batches, rows come back.

Dask does the scheduling, the retries and the workers: `Client.map` sends
batches of disks, `as_completed` hands back each batch's rows as it
finishes, and the rows go straight into the table. A worker that dies
(killed, out of memory) takes only unfinished batches with it; the
scheduler gives them to another worker, up to `retries` times per batch,
so a batch that keeps killing its workers is reported instead of retried
forever.

The gas_f routines hold the interpreter lock for a whole call, so workers
are processes with one thread each.
"""

from __future__ import annotations

import contextlib
import dataclasses
import hashlib
import logging
import math
import os
import signal
import threading
import time
from typing import AbstractSet, Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Union

# The population extra's packages: typed where installed, absent without the extra.
import dask  # type: ignore[import-not-found, unused-ignore]
from distributed import (  # type: ignore[import-not-found, unused-ignore]
    Client, Future, LocalCluster, WorkerPlugin, as_completed)

from ..batched import JOINT_MIN
from .distributions import Population, PopulationDisk
from .identity import canonical, check_storable
from .provenance import run_provenance
from .rows import PARAMETER_COLUMNS, Row, batch_rows
from .table import PopulationTable

# A batch of disks per task: one disk of the default population takes a few
# tens of milliseconds, about ten times a task's own cost on the scheduler
# and the worker, and the disks of a batch step together as one system
# (`batched.run_batch`), which pays from a few tens of disks on, so disks
# travel in batches of up to this many ...
MAX_BATCH = 256
# ... while every worker still gets this many batches, so that the last
# batches to finish keep every worker busy nearly to the end.
BATCHES_PER_WORKER = 8
# How often the runner looks for finished batches, s: short against a
# batch's run time and against the time rows may wait to be written.
POLL_SECONDS = 0.02
# The parameters a row holds, which the table must be able to store.
STORED_PARAMETERS = tuple(name for name, _ in PARAMETER_COLUMNS)


def default_workers() -> int:
    """The cores this process may run on.

    Returns
    -------
    int
        The worker processes a LocalCluster starts by default.
    """
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


@contextlib.contextmanager
def cluster_client(scheduler: Optional[str] = None, n_workers: Optional[int] = None,
                   retries: int = 3) -> Iterator[Client]:
    """A client of the cluster at `scheduler`, or of a new LocalCluster on this
    machine (worker processes, one thread each, `n_workers` of them, the core
    count by default), closed on exit.

    On a LocalCluster a task whose workers die more than `retries` times is
    given up (Dask's allowed-failures); a cluster of one's own keeps its
    scheduler's setting.

    Parameters
    ----------
    scheduler : str, optional
        Address of a running scheduler (tcp://host:8786).
    n_workers : int, optional
        Worker processes of the LocalCluster; by default the cores.
    retries : int, default 3
        Times a task may lose its worker on the LocalCluster.

    Yields
    ------
    distributed.Client
    """
    if scheduler is not None:
        with Client(scheduler) as client:
            yield client
        return
    with dask.config.set({"distributed.scheduler.allowed-failures": retries}):
        # No dashboard; the scheduler's few HTTP routes (health, metrics) on
        # a free local port, so that clusters side by side do not contend
        # for Dask's usual one.
        cluster = LocalCluster(n_workers=n_workers or default_workers(), threads_per_worker=1,
                               processes=True, dashboard_address=None,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
    client = Client(cluster)
    try:
        # register_plugin since distributed 2023.9, register_worker_plugin before.
        register = getattr(client, "register_plugin", None) or getattr(client, "register_worker_plugin")
        register(IgnoreInterrupts(), name="disk-population-ignore-interrupts")
        yield client
    finally:
        # A worker's heartbeat that meets the closing scheduler is logged as
        # an error; closing a cluster of our own is no error, so its last
        # words are not printed.
        with contextlib.suppress(Exception):
            client.run(quiet_dask_logs)
        with quiet_dask_logs_here():
            client.close()
            cluster.close()


class IgnoreInterrupts(WorkerPlugin):
    """Workers of a LocalCluster ignore SIGINT.

    Ctrl-C on a terminal reaches every process of the group: the runner
    stops the run and closes the cluster, and workers that took the signal
    themselves would only print their tracebacks. Registered with the
    client, the plugin also reaches workers that the nanny restarts.
    """

    def setup(self, worker) -> None:  # type: ignore[no-untyped-def]
        """Ignore SIGINT in the worker's process (from its main thread, where signals are set).

        Parameters
        ----------
        worker : distributed.Worker
            The worker the plugin is set up on.
        """
        if threading.current_thread() is threading.main_thread():
            signal.signal(signal.SIGINT, signal.SIG_IGN)


def quiet_dask_logs() -> None:
    """Only critical messages from Dask's distributed logger, in this process from now on
    (run on the workers before a cluster of our own closes)."""
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


@contextlib.contextmanager
def quiet_dask_logs_here() -> Iterator[None]:
    """Only critical messages from Dask's distributed logger while the block runs, here.

    Yields
    ------
    None
    """
    logger = logging.getLogger("distributed")
    level = logger.level
    logger.setLevel(logging.CRITICAL)
    try:
        yield
    finally:
        logger.setLevel(level)


@dataclasses.dataclass
class RunSummary:
    """What one call of `run_population` did.

    Attributes
    ----------
    disks, recorded, computed, failed, lost : int
        Distinct disks of the population; already in the table when the
        run started; recorded by this run; of those, disks whose row is an
        error; not recorded because their batch failed on the cluster.
    lost_error : str
        The first such failure.
    seconds : float
        Wall time of the run.
    """

    disks: int = 0          # distinct disks of the population
    recorded: int = 0       # already in the table when the run started
    computed: int = 0       # recorded by this run
    failed: int = 0         # of those, disks whose row is an error
    lost: int = 0           # not recorded: their batch failed on the cluster
    lost_error: str = ""    # the first such failure
    seconds: float = 0.0    # wall time of the run

    @property
    def rate(self) -> float:
        """Disks computed per second."""
        return self.computed / self.seconds if self.seconds > 0 else math.nan


def batches(disks: Sequence[PopulationDisk], workers: int,
            batch_size: Optional[int] = None) -> List[List[PopulationDisk]]:
    """Consecutive batches of the disks: `batch_size` each, or by default as
    many as keep every worker busy, each at most MAX_BATCH.

    Parameters
    ----------
    disks : sequence of PopulationDisk
    workers : int
        The cluster's worker threads.
    batch_size : int, optional
        Disks per batch; None: at most MAX_BATCH, and BATCHES_PER_WORKER
        batches or more per worker when there are enough disks, but at
        least JOINT_MIN disks (the fewest that step together) while every
        worker still gets two batches or more.

    Returns
    -------
    list of list of PopulationDisk
    """
    if batch_size is None:
        workers = max(workers, 1)
        batch_size = len(disks) // (BATCHES_PER_WORKER * workers)
        if batch_size < JOINT_MIN and len(disks) // (2 * workers) >= JOINT_MIN:
            # Batches too small to step together cost each disk its own step; fewer
            # batches of JOINT_MIN disks still leave every worker two or more.
            batch_size = JOINT_MIN
        batch_size = max(1, min(MAX_BATCH, batch_size))
    return [list(disks[k:k + batch_size]) for k in range(0, len(disks), batch_size)]


def batch_key(batch: Sequence[PopulationDisk]) -> str:
    """The task key of a batch: the same disks give the same key.

    Parameters
    ----------
    batch : sequence of PopulationDisk

    Returns
    -------
    str
    """
    digest = hashlib.sha256(" ".join(d.disk_id for d in batch).encode()).hexdigest()[:16]
    return f"disk-batch-{len(batch)}-{digest}"


def run_population(disks: Union[Population, Sequence[PopulationDisk]], table: PopulationTable, client: Client, *,
                   retries: int = 3, batch_size: Optional[int] = None, flush_seconds: float = 5.0,
                   progress: Optional[Callable[[int], None]] = None,
                   recorded: Optional[AbstractSet[str]] = None,
                   written: Optional[Callable[[List[Row]], None]] = None,
                   provenance: Optional[Mapping[str, Any]] = None) -> RunSummary:
    """Compute the disks that `table` does not hold yet on the client's cluster and
    record their rows.

    Rows are written to the table as batches complete, in one part at least
    every `flush_seconds` while batches arrive (0: a part per arrival), so
    finished disks are on disk within that time. `progress`, if given, is
    called with the number of disks each arrival adds. On KeyboardInterrupt
    the rows that arrived are written, the remaining batches are cancelled
    and the interrupt goes on. A batch that fails on the cluster (its
    workers died more than the allowed number of times, or the workers
    cannot run it) leaves its disks unrecorded, counted in `lost`, so that
    a rerun computes them.

    Before any work, ValueError names a disk with a value that the table
    cannot store as given (a text, or a bool, for a number; 200.9 for a
    count), and the table's writer lock is taken (ValueError when another
    run holds it) and held to the end.

    Parameters
    ----------
    disks : Population or sequence of PopulationDisk
        The population, or its disks (`Population.disks`); a disk given
        twice runs once.
    table : PopulationTable
        Where the rows go.
    client : distributed.Client
        The cluster (`cluster_client`).
    retries : int, default 3
        Times a batch that raised is rerun (Dask's task retries).
    batch_size : int, optional
        Disks per task; None: as `batches` chooses.
    flush_seconds : float, default 5.0
        The longest that arrived rows wait before they are written, s.
    progress : callable, optional
        Called with the number of disks each arrival adds.
    recorded : set of str, optional
        The ids of the disks the table holds, as the caller read them with
        `table` (`PopulationTable.scan`), so that the table is not read
        again; read here when not given, or when another run has written a
        part since.
    written : callable, optional
        Called with the rows of each part once it is on disk.
    provenance : mapping, optional
        What each part records of the run (`provenance.run_provenance`); by
        default the population's definition (when `disks` is a Population)
        and this Python call.

    Returns
    -------
    RunSummary

    Raises
    ------
    ValueError
        For a disk the table cannot store, or a table another run writes.
    """
    start = time.perf_counter()
    if isinstance(disks, Population):
        if provenance is None:
            provenance = run_provenance(disks)
        disks = disks.disks()
    elif provenance is None:
        provenance = run_provenance()
    unique: Dict[str, PopulationDisk] = {}
    for d in disks:
        if d.disk_id not in unique:
            unique[d.disk_id] = storable(d)
    with table.writing():
        # Read under the lock: no other run adds disks from here on.
        if recorded is None or table.changed():
            recorded = table.recorded_ids()
        return run_disks(list(unique.values()), table, client, start, recorded, retries=retries,
                         batch_size=batch_size, flush_seconds=flush_seconds, progress=progress, written=written,
                         provenance=provenance)


def storable(disk: PopulationDisk) -> PopulationDisk:
    """The disk with canonical parameters; ValueError, naming the disk, for
    a parameter the table cannot hold.

    Parameters
    ----------
    disk : PopulationDisk

    Returns
    -------
    PopulationDisk

    Raises
    ------
    ValueError
        Naming the disk's index and the parameter.
    """
    p = canonical(disk.parameters)
    try:
        check_storable(p, STORED_PARAMETERS)
    except ValueError as exc:
        raise ValueError(f"disk {disk.index} of the population: {exc}") from None
    return disk if p is disk.parameters else dataclasses.replace(disk, parameters=p)


def run_disks(unique: List[PopulationDisk], table: PopulationTable, client: Client, start: float,
              recorded: AbstractSet[str], *, retries: int, batch_size: Optional[int], flush_seconds: float,
              progress: Optional[Callable[[int], None]],
              written: Optional[Callable[[List[Row]], None]], provenance: Mapping[str, Any]) -> RunSummary:
    """`run_population` of distinct disks, the writer lock held.

    Parameters
    ----------
    unique : list of PopulationDisk
        Distinct disks.
    table, client
        As for `run_population`.
    start : float
        `time.perf_counter()` at the start of the run, for the summary's seconds.
    recorded : set of str
        The ids the table holds.
    retries, batch_size, flush_seconds, progress, written, provenance
        As for `run_population`.

    Returns
    -------
    RunSummary
    """
    todo = [d for d in unique if d.disk_id not in recorded]
    summary = RunSummary(disks=len(unique), recorded=len(unique) - len(todo))
    if not todo:
        summary.seconds = time.perf_counter() - start
        return summary

    workers = sum(client.nthreads().values()) or 1
    work = batches(todo, workers, batch_size)
    futures: List[Future] = client.map(batch_rows, work, key=[batch_key(b) for b in work],
                                       retries=retries, pure=False)
    sizes = {f.key: len(b) for f, b in zip(futures, work)}
    pending = {f.key: f for f in futures}
    del futures
    buffered: List[Row] = []
    waiting_since = math.inf        # arrival of the oldest row not yet written

    def flush() -> None:
        nonlocal buffered, waiting_since
        table.append(buffered, provenance)
        if written is not None and buffered:
            written(buffered)
        summary.computed += len({row["disk_id"] for row in buffered})
        summary.failed += sum(1 for row in buffered if row["error"] is not None)
        buffered, waiting_since = [], math.inf

    arrivals = as_completed(list(pending.values()), with_results=True, raise_errors=False)
    try:
        while pending:
            # Polled, so that rows that arrived are written on time even
            # while no other batch finishes.
            group = arrivals.next_batch(block=False)
            if not group:
                time.sleep(POLL_SECONDS)
            done = 0
            for future, result in group:
                pending.pop(future.key, None)
                if future.status != "finished":
                    # A failed batch comes with (type, exception, traceback).
                    exc = result[1] if isinstance(result, tuple) else result
                    summary.lost += sizes[future.key]
                    summary.lost_error = summary.lost_error or f"{type(exc).__name__}: {exc}"
                else:
                    buffered.extend(result)
                    waiting_since = min(waiting_since, time.perf_counter())
                    done += sizes[future.key]
                future.release()
            if buffered and (not pending or time.perf_counter() - waiting_since >= flush_seconds):
                flush()
            if progress is not None and done:
                progress(done)
    finally:
        if pending:
            flush()
            arrivals.clear()
            client.cancel(list(pending.values()))
        summary.seconds = time.perf_counter() - start
    return summary
