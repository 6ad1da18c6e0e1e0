#!/usr/bin/env python3
"""Disks per second of a population on a LocalCluster of 1, 2, 4 and 8 workers.

    python benchmarks/population_throughput.py [--workers 1,2,4,8] [--disks 480] [--repeats 3]

The population is a seeded random sample of the default population's
ranges (alpha 1e-4..1e-2, disk mass 0.001..0.1 M_sun, r1 10..100 au, four
ages up to 10 Myr, 200 cells, 4000 implicit steps). The worker counts run
it in turn, round after round, so that a change in the machine's other load
reaches every count alike, each run on a LocalCluster of its own
(processes, one thread each) warmed by one disk per worker. Every run
records into a fresh table, so it computes every disk and writes its rows.
The rate is disks over the wall time of `run_population` (scheduling, the
runs, the rows' return and the Parquet parts; the cluster's start is not in
it), the median of the repeats. The scaling efficiency is rate / (workers x
rate with 1 worker). For reference, the same disks run in one process
without Dask, and, in each round right after each Dask run, the same
batches on a pool of as many plain processes (multiprocessing, no Dask):
what the machine itself gives that many processes at that moment. The
"Population throughput" section of benchmarks/results.md is rewritten (the
rest of the file is left as it is).
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import statistics
import sys
import tempfile
import time
from typing import Dict, List

import dask
import distributed

from harness import RESULTS, command, load, machine_lines, write_section

from disk_evolution.population.cli import parser, population_from_args
from disk_evolution.population.rows import batch_rows
from disk_evolution.population.run import batches, cluster_client, default_workers, run_population
from disk_evolution.population.table import PopulationTable


def population(disks: int):
    """A seeded sample of the command line's default population."""
    return population_from_args(parser().parse_args(["--sample", str(disks), "--seed", "1"]))


def serial_rate(disks) -> float:
    batch_rows(disks[:1])       # the first run of a process pays for its imports
    start = time.perf_counter()
    batch_rows(disks)
    return len(disks) / (time.perf_counter() - start)


def rate(disks, client) -> float:
    """Disks per second of one run into a fresh table."""
    with tempfile.TemporaryDirectory() as tmp:
        summary = run_population(disks, PopulationTable(os.path.join(tmp, "t")), client)
    assert summary.computed == len(disks) and summary.lost == 0
    return summary.rate


def process_rate(disks, workers: int) -> float:
    """Disks per second of the same batches on a pool of plain processes: what
    the machine gives that many processes at the moment, without Dask."""
    work = batches(disks, workers)
    with multiprocessing.get_context("spawn").Pool(workers) as pool:
        pool.map(batch_rows, [disks[:1]] * workers, chunksize=1)
        start = time.perf_counter()
        pool.map(batch_rows, work, chunksize=1)
        return len(disks) / (time.perf_counter() - start)


def measured_rates(disks, counts: List[int], repeats: int) -> Dict[str, Dict[int, List[float]]]:
    """The rates of every worker count on Dask and on plain processes, measured
    in turn, round after round; each Dask run on a cluster of its own, warmed
    by one disk per worker."""
    rates: Dict[str, Dict[int, List[float]]] = {"dask": {w: [] for w in counts},
                                                "processes": {w: [] for w in counts}}
    for _ in range(repeats):
        for w in counts:
            with cluster_client(n_workers=w) as client:
                client.gather(client.map(batch_rows, [[d] for d in disks[:w]], pure=False))
                rates["dask"][w].append(rate(disks, client))
            rates["processes"][w].append(process_rate(disks, w))
    return rates


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--workers", default="1,2,4,8", help="worker counts, comma separated")
    ap.add_argument("--disks", type=int, default=480, help="disks per run")
    ap.add_argument("--repeats", type=int, default=3, help="runs per worker count (the median is kept)")
    ap.add_argument("--output", default=RESULTS, help="results file")
    ns = ap.parse_args(argv)
    counts = [int(w) for w in ns.workers.split(",")]
    load_before = load()
    disks = population(ns.disks).disks()

    serial = serial_rate(disks)
    print(f"serial, no Dask: {serial:.1f} disks/s", flush=True)
    rates = measured_rates(disks, counts, ns.repeats)
    median = {kind: {w: statistics.median(r) for w, r in by_count.items()} for kind, by_count in rates.items()}
    for w in counts:
        print(f"{w} workers: {median['dask'][w]:.1f} disks/s (runs: "
              f"{', '.join(f'{r:.1f}' for r in rates['dask'][w])}); plain processes {median['processes'][w]:.1f}",
              flush=True)
    dask_rate, plain = median["dask"], median["processes"]
    base, plain_base = dask_rate[counts[0]] / counts[0], plain[counts[0]] / counts[0]

    cores = default_workers()
    goal_up_to = max(w for w in counts if w <= min(8, cores))
    lines = [
        "## Population throughput", "",
        f"`{command('population_throughput.py', argv)}`",
        "",
        *machine_lines({"dask": dask.__version__, "distributed": distributed.__version__}, load_before),
        f"- {cores} workers by default (the cores this process may use)",
        f"- {ns.disks} disks of the default population per run (a seeded sample; 200 cells, 4000 implicit "
        f"steps, 4 ages), a LocalCluster of processes with one thread each, median of {ns.repeats} runs",
        f"- one process without Dask: {serial:.1f} disks/s", "",
        "Efficiency = disks/s / (workers x disks/s of one worker); the plain processes (a multiprocessing "
        "pool, no Dask) run the same batches and show what the machine gives that many processes.", "",
        "| workers | disks/s | speed-up | efficiency | plain processes, disks/s | their efficiency |",
        "|---:|---:|---:|---:|---:|---:|",
    ]
    for w in counts:
        lines.append(f"| {w} | {dask_rate[w]:.1f} | {dask_rate[w] / dask_rate[counts[0]]:.2f} | "
                     f"{dask_rate[w] / (w * base):.2f} | {plain[w]:.1f} | {plain[w] / (w * plain_base):.2f} |")
    held = all(dask_rate[w] / (w * base) >= 0.8 for w in counts if w <= goal_up_to)
    lines += ["", f"Goal: efficiency at least 0.8 up to {goal_up_to} workers: "
                  f"{'met' if held else 'NOT met'}."]
    write_section("population_throughput", lines, ns.output)
    print(f"goal (>= 0.8 of linear up to {goal_up_to} workers): {'met' if held else 'NOT met'}; "
          f"written to {ns.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
