"""The routine table that the tests and benchmarks iterate over is the
module's, and the NumPy forms (reference and benchmark baseline) give the
kernels' doubles on every input, NaN, signed zeros and infinities included."""

import importlib.util
import pathlib
import re

import numpy as np
import pytest

import gas_f

from reference.agreement import assert_form_agrees, assert_same_doubles, form_agrees
from reference.numpy_forms import NumpyForms, quiet
from reference.routines import CONSTANT_NAMES, KERNEL_NAMES, NAMES, ROUTINES, defining, extent

ROOT = pathlib.Path(__file__).resolve().parents[1]


def test_table_holds_every_routine_of_the_module_and_nothing_else():
    functions, modules = gas_f.__doc__.split("Fortran 90/95 modules:")
    listed = re.findall(r"^    \S+ = (\w+)\(", functions, re.M)
    assert list(KERNEL_NAMES) == listed
    interpolation = re.search(r"interpolation --- ([\w(),]+)\.", modules).group(1)
    assert [n for n in NAMES if ROUTINES[n].module == "gas_f.interpolation"] == re.findall(r"(\w+)\(\)",
                                                                                            interpolation)
    public = {n for n in dir(gas_f) if not n.startswith("__")}
    assert public == set(KERNEL_NAMES) | {"constants", "interpolation", "_gas_f_error"}
    assert {n for n in dir(gas_f.interpolation) if not n.startswith("__")} == {
        n for n in NAMES if ROUTINES[n].module == "gas_f.interpolation"}
    assert sorted(CONSTANT_NAMES) == sorted(n for n in dir(gas_f.constants) if not n.startswith("__"))


@pytest.mark.parametrize("name", NAMES)
def test_row_gives_back_the_docstring_call_and_size_defaults(name):
    row = ROUTINES[name]
    call = (f"{','.join(f.name for f in row.returns)} = {name}({','.join(f.name for f in row.args)},"
            f"[{','.join(row.size_names)}])")
    doc = row.func.__doc__
    assert doc.splitlines()[0] == call
    for size in row.sizes:
        default = ("-1 + " if size.offset else "") + f"shape({size.array}, 0)"
        assert f"{size.name} : input int, optional\n    Default: {default}\n" in doc
    assert all(f.kind in "fdi" and (f.bound is None) == (f.kind == "f") for f in row.args + row.returns)


def load_script(path, name):
    module_spec = importlib.util.spec_from_file_location(name, ROOT / path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def test_benchmarks_time_every_routine_against_an_agreeing_form(monkeypatch):
    pytest.importorskip("scipy")
    # The script's own modules beside it, as when it is run.
    monkeypatch.syspath_prepend(str(ROOT / "benchmarks"))
    bench = load_script("benchmarks/run.py", "benchmark_run")
    forms = NumpyForms(gas_f.constants)
    cases = list(bench.routine_cases(bench.disk_state(9, np.random.default_rng(3)), forms))
    assert [name for name, *_ in cases] == list(NAMES)
    for name, func, form, args in cases:
        assert form_agrees(name, func(*args), form(*args)), name


def test_checked_in_stub_is_what_the_module_gives():
    generator = load_script("tools/generate_stubs.py", "generate_stubs")
    assert generator.stub_text() == (ROOT / "gas_f.pyi").read_text()


def test_stub_generator_places_a_routine_of_no_section_in_a_last_one(monkeypatch):
    generator = load_script("tools/generate_stubs.py", "generate_stubs")
    monkeypatch.setattr(generator, "SECTIONS", [(t, [n for n in names if n != "hp"]) for t, names in generator.SECTIONS])
    text = generator.stub_text()
    assert "# Other routines.\n\nclass _Hp(Protocol):\n" in text and text.count("hp: _Hp") == 1


SPECIAL = np.array([np.nan, 0.0, -0.0, np.inf, -np.inf])


def special_arguments(rng, name, nr):
    """Arguments of `name` for nr cells: ordinary values with NaN, both
    zeros and both infinities at random places of every input (floats
    special in some draws); radii increasing in most places. With no cells,
    the arrays that do not define a size hold one (unread) element."""
    row = ROUTINES[name]
    sizes = {size: nr for size in row.size_names}
    defining_args = {defining(row.args, size)[0] for size in row.size_names}
    values = []
    for index, field in enumerate(row.args):
        if field.kind == "f":
            values.append(float(rng.choice(SPECIAL)) if rng.random() < 0.3 else float(rng.uniform(0.5, 2.0)))
            continue
        length = extent(field.bound, sizes)
        if length == 0 and index not in defining_args:
            length = 1
        if field.name == "ind":
            values.append(rng.integers(0, max(nr, 1), length).astype(np.int32))
            continue
        if field.name == "indptr":
            # A complete pattern: the columns hold all nd entries.
            offsets = np.sort(rng.integers(0, nr + 1, length))
            offsets[0], offsets[-1] = 0, nr
            values.append(offsets.astype(np.int32))
            continue
        if field.name in ("r", "ri", "x", "xi"):
            a = np.cumsum(rng.uniform(0.5, 1.5, length))
        else:
            a = rng.standard_normal(length) * 10.0 ** rng.uniform(-2, 2, length)
        spots = rng.random(length) < 0.3
        a[spots] = rng.choice(SPECIAL, int(spots.sum()))
        values.append(a)
    return values


@pytest.mark.parametrize("name", NAMES)
def test_numpy_form_gives_the_kernel_doubles_on_special_values(name):
    forms = NumpyForms(gas_f.constants)
    rng = np.random.default_rng(sum(map(ord, name)))
    for nr in (0, 1, 2, 3, 4, 5, 9, 17) * 6:
        args = special_arguments(rng, name, nr)
        want = quiet(getattr(forms, name))(*args)
        assert_form_agrees(name, ROUTINES[name].func(*args), want)


@pytest.mark.parametrize("name, args, expected", [
    # The floor only where sigma is strictly below it.
    ("enforce_floor", ([np.nan, 1.0, 0.0, -0.0], [2.0, np.nan, -0.0, 0.0]), [np.nan, 1.0, 0.0, -0.0]),
    # Both zeros of an edge velocity give +0 parts, so +0 fluxes.
    ("fi", ([1.0, 1.0], [-0.0, 0.0], [1.0, 2.0], [0.5, 1.5, 2.5]), [0.0, 0.0, 0.0]),
])
def test_edge_rules_of_the_forms(name, args, expected):
    forms = NumpyForms(gas_f.constants)
    arrays = [np.asarray(a, dtype=np.float64) for a in args]
    assert_same_doubles(getattr(forms, name)(*arrays), expected)
    assert_same_doubles(ROUTINES[name].func(*arrays), expected)
