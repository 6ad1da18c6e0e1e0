#!/usr/bin/env python3
"""Benchmarks of gas_f against the same formulas written as NumPy expressions.

    python benchmarks/run.py [--sizes 1,100,1e3,1e4,1e5,1e6,1e7] [--repeats 9]

For every routine and grid size it times the gas_f call and its NumPy form
(dev/reference/numpy_forms.py, the tests' reference), checks that both give the
same values, and reports the speed-up (NumPy time over gas_f time). At
nr = 1 it reports each routine's per-call cost as a fraction of one
np.add(a, b) on one-element arrays; at the largest size the effective
bandwidth (bytes of inputs and outputs over the call's time) as a fraction
of that of np.add(a, b) with a fresh output, measured in the same run. It
then times one implicit disk step with a banded LAPACK solve, split into
routine calls, solve and Python glue, against the same step with the NumPy
forms. Every figure is the median of repeated samples (timeit: autorange
sets the calls per sample, and the samples of the routine, its form and
np.add are taken in turn). The tables are printed and written, with a
description of the machine, into the "routines" section of
benchmarks/results.md; the rest of that file (the goals, what bounds the
figures, the other scripts' sections) is kept as it is.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import timeit

import numpy as np
import scipy

from harness import (RESULTS, call_timer, calls_per_sample, command, gas_f, interleaved_samples, load, machine_lines,
                     publish)

from disk import RoutineChainStep, disk_state, tridiagonal_pattern
from reference.agreement import form_agrees
from reference.numpy_forms import NumpyForms
from reference.routines import ROUTINES

# Routines whose memory traffic does not grow with nr.
FIXED_TRAFFIC = ("implicit_boundaries",)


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
        add_timer = call_timer(np.add, (np.full(nr, 1.5), np.full(nr, 2.5)))
        for name, routine, form, args in routine_cases(state, forms):
            got, want = routine(*args), form(*args)
            ok = form_agrees(name, got, want)
            if not ok:
                failures.append((name, nr))
            timers = {"gas": call_timer(routine, args), "numpy": call_timer(form, args)}
            if nr in (min(sizes), max(sizes)):
                timers["add"] = add_timer
            samples = interleaved_samples(timers, reps, calls_per_sample(timers, budget))
            t_gas, t_np = statistics.median(samples["gas"]), statistics.median(samples["numpy"])
            if "add" in samples:
                add_samples.setdefault(nr, []).extend(samples["add"])
            results[name, nr] = dict(gas=t_gas, numpy=t_np, bytes=traffic_bytes(args, got), agree=ok,
                                     add=statistics.median(samples["add"]) if "add" in samples else None)
            log(f"  nr={nr:<9d} {name:<20s} gas_f {t_gas * 1e6:11.2f} us  numpy {t_np * 1e6:11.2f} us"
                f"  x{t_np / t_gas:7.2f}{'' if ok else '  DISAGREE'}")
    add = {nr: statistics.median(samples) for nr, samples in add_samples.items()}
    return results, add, failures


# -------------------------------------------------------------------- step

def bench_steps(sizes, repeats, min_time, rng, log):
    forms = NumpyForms(gas_f.constants)
    rows = {}
    failures = []
    for nr in sizes:
        state = disk_state(nr, rng)
        state["v"] = state["v"] * 1e-3  # keep the step well conditioned
        steps = {"gas_f": RoutineChainStep(gas_f, state, 3.0e7), "numpy": RoutineChainStep(forms, state, 3.0e7)}
        x_g, ret_g = steps["gas_f"].run({"gas": 0.0, "solve": 0.0})
        x_n, ret_n = steps["numpy"].run({"gas": 0.0, "solve": 0.0})
        # The rates of the first and last cell are rounding noise of the solve
        # (those rows are rows of the identity); compare them on the scale
        # of the boundary fluxes.
        ok = np.allclose(x_g, x_n, rtol=1e-9, atol=0.0) and np.allclose(
            ret_g, ret_n, rtol=1e-9, atol=1e-12 * np.max(np.abs(ret_n)))
        if not ok:
            failures.append(("implicit step", nr))
        # Both steps in turn, sample by sample; each step adds the time of
        # its routine calls and of its solve to its totals, which are read
        # and cleared after every sample.
        totals = {label: {"gas": 0.0, "solve": 0.0} for label in steps}
        timers = {label: timeit.Timer(lambda step=step, t=totals[label]: step.run(t)) for label, step in steps.items()}
        parts = {label: {"gas": [], "solve": []} for label in steps}

        def read_parts(label, calls):
            for part in ("gas", "solve"):
                parts[label][part].append(totals[label][part] / calls)
                totals[label][part] = 0.0

        numbers = calls_per_sample(timers, min_time)
        for label in steps:  # what the calibration counted is no sample
            totals[label].update(gas=0.0, solve=0.0)
        samples = interleaved_samples(timers, repeats, numbers, on_sample=read_parts)
        for label in steps:
            total, gas, solve = samples[label], parts[label]["gas"], parts[label]["solve"]
            glue = [t - (g + s) for t, g, s in zip(total, gas, solve)]
            rows[label, nr] = {"total": statistics.median(total), "gas": statistics.median(gas),
                               "solve": statistics.median(solve), "glue": statistics.median(glue)}
            r = rows[label, nr]
            log(f"  step nr={nr:<6d} {label:<6s} total {r['total'] * 1e6:9.1f} us  routines {r['gas'] * 1e6:9.1f}"
                f"  solve {r['solve'] * 1e6:9.1f}  glue {r['glue'] * 1e6:9.1f}")
    return rows, failures


# ----------------------------------------------------------------- reports

def fmt_ratio(x):
    return f"{x:.2f}" if x < 10 else f"{x:.1f}" if x < 100 else f"{x:.0f}"


def fmt_time(t):
    return f"{t * 1e6:.3g}" if t < 1e-2 else f"{t * 1e6:.4g}"


def routine_tables(results, add, sizes):
    names = list(dict.fromkeys(name for name, _ in results))
    small, large = min(sizes), max(sizes)
    lines = ["### Speed-up over the NumPy form", "",
             "Speed-up = time of the NumPy expressions / time of the gas_f call (higher is better; "
             "above 1 gas_f is faster).", "",
             "| routine | " + " | ".join(f"nr = {n:,}" for n in sizes) + " |",
             "|---|" + "---:|" * len(sizes)]
    for name in names:
        cells = [fmt_ratio(results[name, n]["numpy"] / results[name, n]["gas"]) if (name, n) in results else "-"
                 for n in sizes]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines += ["", "### Time per gas_f call (microseconds)", "",
              "| routine | " + " | ".join(f"nr = {n:,}" for n in sizes) + " |",
              "|---|" + "---:|" * len(sizes)]
    for name in names:
        cells = [fmt_time(results[name, n]["gas"]) if (name, n) in results else "-" for n in sizes]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")

    t_add_small = add[small]
    bw_add = 3 * 8 * large / add[large]
    lines += ["", f"### Per-call cost at nr = {small} and bandwidth at nr = {large:,}", "",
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


def step_table(rows, sizes):
    lines = ["### One implicit disk step", "",
             "Structure chain (t_pass, cs_isothermal, hp, rho_midplane, p_midplane, viscosity, "
             "eta_midplane, v_visc, v_rad), jac_abc, assembly into the fixed compressed sparse column "
             "pattern, modified_jacobian, modified_rhs, a banded solve, "
             "fi of the new surface density and implicit_boundaries. The same driver code runs with "
             "the gas_f routines and with their NumPy forms. Times in microseconds per step; "
             "\"routines\" is the time spent in the routine calls (gas_f or NumPy form), "
             "\"glue\" the rest of the step's Python code (assembly, bookkeeping, timer calls). "
             "The solve reads the three diagonals out of the compressed sparse data and calls "
             "scipy.linalg.solve_banded (LAPACK gbsv), the diagonal copies counted as solve time.", "",
             "| nr | gas_f step | routines | solve | glue | NumPy step | routines | solve | glue | speed-up |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for nr in sizes:
        g, n = rows["gas_f", nr], rows["numpy", nr]
        cells = [f"{x * 1e6:.1f}" for x in (g["total"], g["gas"], g["solve"], g["glue"],
                                            n["total"], n["gas"], n["solve"], n["glue"])]
        lines.append(f"| {nr:,} | " + " | ".join(cells) + f" | {n['total'] / g['total']:.2f} |")
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ints = lambda text: [int(float(x)) for x in text.split(",") if x]  # noqa: E731
    parser.add_argument("--sizes", type=ints, default=[1, 100, 10**3, 10**4, 10**5, 10**6, 10**7],
                        help="grid sizes of the routine benchmarks (comma-separated)")
    parser.add_argument("--step-sizes", type=ints, default=[100, 1000, 10**4],
                        help="grid sizes of the implicit step benchmark")
    parser.add_argument("--repeats", type=int, default=9, help="samples per median (small grids)")
    parser.add_argument("--large-repeats", type=int, default=9,
                        help="samples per median from --large-from cells on (one call each)")
    parser.add_argument("--large-from", type=int, default=10**7,
                        help="grid size from which every sample is a single call")
    parser.add_argument("--min-time", type=float, default=0.02,
                        help="least duration of one sample on small grids, in seconds")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--output", default=RESULTS,
                        help="Markdown file whose routines section is written ('' to write none)")
    parser.add_argument("--quiet", action="store_true", help="print only the tables")
    args = parser.parse_args(argv)
    sizes, step_sizes = sorted(set(args.sizes)), sorted(set(args.step_sizes))
    log = (lambda *_: None) if args.quiet else (lambda text: print(text, flush=True))
    rng = np.random.default_rng(args.seed)
    load_before = load()

    # Warm-up: let the interpreter, allocator and clock settle before timing.
    call_timer(gas_f.hp, (np.ones(100), np.ones(100))).autorange()
    log("routines ...")
    results, add, failures = bench_routines(sizes, args.repeats, args.large_repeats, args.min_time,
                                            args.large_from, rng, log)
    steps, step_failures = ({}, []) if not step_sizes else bench_steps(
        step_sizes, args.repeats, args.min_time, rng, log)
    failures += step_failures

    lines = ["## Routines against their NumPy forms", "", f"`{command('run.py', argv)}`", ""]
    lines += machine_lines({"SciPy": scipy.__version__}, load_before)
    lines += ["", f"Every time is the median of {args.repeats} samples ({args.large_repeats} single calls "
              f"from nr = {args.large_from:,} on); each small-grid sample runs the call repeatedly "
              f"for at least {args.min_time * 1e3:.0f} ms.", ""]
    lines += routine_tables(results, add, sizes)
    if steps:
        lines += [""] + step_table(steps, step_sizes)
    lines += ["", "Agreement with the NumPy forms: " + (
        "every result agrees (bitwise; t_pass within one unit in the last place; the step to 1e-9)."
        if not failures else "DISAGREEMENT in " + ", ".join(f"{n} (nr={s})" for n, s in failures))]
    publish("routines", lines, args.output)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
