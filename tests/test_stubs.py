"""The type stubs gas_f.pyi against the built module."""

import ast
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import gas_f

from reference.routines import KERNEL_NAMES

pytest.importorskip("mypy")

ROOT = pathlib.Path(__file__).resolve().parents[1]
STUB = ROOT / "gas_f.pyi"
ROUTINES = sorted(KERNEL_NAMES)


def mypy_env():
    """Environment in which mypy reads the stub of this tree and imports the built module."""
    env = dict(os.environ)
    module_dir = str(pathlib.Path(gas_f.__file__).resolve().parent)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, env.get("PYTHONPATH")) if p)
    env["MYPYPATH"] = str(ROOT)
    return env


def run(args, cwd):
    cmd = [sys.executable, "-m", *args]
    return subprocess.run(cmd, cwd=cwd, env=mypy_env(), capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="module")
def stub_tree():
    return ast.parse(STUB.read_text())


def annotations(body):
    """Names and annotations of the annotated names and properties of a stub body."""
    ann = {n.target.id: ast.unparse(n.annotation) for n in body
           if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)}
    ann.update({f.name: ast.unparse(f.returns) for f in body if isinstance(f, ast.FunctionDef)
                and any(ast.unparse(d) == "property" for d in f.decorator_list)})
    return ann


def signature_of(tree, name):
    """Parameters, optional parameters and return annotation of the routine `name`."""
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    if name == "interp1d":
        protocol = annotations(classes[annotations(tree.body)["interpolation"]].body)[name]
    else:
        protocol = annotations(tree.body)[name]
    call = next(f for f in classes[protocol].body if isinstance(f, ast.FunctionDef) and f.name == "__call__")
    args = call.args
    assert not args.posonlyargs and not args.kwonlyargs and args.vararg is None and args.kwarg is None
    names = [a.arg for a in args.args[1:]]
    optional = names[len(names) - len(args.defaults):]
    return names, optional, ast.unparse(call.returns)


