#!/usr/bin/env python3
"""Writes gas_f.pyi, the type stubs of the gas_f module, from the module itself.

    python tools/generate_stubs.py            # rewrite gas_f.pyi at the checkout's root
    python tools/generate_stubs.py --check    # exit 1 if gas_f.pyi differs from what the module gives

Every routine's signature comes from its docstring (through the routine table
of dev/reference/routines.py), the constants from the constants object's docstring.
What the module does not state is given here: the grouping of the routines
under their section comments, and the stub's header.
"""

from __future__ import annotations

import argparse
import difflib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
if str(ROOT / "dev") not in sys.path:
    sys.path.append(str(ROOT / "dev"))  # the reference package, in dev/ and never installed

from reference.routines import CONSTANT_NAMES, ROUTINES  # noqa: E402

# The longest line a signature is kept on; longer ones are wrapped, first
# with all parameters on one line, then one parameter per line.
LINE_LENGTH = 132

HEADER = '''\
# Type stubs of the gas_f extension module.
#
# The routines are not Python functions but callable objects of the module's
# own "fortran" type, which has no importable name. Each routine is therefore
# typed as an instance of a private callable protocol that carries its
# signature; every argument may be given by position or by keyword, and the
# size keywords (nr, n, nd, nc) default to the length of their array.

from typing import Protocol, SupportsFloat, SupportsIndex, final

import numpy as np
from numpy.typing import ArrayLike, NDArray

_Array = NDArray[np.float64]

__version__: str
__f2py_numpy_version__: str

class _gas_f_error(Exception): ...
'''

# Section comments of gas_f's routines, in the order of the stub. A routine
# of the module that no section names goes to a last section.
SECTIONS = [
    ("Local disk structure.",
     ["cs_isothermal", "hp", "rho_midplane", "p_midplane", "n_midplane", "mfp_midplane", "t_pass", "viscosity"]),
    ("Pressure gradient and velocities.", ["eta_midplane", "v_visc", "v_rad"]),
    ("Fluxes, sources, floor and time step.", ["fi", "s_hyd", "s_tot", "enforce_floor", "timestep"]),
    ("Implicit Jacobian, boundary fluxes and implicit Euler operator.",
     ["jac_abc", "implicit_boundaries", "modified_jacobian", "modified_rhs"]),
]
OTHER_SECTION = "Other routines."

CONSTANTS_COMMENT = '''\
# Each constant reads as a 0-d float64 array over the storage the kernels use;
# a value assigned to it is what the next kernel call sees.
'''


def protocol_name(name):
    return "_" + "".join(part[:1].upper() + part[1:] for part in name.split("_"))


def call_signature(row):
    """The __call__ method of the routine's protocol, wrapped to LINE_LENGTH."""
    params = ["self"] + [f"{f.name}: {'SupportsFloat' if f.kind == 'f' else 'ArrayLike'}" for f in row.args]
    params += [f"{size}: SupportsIndex = ..." for size in row.size_names]
    if len(row.returns) > 1:
        returns = "tuple[" + ", ".join("_Array" for _ in row.returns) + "]"
    else:
        returns = "float" if row.returns[0].kind == "f" else "_Array"
    tail = f") -> {returns}: ..."
    one_line = f"    def __call__({', '.join(params)}{tail}"
    if len(one_line) <= LINE_LENGTH:
        return [one_line]
    inner = "        " + ", ".join(params)
    if len(inner) <= LINE_LENGTH:
        return ["    def __call__(", inner, "    " + tail]
    return ["    def __call__("] + [f"        {p}," for p in params] + ["    " + tail]


def protocol(row):
    return [f"class {protocol_name(row.name)}(Protocol):"] + call_signature(row) + [""]


def stub_text():
    kernels = [name for name, row in ROUTINES.items() if row.module == "gas_f"]
    placed = [name for _, names in SECTIONS for name in names]
    unknown = sorted(set(placed) - set(kernels))
    if unknown:
        raise SystemExit(f"sections name routines the module does not have: {', '.join(unknown)}")
    sections = [(title, [n for n in names if n in kernels]) for title, names in SECTIONS]
    rest = [n for n in kernels if n not in placed]
    if rest:
        sections.append((OTHER_SECTION, rest))

    lines = HEADER.split("\n")
    for title, names in sections:
        lines += [f"# {title}", ""]
        for name in names:
            lines += protocol(ROUTINES[name])
        lines += [f"{name}: {protocol_name(name)}" for name in names] + [""]

    submodule = [row for row in ROUTINES.values() if row.module == "gas_f.interpolation"]
    lines += ["# Module objects.", ""]
    for row in submodule:
        lines += protocol(row)
    lines += ["@final", "class _Interpolation:"]
    for row in submodule:
        lines += ["    @property", f"    def {row.name}(self) -> {protocol_name(row.name)}: ..."]
    lines += [""] + CONSTANTS_COMMENT.rstrip("\n").split("\n") + ["@final", "class _Constants:"]
    for name in CONSTANT_NAMES:
        lines += ["    @property", f"    def {name}(self) -> NDArray[np.float64]: ...",
                  f"    @{name}.setter", f"    def {name}(self, value: ArrayLike, /) -> None: ..."]
    lines += ["", "interpolation: _Interpolation", "constants: _Constants"]
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="compare with the file instead of writing it")
    parser.add_argument("--output", type=pathlib.Path, default=ROOT / "gas_f.pyi", help="the stub file")
    args = parser.parse_args(argv)
    text = stub_text()
    if args.check:
        current = args.output.read_text() if args.output.exists() else ""
        diff = list(difflib.unified_diff(current.splitlines(True), text.splitlines(True),
                                         str(args.output), "generated"))
        sys.stdout.writelines(diff)
        return 1 if diff else 0
    args.output.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
