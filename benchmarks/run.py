#!/usr/bin/env python3
"""Benchmarks of gas_f against the same formulas written as NumPy expressions.

    python benchmarks/run.py [--sizes 1,100,1e3,1e4,1e5,1e6,1e7] [--repeats 9]

For every routine and grid size it times the gas_f call and its NumPy form
(tests/numpy_forms.py, the tests' reference), checks that both give the same values, and
reports the speed-up (NumPy time over gas_f time). At nr = 1 it reports each
routine's per-call cost as a fraction of one np.add(a, b) on one-element
arrays; at the largest size the effective bandwidth (bytes of inputs and
outputs over the call's time) as a fraction of that of np.add(a, b) with a
fresh output, measured in the same run. It then times one implicit disk
step, split into routine calls, sparse solve and Python glue, against the
same step with the NumPy forms. Every figure is the median of repeated
samples (timeit: autorange sets the calls per sample, and the samples of the
routine, its form and np.add are taken in turn). The tables are printed and
written, with a description of the machine, to benchmarks/results.md; the
sections of that file that this script does not make (the goals, what bounds
the figures, the driver step) are kept as they are.

gas_f is imported from the environment, or else from builddir/ beside this
directory.
"""

import argparse
import datetime
import math
import os
import platform
import re
import statistics
import sys
import timeit

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "tests")]
try:
    import gas_f
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "builddir"))
    import gas_f

import scipy

from disk import ImplicitStep, disk_state, tridiagonal_pattern
from numpy_forms import NumpyForms
from routines import ROUTINES

# Routines whose memory traffic does not grow with nr.
FIXED_TRAFFIC = ("implicit_boundaries",)


# ------------------------------------------------------------------ timing

def make_timer(fn, args):
    """A timeit.Timer calling fn(*args) with every name a local variable."""
    names = [f"a{i}" for i in range(len(args))]
    setup = "; ".join([f"{name} = _args[{i}]" for i, name in enumerate(names)] + ["f = _f"])
    return timeit.Timer(f"f({', '.join(names)})", setup, globals={"_f": fn, "_args": args})


def calls_per_sample(timer, min_time):
    """Calls that make one sample last at least min_time: the count that
    timeit's autorange finds for its 0.2 s, scaled to min_time."""
    number, elapsed = timer.autorange()
    return max(1, math.ceil(number * min_time / elapsed))


def interleaved_samples(timers, repeats, min_time):
    """Time per call, `repeats` samples of each timer taken in turn, so that
    a drift of the machine's speed during the run affects all of them alike."""
    numbers = [calls_per_sample(timer, min_time) if min_time > 0 else 1 for timer in timers]
    samples = [[] for _ in timers]
    for _ in range(repeats):
        for timer, number, out in zip(timers, numbers, samples):
            out.append(timer.timeit(number) / number)
    return samples


# ---------------------------------------------------------------- routines

# Disk-state entries of the arguments whose names differ from their entry.
STATE_ENTRY = {"xi": "ri", "x": "r", "y": "p", "s_hyd": "s", "rhs": "sigma"}


def routine_cases(state, forms):
    """(name, gas_f routine, NumPy form, arguments) for every routine of the
    module, its arguments taken from the disk state by name."""
    nr = len(state["r"])
    indices, indptr, _, _, _ = tridiagonal_pattern(nr)
    given = dict(state, dt=3.0e7, dat=np.linspace(1.0, 2.0, len(indices)), ind=indices, indptr=indptr)
    for name, row in ROUTINES.items():
        args = tuple(given[STATE_ENTRY.get(field.name, field.name)] for field in row.args)
        yield name, row.func, getattr(forms, name), args


def as_arrays(result):
    return result if isinstance(result, tuple) else (result,)


def agree(name, got, want):
    """True when the gas_f result equals the NumPy form's (bitwise; within
    one unit in the last place for t_pass)."""
    got, want = as_arrays(got), as_arrays(want)
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        g, w = np.asarray(g, dtype=np.float64), np.asarray(w, dtype=np.float64)
        if g.shape != w.shape:
            return False
        if name == "t_pass":
            ulps = np.abs(g.view(np.int64) - w.view(np.int64))
            if not (np.all(ulps <= 1) and np.all(np.sign(g) == np.sign(w))):
                return False
        elif not np.array_equal(g, w, equal_nan=True) or not np.array_equal(np.signbit(g), np.signbit(w)):
            return False
    return True


