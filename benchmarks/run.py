#!/usr/bin/env python3
"""Benchmarks of gas_f against the same formulas written as NumPy expressions.

    python benchmarks/run.py [--sizes 1,100,1e3,1e4,1e5,1e6,1e7] [--repeats 9]

For every routine and grid size it times the gas_f call and its NumPy form
(benchmarks/numpy_forms.py), checks that both give the same values, and
reports the speed-up (NumPy time over gas_f time). At nr = 1 it reports each
routine's per-call cost as a fraction of one np.add(a, b) on one-element
arrays; at the largest size the effective bandwidth (bytes of inputs and
outputs over the call's time) as a fraction of that of np.add(a, b) with a
fresh output, measured in the same run. It then times one implicit disk
step, split into routine calls, sparse solve and Python glue, against the
same step with the NumPy forms. Every figure is the median of repeated
samples. The tables are printed and written, with a description of the
machine, to benchmarks/results.md.

gas_f is imported from the environment, or else from builddir/ beside this
directory.
"""

import argparse
import datetime
import os
import platform
import statistics
import sys
import timeit

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
try:
    import gas_f
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "builddir"))
    import gas_f

import scipy

from disk import ImplicitStep, disk_state, tridiagonal_pattern
from numpy_forms import NumpyForms

# Routines whose every output element depends on a fixed, small set of
# input elements: their large-grid speed is a matter of memory traffic.
ELEMENTWISE = (
    "cs_isothermal", "hp", "rho_midplane", "p_midplane", "n_midplane", "mfp_midplane", "t_pass",
    "viscosity", "v_rad", "s_hyd", "s_tot", "enforce_floor", "timestep", "modified_rhs",
)
# Routines whose memory traffic does not grow with nr.
FIXED_TRAFFIC = ("implicit_boundaries",)
# Routines whose NumPy form is a single array operation: nothing to fuse,
# so on large grids they can win only by the allocation and the loop.
SINGLE_OP = ("hp", "n_midplane", "enforce_floor")
# Routines whose NumPy form takes three or more array operations.
MULTI_OP = (
    "cs_isothermal", "rho_midplane", "p_midplane", "viscosity", "mfp_midplane", "t_pass", "v_rad",
    "eta_midplane", "v_visc", "fi", "s_hyd",
)


# ------------------------------------------------------------------ timing

def make_timer(fn, args):
    """A timeit.Timer calling fn(*args) with every name a local variable."""
    names = [f"a{i}" for i in range(len(args))]
    setup = "; ".join([f"{name} = _args[{i}]" for i, name in enumerate(names)] + ["f = _f"])
    return timeit.Timer(f"f({', '.join(names)})", setup, globals={"_f": fn, "_args": args})


def median_time(timer, repeats, min_time):
    """Median over `repeats` samples of the time of one call."""
    return statistics.median(time_samples(timer, repeats, min_time))


def calls_per_sample(timer, min_time):
    """Number of calls that makes one sample last at least min_time."""
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= min_time:
            return number
        number = max(2 * number, int(number * 1.2 * min_time / max(elapsed, 1e-9)))


def time_samples(timer, repeats, min_time):
    """`repeats` samples of the time of one call, each sample running
    enough calls to last at least min_time seconds."""
    return interleaved_samples([timer], repeats, min_time)[0]


def interleaved_samples(timers, repeats, min_time):
    """Samples of several timers taken in turn, so that a drift of the
    machine's speed during the run affects all of them alike."""
    numbers = [calls_per_sample(timer, min_time) for timer in timers]
    samples = [[] for _ in timers]
    for _ in range(repeats):
        for timer, number, out in zip(timers, numbers, samples):
            out.append(timer.timeit(number) / number)
    return samples


# ---------------------------------------------------------------- routines

