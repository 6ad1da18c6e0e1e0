#!/usr/bin/env python3
"""Disk-steps per second per worker: disks stepped together against one at a time and a Numba whole step.

    python benchmarks/batched_step.py [--sizes 200,1000,10000] [--disks 10,100,1000] [--steps 200]
                                      [--repeats 5] [--max-cells 1000000] [--workers 1,2,4,8]
                                      [--scaling-seconds 2]

Two cases of the main job's implicit step (analytic edges, 200 equal
steps unless --steps says otherwise, one snapshot, dispersal off): "fixed
operator" (constant luminosity: each disk's operator factorised once) and
"rebuilt every step" (a fading star, L(t) = L0 (1 + t / 1 Myr)^-2/3: the
structure chain, jac_abc and the operator rebuilt and solved with dgtsv
every step). The disks of a size differ in alpha (1e-3 to 1e-2,
log-spaced) and in disk mass, so each has an operator of its own. Per grid
size, three ways to run them:

- one at a time: `evolution.run` of each prepared disk, as a population
  worker ran its disks before the joint step (the rate does not depend on
  how many disks there are; 10 disks are timed);
- together: `batched.run_batch` of K prepared disks (one joint system);
- numba: one compiled call per step of one disk, if numba is installed
  (the `bench` extra; otherwise skipped with a message). For the fixed
  operator it is `driver_step.NumbaKeptDriver`: the package's own kept
  factorisation of the disk's operator substituted as dpttrs does, with
  the exact edge values and the two edge fluxes; its state must equal the
  package's bit for bit after 400 steps (the section gives the difference
  otherwise, and the run fails beyond 1e-12). With the operator rebuilt
  every step it is `driver_step.NumbaDriver`'s rebuilding step (the chain,
  the Jacobian, a Thomas solve, the edge fluxes). It times the step alone,
  without a run's budget and result, so it flatters numba a little.

Preparing the disks is not timed; a run's Result is. The samples of a
size are taken in turn (one interleaved run), their medians kept. Peak
memory: the resident set of a fresh process that prepares and runs each
batch (VmHWM).

Scaling: as many processes as workers (spawned, one BLAS and OpenMP thread
each) each prepare batches of K = 100 disks of the smallest size, wait at
a barrier until all have, and then run them, enough batches for at least
--scaling-seconds each; disk-steps per second over the wall time from the
first start to the last end. Beside it the same harness runs a pure-Python
loop of the same duration, which shows how far the machine itself scales
(a shared virtual machine's cores), so that what is left of a shortfall is
the code's. The "Batched step" section of benchmarks/results.md is
rewritten; the rest of the file is kept.
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import math
import multiprocessing
import os
import statistics
import subprocess
import sys
import time
import timeit
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import scipy

from harness import RESULTS, calls_per_sample, command, interleaved_samples, load, machine_lines, publish

from disk_evolution import batched
from disk_evolution.batched import run_batch
from disk_evolution.evolution import prepare, run
from disk_evolution.parameters import Parameters

try:
    import numba
except ImportError:
    numba = None

CASES = {"fixed operator": {}, "rebuilt every step": {"luminosity_time": 1e6}}
STEPS = 200         # steps of a run, unless --steps says otherwise
ALONE = 10          # disks timed one at a time
SCALING_DISKS = 100             # disks of a batch in the scaling run
SCALING_SECONDS = 2.0           # the least time each process of the scaling run works
# One thread per process in the scaling run: the processes are the parallelism.
ONE_THREAD = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def disks(case: str, nr: int, k: int, steps: int = STEPS) -> List[Parameters]:
    """k disks of one grid and step, each with its own alpha and mass."""
    base = Parameters(nr=nr, steps=steps, snapshots=1, t_end=1e6, dispersal_rate=0.0, dispersal_mass=0.0,
                      **CASES[case])
    alphas = np.geomspace(1e-3, 1e-2, k)
    return [dataclasses.replace(base, alpha=float(a), mdisk=0.01 * (1 + j % 7)) for j, a in enumerate(alphas)]


class Prepared:
    """Fresh setups for each sample, made outside the timed call."""

    def __init__(self, parameters: List[Parameters]) -> None:
        self.parameters, self.setups = parameters, []

    def prepare(self) -> None:
        self.setups = [prepare(p) for p in self.parameters]

    def alone(self) -> None:
        for setup in self.setups:
            run(setup)

    def together(self) -> None:
        run_batch(self.setups)


def timers_for(case: str, nr: int, counts: List[int], max_cells: int,
               steps: int) -> Tuple[Dict[str, timeit.Timer], Dict[str, int], Optional[float]]:
    """The timers of one size, their disk-steps per call, and for the fixed operator the
    kept Numba step's largest relative difference from the package (0.0: equal bit for bit;
    None where it is not run)."""
    timers, work = {}, {}
    one = Prepared(disks(case, nr, ALONE, steps))
    timers["one at a time"], work["one at a time"] = timeit.Timer(one.alone, one.prepare), ALONE * steps
    for k in counts:
        if k * nr > max_cells:
            continue
        batch = Prepared(disks(case, nr, k, steps))
        timers[f"K = {k}"], work[f"K = {k}"] = timeit.Timer(batch.together, batch.prepare), k * steps
    kept = None
    if numba is not None:
        from driver_step import NumbaDriver, NumbaKeptDriver, kept_equals_package

        def one_disk():
            return prepare(disks(case, nr, 1, steps)[0])

        if case == "fixed operator":
            # The package's own factorisation, kept, substituted in one compiled call.
            driver = NumbaKeptDriver(one_disk())
            kept = kept_equals_package(one_disk)
        else:
            driver = NumbaDriver(one_disk())
        driver.step()       # compiled on the first call
        timers["numba"], work["numba"] = timeit.Timer(driver.step), 1
    return timers, work, kept


def peak_memory(case: str, nr: int, k: int, steps: int) -> float:
    """MiB resident at most in a fresh process that prepares and runs k disks together."""
    # VmHWM, the high-water mark of the process's own memory: ru_maxrss would also count
    # the parent's, which a child started by vfork inherits across exec on Linux.
    code = ("import sys; sys.path.insert(0, 'benchmarks'); from batched_step import disks; "
            "from disk_evolution.batched import evolve_batch; "
            f"evolve_batch(disks({case!r}, {nr}, {k}, {steps})); "
            "print(next(line.split()[1] for line in open('/proc/self/status') if line.startswith('VmHWM')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return int(out.stdout.split()[-1]) / 1024


# ------------------------------------------------------------------ scaling

# The barriers at which the processes of a scaling run start together, by their number;
# a pool's processes receive them when they start (`keep_barriers`).
_BARRIERS: Dict[int, Any] = {}
BARRIER_TIMEOUT = 600.0


def keep_barriers(barriers: Dict[int, Any]) -> None:
    """Initializer of the scaling pool's processes."""
    _BARRIERS.update(barriers)