def traffic_bytes(args, result):
    """Bytes of the array inputs and outputs of one call."""
    arrays = [a for a in args if isinstance(a, np.ndarray)] + [
        r for r in as_arrays(result) if isinstance(r, np.ndarray)]
    return sum(a.nbytes for a in arrays)


def bench_routines(sizes, repeats, large_repeats, min_time, large_from, rng, log):
    """Times every routine and its NumPy form at every size. At the smallest
    and the largest size, np.add(a, b) is timed beside every routine, and
    the median of all its samples is the reference (this evens out drifts
    of the machine's speed during the run)."""
    forms = NumpyForms(gas_f.constants)
    results = {}  # (name, nr) -> dict
    failures = []
    add_samples = {}
    for nr in sizes:
        state = disk_state(nr, rng)
        large = nr >= large_from
        reps, budget = (large_repeats, 0.0) if large else (repeats, min_time)
        add_timer = make_timer(np.add, (np.full(nr, 1.5), np.full(nr, 2.5)))
        for name, routine, form, args in routine_cases(state, forms):
            got, want = routine(*args), form(*args)
            ok = agree(name, got, want)
            if not ok:
                failures.append((name, nr))
            timers = [make_timer(routine, args), make_timer(form, args)]
            if nr in (min(sizes), max(sizes)):
                timers.append(add_timer)
            samples = interleaved_samples(timers, reps, budget)
            t_gas, t_np = statistics.median(samples[0]), statistics.median(samples[1])
            if len(samples) == 3:
                add_samples.setdefault(nr, []).extend(samples[2])
            results[name, nr] = dict(gas=t_gas, numpy=t_np, bytes=traffic_bytes(args, got), agree=ok,
                                     add=statistics.median(samples[2]) if len(samples) == 3 else None)
            log(f"  nr={nr:<9d} {name:<20s} gas_f {t_gas * 1e6:11.2f} us  numpy {t_np * 1e6:11.2f} us"
                f"  x{t_np / t_gas:7.2f}{'' if ok else '  DISAGREE'}")
    add = {nr: statistics.median(samples) for nr, samples in add_samples.items()}
    return results, add, failures


# -------------------------------------------------------------------- step

def bench_steps(sizes, solvers, repeats, min_time, rng, log):
    forms = NumpyForms(gas_f.constants)
    rows = {}
    failures = []
    for nr, solver in [(nr, solver) for nr in sizes for solver in solvers]:
        state = disk_state(nr, rng)
        state["v"] = state["v"] * 1e-3  # keep the step well conditioned
        steps = {"gas_f": ImplicitStep(gas_f, state, 3.0e7, solver),
                 "numpy": ImplicitStep(forms, state, 3.0e7, solver)}
        x_g, ret_g = steps["gas_f"].run({"gas": 0.0, "solve": 0.0})
        x_n, ret_n = steps["numpy"].run({"gas": 0.0, "solve": 0.0})
        # The rates of the first and last cell are rounding noise of the solve
        # (those rows are rows of the identity); compare them on the scale
        # of the boundary fluxes.
        ok = np.allclose(x_g, x_n, rtol=1e-9, atol=0.0) and np.allclose(
            ret_g, ret_n, rtol=1e-9, atol=1e-12 * np.max(np.abs(ret_n)))
        if not ok:
            failures.append((f"implicit step ({solver})", nr))
        # Both steps in turn, sample by sample; each step adds the time of
        # its routine calls and of its solve to `totals`.
        totals = {label: {"gas": 0.0, "solve": 0.0} for label in steps}
        timers = {label: timeit.Timer(lambda step=step, t=totals[label]: step.run(t)) for label, step in steps.items()}
        numbers = {label: calls_per_sample(timer, min_time) for label, timer in timers.items()}
        samples = {label: {"total": [], "gas": [], "solve": [], "glue": []} for label in steps}
        for _ in range(repeats):
            for label, timer in timers.items():
                number, out, parts = numbers[label], samples[label], totals[label]
                parts.update(gas=0.0, solve=0.0)
                total = timer.timeit(number) / number
                out["total"].append(total)
                out["gas"].append(parts["gas"] / number)
                out["solve"].append(parts["solve"] / number)
                out["glue"].append(total - (parts["gas"] + parts["solve"]) / number)
        for label in steps:
            rows[label, solver, nr] = {k: statistics.median(v) for k, v in samples[label].items()}
            r = rows[label, solver, nr]
            log(f"  step nr={nr:<6d} {solver:<8s} {label:<6s} total {r['total'] * 1e6:9.1f} us  routines {r['gas'] * 1e6:9.1f}"
                f"  solve {r['solve'] * 1e6:9.1f}  glue {r['glue'] * 1e6:9.1f}")
    return rows, failures