def routine_cases(state, forms):
    """(name, gas_f routine, NumPy form, arguments) for every routine."""
    s = state
    nr = len(s["r"])
    indices, indptr, pos_a, pos_b, pos_c = tridiagonal_pattern(nr)
    dat = np.linspace(1.0, 2.0, len(indices))
    dt = 3.0e7
    cases = [
        ("cs_isothermal", (s["mu"], s["t"])),
        ("hp", (s["cs"], s["omegak"])),
        ("rho_midplane", (s["hp"], s["sigma"])),
        ("p_midplane", (s["cs"], s["rho"])),
        ("n_midplane", (s["mu"], s["rho"])),
        ("mfp_midplane", (s["n"],)),
        ("t_pass", (s["l"], s["r"])),
        ("viscosity", (s["alpha"], s["cs"], s["hp"])),
        ("interp1d", (s["ri"], s["r"], s["p"])),
        ("eta_midplane", (s["hp"], s["p"], s["r"], s["ri"])),
        ("v_visc", (s["sigma"], s["nu"], s["r"], s["ri"])),
        ("v_rad", (s["a"], s["b"], s["eta"], s["omegak"], s["r"], s["vv"], s["vtor"])),
        ("fi", (s["sigma"], s["v"], s["r"], s["ri"])),
        ("s_hyd", (s["fi"], s["ri"])),
        ("s_tot", (s["s_ext"], s["s"])),
        ("enforce_floor", (s["sigma"], s["sigmafloor"])),
        ("timestep", (s["s"], s["sigma"], s["sigmafloor"])),
        ("jac_abc", (s["area"], s["nu"], s["r"], s["ri"], s["v"])),
        ("implicit_boundaries", (dt, s["fi"], s["ri"], s["sigma"], s["sigmaold"])),
        ("modified_jacobian", (dt, dat, indices, indptr)),
        ("modified_rhs", (dt, s["sigma"], s["s"])),
    ]
    for name, args in cases:
        routine = gas_f.interpolation.interp1d if name == "interp1d" else getattr(gas_f, name)
        yield name, routine, getattr(forms, name), args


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
    clock = timeit.default_timer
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
        # Both steps in turn, sample by sample.
        samples = {label: {"total": [], "gas": [], "solve": [], "glue": []} for label in steps}
        numbers = {}
        for label, step in steps.items():
            number = 1
            while True:
                start = clock()
                for _ in range(number):
                    step.run({"gas": 0.0, "solve": 0.0})
                if clock() - start >= min_time:
                    break
                number *= 2
            numbers[label] = number
        for _ in range(repeats):
            for label, step in steps.items():
                number, out = numbers[label], samples[label]
                totals = {"gas": 0.0, "solve": 0.0}
                start = clock()
                for _ in range(number):
                    step.run(totals)
                total = (clock() - start) / number
                out["total"].append(total)
                out["gas"].append(totals["gas"] / number)
                out["solve"].append(totals["solve"] / number)
                out["glue"].append(total - (totals["gas"] + totals["solve"]) / number)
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


def goals(results, add, steps, sizes, step_sizes, solvers):
    """Each goal as (text, met, detail)."""
    out = []
    ratio = lambda name, nr: results[name, nr]["numpy"] / results[name, nr]["gas"]  # noqa: E731
    if 100 in sizes:
        names = list(dict.fromkeys(name for name, n in results if n == 100))
        slow = [(n, ratio(n, 100)) for n in names if ratio(n, 100) <= 1.0]
        out.append(("nr = 100: every routine faster than its NumPy form", not slow,
                    "lowest " + ", ".join(f"{n} x{r:.2f}" for n, r in sorted(
                        ((n, ratio(n, 100)) for n in names), key=lambda x: x[1])[:3])))
        multi = [(n, ratio(n, 100)) for n in MULTI_OP if (n, 100) in results]
        short = [(n, r) for n, r in multi if r < 2.0]
        out.append(("nr = 100: routines of three or more NumPy operations at least 2x faster", not short,
                    ", ".join(f"{n} x{r:.2f}{short_of(r, 2.0)}" for n, r in short) if short else
                    "lowest " + ", ".join(f"{n} x{r:.2f}" for n, r in sorted(multi, key=lambda x: x[1])[:3])))
        if ("jac_abc", 100) in results:
            r = ratio("jac_abc", 100)
            out.append(("nr = 100: jac_abc at least 5x faster", r >= 5.0, f"x{r:.2f}" + short_of(r, 5.0)))
    wide = [n for n in sizes if 10**3 <= n <= 10**7]
    if wide:
        ratios = [(name, n, ratio(name, n)) for name in SINGLE_OP for n in wide if (name, n) in results]
        slow = [(name, n, r) for name, n, r in ratios if r < 1.0]
        out.append((f"nr = {wide[0]:,} to {wide[-1]:,}: single-operation kernels ({', '.join(SINGLE_OP)}) "
                    "not slower than NumPy", not slow,
                    ", ".join(f"{name} x{r:.2f} at {n:,}" for name, n, r in slow) if slow else
                    "lowest " + ", ".join(f"{name} x{r:.2f} at {n:,}"
                                          for name, n, r in sorted(ratios, key=lambda x: x[2])[:3])))
    small = min(sizes)
    if small == 1 and ("hp", 1) in results:
        r = results["hp", 1]["gas"] / results["hp", 1]["add"]
        out.append(("nr = 1: hp costs at most 0.8 of np.add(a, b)", r <= 0.8,
                    f"{r:.2f}" + ("" if r <= 0.8 else f" ({r / 0.8 - 1:.0%} over)")))
    large = max(sizes)
    if large >= 10**7:
        fr = [(n, results[n, large]["bytes"] / results[n, large]["gas"] / (3 * 8 * large / results[n, large]["add"]))
              for n in ELEMENTWISE if (n, large) in results]
        low = [(n, f) for n, f in fr if f < 0.8]
        out.append((f"nr = {large:,}: element-wise kernels at least 0.8 of np.add bandwidth", not low,
                    ", ".join(f"{n} {f:.2f}{short_of(f, 0.8)}" for n, f in low) if low else
                    "lowest " + ", ".join(f"{n} {f:.2f}" for n, f in sorted(fr, key=lambda x: x[1])[:3])))
    for solver in solvers if 1000 in step_sizes else ():
        g, n = steps["gas_f", solver, 1000], steps["numpy", solver, 1000]
        r = n["total"] / g["total"]
        out.append((f"nr = 1000 ({solver}): implicit step at least 3x faster than the NumPy step", r >= 3.0,
                    f"x{r:.2f}" + short_of(r, 3.0)))
        out.append((f"nr = 1000 ({solver}): gas_f share of the step below the solve's", g["gas"] < g["solve"],
                    f"routines {g['gas'] * 1e6:.1f} us, solve {g['solve'] * 1e6:.1f} us"
                    + ("" if g["gas"] < g["solve"] else f" ({g['gas'] / g['solve'] - 1:.0%} over)")))
    return out