def python_loop(turns: int) -> int:
    """A pure-Python integer loop: work for the interpreter and the core alone (no NumPy,
    no memory beyond a few objects), how the machine itself scales."""
    x = 0
    for i in range(turns):
        x = (x + i * i) % 1000003
    return x


def scaling_span(task) -> Tuple[float, float]:
    """(start, end) of one process's share of a scaling run: it prepares its work, waits
    until every process of the run has, and then works.

    task: (what, processes, amount, (case, nr, k, steps, max_cells)); what "disks": amount
    batches of k disks, each run together; what "loop": `python_loop(amount)`."""
    what, processes, amount, (case, nr, k, steps, max_cells) = task
    if what == "disks":
        batched.JOINT_MIN, batched.JOINT_MAX_CELLS = 2, max_cells
        batches = [[prepare(p) for p in disks(case, nr, k, steps)] for _ in range(amount)]

        def work() -> None:
            for setups in batches:
                run_batch(setups)
    else:
        def work() -> None:
            python_loop(amount)
    _BARRIERS[processes].wait(BARRIER_TIMEOUT)
    start = time.time()
    work()
    return start, time.time()


@contextlib.contextmanager
def one_thread_children():
    """The environment of processes started inside: one BLAS and OpenMP thread each (read
    when a spawned child imports NumPy)."""
    saved = {name: os.environ.get(name) for name in ONE_THREAD}
    os.environ.update({name: "1" for name in ONE_THREAD})
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@dataclasses.dataclass
class Scaling:
    """What the scaling run measured, by number of processes."""

    nr: int
    k: int
    steps: int
    batches: int            # batches each process runs
    seconds: float          # one process's time for them
    disk_rate: Dict[int, float]      # disk-steps per second of all processes together
    loop_rate: Dict[int, float]      # turns of the Python loop per second of all together
    spread: Dict[int, float]         # the largest spread of the processes' start times, s
    load_before: float
    load_after: float