# ----------------------------------------------------------------- reports

def machine_description():
    model = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = f", {kib / 2**20:.0f} GiB memory"
    except (OSError, ValueError, IndexError):
        pass
    return [
        f"- CPU: {model}, {os.cpu_count()} logical cores{memory}",
        f"- System: {platform.platform()}",
        f"- Python {platform.python_version()}, NumPy {np.__version__}, SciPy {scipy.__version__}, "
        f"gas_f {gas_f.__version__}",
        f"- Date: {datetime.datetime.now().isoformat(timespec='seconds')}",
    ]


def fmt_ratio(x):
    return f"{x:.2f}" if x < 10 else f"{x:.1f}" if x < 100 else f"{x:.0f}"


def fmt_time(t):
    return f"{t * 1e6:.3g}" if t < 1e-2 else f"{t * 1e6:.4g}"


def routine_tables(results, add, sizes):
    names = list(dict.fromkeys(name for name, _ in results))
    small, large = min(sizes), max(sizes)
    lines = ["## Routines: speed-up over the NumPy form", "",
             "Speed-up = time of the NumPy expressions / time of the gas_f call (higher is better; "
             "above 1 gas_f is faster).", "",
             "| routine | " + " | ".join(f"nr = {n:,}" for n in sizes) + " |",
             "|---|" + "---:|" * len(sizes)]
    for name in names:
        cells = [fmt_ratio(results[name, n]["numpy"] / results[name, n]["gas"]) if (name, n) in results else "-"
                 for n in sizes]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines += ["", "## Routines: time per gas_f call (microseconds)", "",
              "| routine | " + " | ".join(f"nr = {n:,}" for n in sizes) + " |",
              "|---|" + "---:|" * len(sizes)]
    for name in names:
        cells = [fmt_time(results[name, n]["gas"]) if (name, n) in results else "-" for n in sizes]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")

    t_add_small = add[small]
    bw_add = 3 * 8 * large / add[large]
    lines += ["", f"## Per-call cost at nr = {small} and bandwidth at nr = {large:,}", "",
              f"Each ratio is taken against the np.add(a, b) samples timed in turn with that routine's. "
              f"Over the whole run np.add(a, b) takes {t_add_small * 1e9:.0f} ns on {small}-element arrays; "
              f"on {large:,} doubles with a fresh output it takes {add[large] * 1e3:.2f} ms, "
              f"{bw_add / 1e9:.2f} GB/s counting its two inputs and its output.", "",
              f"| routine | call at nr = {small} / np.add | bytes moved at nr = {large:,} | GB/s | "
              "fraction of np.add bandwidth |",
              "|---|---:|---:|---:|---:|"]
    for name in names:
        over = results[name, small]["gas"] / results[name, small]["add"] if (name, small) in results else float("nan")
        if name in FIXED_TRAFFIC:
            big = "- | - | - (reads a fixed number of elements)"
        elif (name, large) in results:
            r = results[name, large]
            bw = r["bytes"] / r["gas"]
            big = f"{r['bytes'] / 1e6:.0f} MB | {bw / 1e9:.2f} | {bw / (3 * 8 * large / r['add']):.2f}"
        else:
            big = "- | - | -"
        lines.append(f"| {name} | {over:.2f} | {big} |")
    return lines