def short_of(value, target):
    """'' when value reaches target, else how far short it falls."""
    return "" if value >= target else f" ({1 - value / target:.0%} short of {target:g})"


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
    warm.timeit(calls_per_sample(warm, 0.5))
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
    lines += ["", "## Goals", "", "| goal | met | measured |", "|---|---|---|"]
    for text, met, detail in goals(results, add, steps, sizes, step_sizes, args.solvers):
        lines.append(f"| {text} | {'yes' if met else 'NO'} | {detail} |")
    lines += ["", "Agreement with the NumPy forms: " + (
        "every result agrees (bitwise; t_pass within one unit in the last place; the step to 1e-9)."
        if not failures else "DISAGREEMENT in " + ", ".join(f"{n} (nr={s})" for n, s in failures))]
    lines += NOTES
    text = "\n".join(lines) + "\n"
    print(text)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    return 1 if failures else 0


# What bounds the figures that miss a goal; kept with the benchmark so that
# results.md carries it. Evidence gathered on the machine above with perf
# (software events: the VM exposes no hardware counters) and callgrind.
NOTES = [
    "",
    "## What bounds the figures",
    "",
    "- t_pass is bound by the two-lane vector power function of the C library's vector companion "
    "(`_ZGVbN2vv_pow`, glibc 2.36 SSE4 variant), which every element goes through. On this machine "
    "the kernel takes about 17 ns per element at nr = 10^6; NumPy's np.power uses its own AVX-512 "
    "power and needs about 4.6 ns per element. `perf record -e cpu-clock` of t_pass calls at "
    "nr = 10^6 puts about 90% of the calling thread's samples in `_ZGVbN2vv_pow_sse4` and under 2% "
    "in the kernel's own loop. So t_pass wins only while the call overhead dominates (nr of a few "
    "hundred), loses to NumPy from about 1000 cells on, and its bandwidth at 10^7 is a small "
    "fraction of np.add's: the goal is missed by the amount shown above, and it cannot be met with "
    "this power function.",
    "- hp, n_midplane and enforce_floor do one operation per element, as their NumPy forms do, with "
    "the same loop shape (four lanes with AVX2, a fresh output that is not cleared first). They win "
    "by the smaller call overhead while the arrays sit in the core's cache; from about 10^5 cells "
    "on, where both stream from the shared cache or from memory, the two take the same time within "
    "the run-to-run noise (0.93 to 1.10 over runs here). Only non-temporal stores would give a "
    "margin there, and only for outputs larger than the last-level cache; the kernels do not use "
    "them, since they would evict an output that the next routine of a step reads.",
    "- The implicit step with spsolve is bound by SuperLU, which costs 0.6 to 1.7 us per column "
    "on this machine (it varies from run to run), about as much as all routine forms of the NumPy "
    "step together at nr = 1000. The step's speed-up is then capped by Amdahl's law at (NumPy "
    "routines + solve + glue) / (solve + glue), about 2 even for routines of zero cost, so the 3x "
    "goal cannot be met with this solver. With the banded LAPACK solve of the same matrix the solve "
    "is 5 to 10 times cheaper and the step reached x2.6 to x5.6 at nr = 1000 over four runs (the goal is met in some runs, not in others); the gas_f routines then take about as long as "
    "the solve (within a few percent, either side from run to run), and t_pass alone is close to "
    "half of their time (see the line above).",
    "- jac_abc and modified_jacobian are not element-wise; jac_abc does seven divisions and two "
    "square roots per row (two lanes at a time), modified_jacobian makes a second, column-wise "
    "pass over the int32 pattern, so their bandwidth at 10^7 stays below np.add's.",
    "- Figures vary by some 10-30% between runs on this shared virtual machine; every figure is a "
    "median, and the np.add reference is timed beside every routine in the same run.",
]

if __name__ == "__main__":
    sys.exit(main())