def scaling(case: str, nr: int, k: int, steps: int, max_cells: int, workers: List[int],
            repeats: int, seconds: float) -> Scaling:
    """Disk-steps per second of `w` processes each running batches of k disks together for
    at least `seconds`, started together, and beside them the Python loop for as long;
    the medians of `repeats` runs taken in turn."""
    load_before = load()
    counts = sorted(set(workers))
    ctx = multiprocessing.get_context("spawn")
    with one_thread_children():
        barriers = {w: ctx.Barrier(w) for w in counts}
        with ctx.Pool(max(counts), initializer=keep_barriers, initargs=(barriers,)) as pool:

            def spans(what: str, processes: int, amount: int, disks_per_batch: int = k):
                task = (what, processes, amount, (case, nr, disks_per_batch, steps, max_cells))
                return pool.map(scaling_span, [task] * processes, chunksize=1)

            spans("disks", max(counts), 1, 2)           # every process imports and runs once
            # One process's time for its batches sets how many each runs, so that it works at
            # least `seconds`: the first batches of a process run slower than the later ones,
            # so the count grows until the time is reached.
            batches, alone = 1, 0.0
            while alone < seconds:
                if alone > 0.0:
                    batches = math.ceil(batches * 1.1 * seconds / alone)
                (start, end), = spans("disks", 1, batches)
                alone = end - start
            # As long for the loop, from its rate over a million turns.
            (loop_start, loop_end), = spans("loop", 1, 10 ** 6)
            turns = math.ceil(10 ** 6 * alone / (loop_end - loop_start))
            disk_rates: Dict[int, List[float]] = {w: [] for w in counts}
            loop_rates: Dict[int, List[float]] = {w: [] for w in counts}
            spread = {w: 0.0 for w in counts}
            for _ in range(repeats):
                for w in counts:
                    for what, amount, rates, unit in (("disks", batches, disk_rates, k * steps),
                                                      ("loop", turns, loop_rates, 1)):
                        run_spans = spans(what, w, amount)
                        first, last = min(s for s, _ in run_spans), max(s for s, _ in run_spans)
                        wall = max(e for _, e in run_spans) - first
                        rates[w].append(w * amount * unit / wall)
                        spread[w] = max(spread[w], last - first)
    return Scaling(nr, k, steps, batches, alone, {w: statistics.median(r) for w, r in disk_rates.items()},
                   {w: statistics.median(r) for w, r in loop_rates.items()}, spread, load_before, load())


# --------------------------------------------------------------------- main

def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="200,1000,10000", help="grid sizes (comma-separated)")
    ap.add_argument("--disks", default="10,100,1000", help="disks stepped together, K (comma-separated)")
    ap.add_argument("--steps", type=int, default=STEPS, help="steps of each disk's run")
    ap.add_argument("--repeats", type=int, default=5, help="samples per median")
    ap.add_argument("--max-cells", type=int, default=1_000_000,
                    help="largest K * nr timed (the joint arrays and the K setups are held at once)")
    ap.add_argument("--workers", default="1,2,4,8", help="process counts of the scaling run ('' for none)")
    ap.add_argument("--scaling-seconds", type=float, default=SCALING_SECONDS,
                    help="the least time each process of the scaling run works")
    ap.add_argument("--output", default=RESULTS, help="Markdown file whose batched-step section is written ('' for none)")
    args = ap.parse_args(argv)
    if args.steps < 1:
        ap.error(f"--steps must be at least 1, not {args.steps}")
    # Each K timed is one joint system, also below the size from which run_batch joins disks.
    batched.JOINT_MIN, batched.JOINT_MAX_CELLS = 2, args.max_cells
    sizes = [int(float(x)) for x in args.sizes.split(",") if x]
    counts = [int(float(x)) for x in args.disks.split(",") if x]
    workers = [int(x) for x in args.workers.split(",") if x]
    if any(w < 1 for w in workers):
        ap.error(f"--workers takes process counts of at least 1, not {args.workers!r}")
    if numba is None:
        print("numba is not installed (pip install '.[bench]'): the Numba whole step is skipped")
    load_before = load()
    rates: Dict[Tuple[str, int], Dict[str, float]] = {}
    kept: Dict[str, float] = {}
    for case in CASES:
        for nr in sizes:
            timers, work, difference = timers_for(case, nr, counts, args.max_cells, args.steps)
            if difference is not None:
                kept[f"nr = {nr:,}"] = difference
            numbers = {name: 1 for name in timers}
            if "numba" in timers:
                numbers["numba"] = calls_per_sample({"numba": timers["numba"]}, 0.2)["numba"]
            samples = interleaved_samples(timers, args.repeats, numbers)
            rates[case, nr] = {name: work[name] / statistics.median(s) for name, s in samples.items()}
            print(f"{case:>19s} nr={nr:<6d} " + "  ".join(f"{name}: {rate:,.0f}/s"
                                                        for name, rate in rates[case, nr].items()), flush=True)
    memory = {(case, nr, k): peak_memory(case, nr, k, args.steps) for case in CASES for nr in sizes
              for k in counts if k * nr <= args.max_cells}
    scaled = (scaling("fixed operator", sizes[0], SCALING_DISKS, args.steps, args.max_cells, workers, 3,
                      args.scaling_seconds) if workers else None)
    load_after = load()
    lines = section(rates, memory, scaled, kept, sizes, counts, args, argv, load_before)
    print(f"load average {load_before:.1f} before, {load_after:.1f} after")
    publish("batched_step", lines, args.output)
    # Imported here, not at the top: the scaling run's processes import this module and
    # need neither driver_step nor the numba it loads.
    from driver_step import kept_fails
    return 1 if kept_fails(kept) else 0