def test_stubtest_finds_no_mismatch(tmp_path):
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n")
    proc = run(["mypy.stubtest", "gas_f", "--mypy-config-file", str(config)], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_every_routine_is_stubbed_with_the_signature_of_its_docstring(stub_tree):
    """The runtime objects have no inspectable signature: their docstrings state it."""
    stubbed = {n.target.id for n in stub_tree.body if isinstance(n, ast.AnnAssign)
               and isinstance(n.target, ast.Name) and not n.target.id.startswith("_")}
    assert stubbed == set(ROUTINES) | {"constants", "interpolation"}
    routines = [(n, getattr(gas_f, n)) for n in ROUTINES] + [("interp1d", gas_f.interpolation.interp1d)]
    assert len(routines) == 21
    for name, obj in routines:
        m = re.fullmatch(r"(\w+(?:,\w+)*) = (\w+)\(([\w,]+),\[([\w,]+)\]\)", obj.__doc__.splitlines()[0])
        assert m and m.group(2) == name, obj.__doc__
        required, sizes = m.group(3).split(","), m.group(4).split(",")
        names, optional, returns = signature_of(stub_tree, name)
        assert names == required + sizes, name
        assert optional == sizes, name
        outputs = m.group(1).split(",")
        expected = ("float" if name == "timestep" else
                    "tuple[_Array, _Array, _Array]" if len(outputs) == 3 else "_Array")
        assert len(outputs) in (1, 3) and returns == expected, name


def test_module_attributes_and_exception_class_match(stub_tree):
    """What stubtest leaves unchecked: dunder attributes and the exception's bases."""
    ann = annotations(stub_tree.body)
    for name in ("__version__", "__f2py_numpy_version__"):
        assert ann[name] == "str" and isinstance(getattr(gas_f, name), str)
    error = next(n for n in stub_tree.body if isinstance(n, ast.ClassDef) and n.name == "_gas_f_error")
    assert [ast.unparse(b) for b in error.bases] == ["Exception"]
    assert gas_f._gas_f_error.__bases__ == (Exception,)


def test_stubbed_return_types_are_what_the_routines_return():
    x = np.array([1.0, 2.0, 3.0])
    xi = np.array([0.5, 1.5, 2.5, 3.5])
    a = gas_f.jac_abc(x, x, x, xi, x)
    assert isinstance(a, tuple) and len(a) == 3
    assert all(isinstance(e, np.ndarray) and e.dtype == np.float64 for e in a)
    assert type(gas_f.timestep(x, x, x)) is float
    for y in (gas_f.hp(x, x), gas_f.interpolation.interp1d(xi, x, x), gas_f.implicit_boundaries(1.0, xi, xi, x, x)):
        assert isinstance(y, np.ndarray) and y.dtype == np.float64


def test_constants_are_stubbed_as_read_arrays_and_assignable(stub_tree, restore_constants):
    cls = next(n for n in stub_tree.body if isinstance(n, ast.ClassDef) and n.name == "_Constants")
    getters = [f.name for f in cls.body if isinstance(f, ast.FunctionDef)
               and any(ast.unparse(d) == "property" for d in f.decorator_list)]
    setters = [f.name for f in cls.body if isinstance(f, ast.FunctionDef)
               and any(ast.unparse(d) == f"{f.name}.setter" for d in f.decorator_list)]
    runtime = [n for n in dir(gas_f.constants) if not n.startswith("__")]
    assert sorted(getters) == sorted(setters) == sorted(runtime)
    for name in runtime:
        value = getattr(gas_f.constants, name)
        assert isinstance(value, np.ndarray) and value.dtype == np.float64 and value.shape == ()
        setattr(gas_f.constants, name, 2.5)
        assert getattr(gas_f.constants, name) == 2.5


GOOD = """\
import numpy as np
import gas_f

r = np.geomspace(1.0, 2.0, 5)
ri = np.geomspace(0.9, 2.1, 6)
t = gas_f.t_pass(3.8e33, r)
cs = gas_f.cs_isothermal(mu=np.full(5, 3.9e-24), t=t)
a, b, c = gas_f.jac_abc(r, r, r, ri, r, nr=5)
dt: float = gas_f.timestep(r, r, r)
yi = gas_f.interpolation.interp1d(ri, r, r, n=np.int32(5))
amod = gas_f.modified_jacobian(dt, [1.0], np.zeros(1, np.int32), [0, 1], nd=1, nc=1)
gas_f.constants.pi = 3.0
au: float = float(gas_f.constants.au)
try:
    gas_f.hp(r, r)
except gas_f._gas_f_error as exc:
    print(exc)
"""

BAD = """\
import gas_f

gas_f.fi([1.0], [1.0], [1.0], [1.0, 2.0], nx=1)
text: str = gas_f.hp([1.0], [1.0])
gas_f.timestep([1.0], [1.0])
gas_f.no_such_routine
gas_f.constants.c = 3.0
"""


def test_mypy_accepts_real_use_and_rejects_wrong_calls(tmp_path, cache_dir):
    (tmp_path / "good.py").write_text(GOOD)
    (tmp_path / "bad.py").write_text(BAD)
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-scipy.*,tqdm.*,matplotlib.*]\nignore_missing_imports = True\n"
                      "follow_imports = skip\n")
    # The example and the driver package it runs on are checked with the
    # stubs of the NumPy installed (shape-typed since NumPy 2.2).
    example = str(ROOT / "examples" / "viscous_disk.py")
    package = str(ROOT / "disk_evolution")
    assert (ROOT / "disk_evolution" / "py.typed").is_file()
    proc = run(["mypy", "--config-file", str(config), "--cache-dir", cache_dir, "--no-error-summary",
                "good.py", "bad.py", example, package], tmp_path)
    lines = [ln for ln in proc.stdout.splitlines() if ": error:" in ln]
    assert all(ln.startswith("bad.py:") for ln in lines), proc.stdout + proc.stderr
    assert sorted({int(ln.split(":")[1]) for ln in lines}) == [3, 4, 5, 6, 7], proc.stdout