def step_table(rows, sizes, solvers):
    lines = ["## One implicit disk step", "",
             "Structure chain (t_pass, cs_isothermal, hp, rho_midplane, p_midplane, viscosity, "
             "eta_midplane, v_visc, v_rad), jac_abc, assembly into the fixed compressed sparse column "
             "pattern, modified_jacobian, modified_rhs, sparse solve, "
             "fi of the new surface density and implicit_boundaries. The same driver code runs with "
             "the gas_f routines and with their NumPy forms. Times in microseconds per step; "
             "\"routines\" is the time spent in the routine calls (gas_f or NumPy form), "
             "\"glue\" the rest of the step's Python code (assembly, bookkeeping, timer calls). "
             "Solvers: \"spsolve\" is scipy.sparse.linalg.spsolve (SuperLU) on the compressed sparse "
             "matrix; \"banded\" reads the three diagonals out of the compressed sparse data and calls "
             "scipy.linalg.solve_banded (LAPACK gbsv), the diagonal copies counted as solve time.", "",
             "| solver | nr | gas_f step | routines | solve | glue | NumPy step | routines | solve | glue | speed-up |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for solver, nr in [(solver, nr) for solver in solvers for nr in sizes]:
        g, n = rows["gas_f", solver, nr], rows["numpy", solver, nr]
        cells = [f"{x * 1e6:.1f}" for x in (g["total"], g["gas"], g["solve"], g["glue"],
                                            n["total"], n["gas"], n["solve"], n["glue"])]
        lines.append(f"| {solver} | {nr:,} | " + " | ".join(cells) + f" | {n['total'] / g['total']:.2f} |")
    return lines


# Titles of the sections this script writes (the sizes follow in some).
OWN_SECTIONS = ("## Routines:", "## Per-call cost", "## One implicit disk step")


def kept_sections(path):
    """The "## " sections of the existing file at `path` that this script
    does not write (written by hand or by another script)."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return []
    sections = re.split(r"^(?=## )", text, flags=re.M)[1:]
    kept = [section.rstrip("\n") for section in sections if not section.startswith(OWN_SECTIONS)]
    return [line for section in kept for line in [""] + section.split("\n")]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ints = lambda text: [int(float(x)) for x in text.split(",") if x]  # noqa: E731
    parser.add_argument("--sizes", type=ints, default=[1, 100, 10**3, 10**4, 10**5, 10**6, 10**7],
                        help="grid sizes of the routine benchmarks (comma-separated)")
    parser.add_argument("--step-sizes", type=ints, default=[100, 1000, 10**4],
                        help="grid sizes of the implicit step benchmark")
    parser.add_argument("--solvers", type=lambda t: [x for x in t.split(",") if x],
                        default=["spsolve", "banded"], help="solvers of the implicit step: spsolve, banded")
    parser.add_argument("--repeats", type=int, default=9, help="samples per median (small grids)")
    parser.add_argument("--large-repeats", type=int, default=9,
                        help="samples per median from --large-from cells on (one call each)")
    parser.add_argument("--large-from", type=int, default=10**7,
                        help="grid size from which every sample is a single call")
    parser.add_argument("--min-time", type=float, default=0.02,
                        help="least duration of one sample on small grids, in seconds")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--output", default=os.path.join(HERE, "results.md"),
                        help="Markdown file to write ('' to write none)")
    parser.add_argument("--quiet", action="store_true", help="print only the tables")
    args = parser.parse_args(argv)
    sizes, step_sizes = sorted(set(args.sizes)), sorted(set(args.step_sizes))
    log = (lambda *_: None) if args.quiet else (lambda text: print(text, flush=True))
    rng = np.random.default_rng(args.seed)

    # Warm-up: let the interpreter, allocator and clock settle before timing.
    warm = make_timer(gas_f.hp, (np.ones(100), np.ones(100)))
    warm.autorange()
    log("routines ...")
    results, add, failures = bench_routines(sizes, args.repeats, args.large_repeats, args.min_time,
                                       args.large_from, rng, log)
    steps, step_failures = ({}, []) if not step_sizes else bench_steps(
        step_sizes, args.solvers, args.repeats, args.min_time, rng, log)
    failures += step_failures

    lines = ["# gas_f benchmarks", "", "Machine:", ""] + machine_description()
    lines += ["", f"Command: `python benchmarks/run.py {' '.join(argv if argv is not None else sys.argv[1:])}`"
              .rstrip() + "", "",
              f"Every time is the median of {args.repeats} samples ({args.large_repeats} single calls "
              f"from nr = {args.large_from:,} on); each small-grid sample runs the call repeatedly "
              f"for at least {args.min_time * 1e3:.0f} ms.", ""]
    lines += routine_tables(results, add, sizes)
    if steps:
        lines += [""] + step_table(steps, step_sizes, args.solvers)
    lines += ["", "Agreement with the NumPy forms: " + (
        "every result agrees (bitwise; t_pass within one unit in the last place; the step to 1e-9)."
        if not failures else "DISAGREEMENT in " + ", ".join(f"{n} (nr={s})" for n, s in failures))]
    if args.output:
        lines += kept_sections(args.output)
    text = "\n".join(lines) + "\n"
    print(text)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