def section(rates, memory, scaled: Optional[Scaling], kept, sizes, counts, args, argv,
            load_before) -> List[str]:
    from driver_step import kept_check_line
    lines = ["## Batched step", "",
             f"`{command('batched_step.py', argv)}`: disk-steps per second of one process (a worker), the "
             f"main job's implicit step ({args.steps} steps, one snapshot, analytic edges; each disk its own "
             "alpha and mass). \"one at a time\": `evolution.run` of each disk, as the population's workers "
             "ran them before; \"K = k\": `batched.run_batch` of k disks stepped as one block-diagonal system "
             "(one system of all k: JOINT_MIN and JOINT_MAX_CELLS lifted); \"numba\": one compiled whole "
             "step of one disk (no budget, no result): for the fixed operator it substitutes the package's "
             "own kept factorisation (row scaling and dpttrs's two sweeps), with the operator rebuilt every "
             "step it rebuilds the chain and the operator and solves them with a Thomas sweep. Preparing the "
             "disks is not timed, their Results are. \"fixed operator\": constant luminosity, each disk's "
             "factorisation kept; \"rebuilt every step\": a fading star, chain, jac_abc and dgtsv every step. "
             f"Medians of {args.repeats} samples taken in turn; K * nr above {args.max_cells:,} cells is not "
             "run.", ""]
    lines += machine_lines({"SciPy": scipy.__version__,
                            "numba": numba.__version__ if numba is not None else "not installed"}, load_before)
    names = ["one at a time"] + [f"K = {k}" for k in counts] + (["numba"] if numba is not None else [])
    lines += ["", "| case | nr | " + " | ".join(names) + " | best K / one at a time | best K / numba |",
              "|---|---:|" + "---:|" * (len(names) + 2)]
    for (case, nr), r in rates.items():
        joint = [r[n] for n in names if n.startswith("K =") and n in r]
        best = max(joint) if joint else float("nan")
        cells = [f"{r[n]:,.0f}" if n in r else "-" for n in names]
        lines.append(f"| {case} | {nr:,} | " + " | ".join(cells) + f" | {best / r['one at a time']:.2f} | "
                     + (f"{best / r['numba']:.2f}" if "numba" in r else "-") + " |")
    lines += ["", "Disk-steps per second; the ratios take the best K of the row."]
    if kept:
        lines += ["", kept_check_line(kept)]
    lines += ["", "Peak resident memory of a process that prepares and runs the K disks with `evolve_batch` "
              "(MiB; its own limits: systems of at most JOINT_MAX_CELLS cells):", "",
              "| case | nr | " + " | ".join(f"K = {k}" for k in counts) + " |",
              "|---|---:|" + "---:|" * len(counts)]
    for case in CASES:
        for nr in sizes:
            lines.append(f"| {case} | {nr:,} | " + " | ".join(
                f"{memory[case, nr, k]:.0f}" if (case, nr, k) in memory else "-" for k in counts) + " |")
    if scaled is not None:
        lines += scaling_lines(scaled)
    return lines


def scaling_lines(s: Scaling) -> List[str]:
    """The scaling run's paragraph and table."""
    one = min(s.disk_rate)
    disk_base, loop_base = s.disk_rate[one] / one, s.loop_rate[one] / one
    lines = ["", f"Scaling (fixed operator, nr = {s.nr:,}): each process runs {s.batches} batches of "
                 f"K = {s.k} disks of {s.steps} steps ({s.seconds:.1f} s alone), after it has prepared them "
                 "and every process has (a barrier); one BLAS and OpenMP thread per process; disk-steps per "
                 "second of all processes over the wall time from the first start to the last end, the "
                 "median of 3 runs. \"Python loop\": the same harness on a pure-Python integer loop as long "
                 "as one process's batches (no NumPy, no memory traffic), how far the machine itself "
                 f"scales. Efficiency: rate / (processes x the rate per process with {one}). Load average "
                 f"{s.load_before:.1f} before the scaling run and {s.load_after:.1f} after (its own "
                 "processes count in it).", "",
             "| processes | disk-steps/s | efficiency | Python loop efficiency | start spread (ms) |",
             "|---:|---:|---:|---:|---:|"]
    for w, rate in s.disk_rate.items():
        lines.append(f"| {w} | {rate:,.0f} | {rate / (w * disk_base):.2f} | "
                     f"{s.loop_rate[w] / (w * loop_base):.2f} | {s.spread[w] * 1e3:.1f} |")
    return lines


if __name__ == "__main__":
    sys.exit(main())
