"""The module's routines and constants as tables read from the module itself.

Every routine's docstring states its call (outputs, inputs, size keywords),
the kind and bound of each input and output and the default of each size
keyword; the constants object's docstring lists the constants in storage
order. The tests, the stub generator and the benchmarks iterate over these
tables, so a routine added to the module is fuzzed, leak-checked,
size-checked, typed and timed without any list to extend (and a benchmark
without a form for it fails its test).
"""

from __future__ import annotations

import re
from typing import Dict, NamedTuple, Optional, Tuple

import gas_f


class Field(NamedTuple):
    """An input or output: kind 'f' (float), 'd' (float64 array) or 'i'
    (int32 array); bound a size keyword, '1+' and a keyword, or a number
    (None for a float)."""

    name: str
    kind: str
    bound: Optional[str]


class Size(NamedTuple):
    """A size keyword, defaulting to the length of `array` plus `offset`."""

    name: str
    array: str
    offset: int


class RoutineRow(NamedTuple):
    """A routine as its docstring states it."""

    name: str
    module: str          # "gas_f" or "gas_f.interpolation"
    args: Tuple[Field, ...]
    sizes: Tuple[Size, ...]
    returns: Tuple[Field, ...]

    @property
    def func(self):
        return routine(self.name)

    @property
    def size_names(self):
        return [s.name for s in self.sizes]

    @property
    def symbol(self):
        """The exported kernel's symbol."""
        return f"__interpolation_MOD_{self.name}" if self.module != "gas_f" else self.name + "_"


_CALL = re.compile(r"(\w+(?:,\w+)*) = (\w+)\(([\w,]+),\[([\w,]+)\]\)")
_FIELD = re.compile(r"^(\w+) : (input )?(?:float|rank-1 array\('(\w)'\) with bounds \(([^)]*)\))$", re.M)
_SIZE = re.compile(r"^(\w+) : input int, optional\n    Default: (-1 \+ )?shape\((\w+), 0\)$", re.M)


def parse_row(name, module, doc):
    """The row of a routine from its docstring."""
    call = _CALL.fullmatch(doc.splitlines()[0])
    if call is None or call.group(2) != name:
        raise ValueError(f"{name}: unexpected docstring {doc!r}")
    fields = [(field, given, Field(field, kind or "f", bound.replace(" ", "") if kind else None))
              for field, given, kind, bound in _FIELD.findall(doc)]
    args = tuple(f for _, given, f in fields if given)
    returns = tuple(f for _, given, f in fields if not given)
    sizes = tuple(Size(size, array, -1 if minus else 0) for size, minus, array in _SIZE.findall(doc))
    # The call line names the same inputs, sizes and outputs in the same order.
    if ([f.name for f in args], [s.name for s in sizes], [f.name for f in returns]) != (
            call.group(3).split(","), call.group(4).split(","), call.group(1).split(",")):
        raise ValueError(f"{name}: docstring fields disagree with its call line")
    return RoutineRow(name, module, args, sizes, returns)


def module_routines():
    """(name, module name, object) of every routine of gas_f and of its
    interpolation module: the module's objects whose docstring opens with
    their own call (the interpolation module itself is callable too, with
    interp1d's docstring)."""
    found = []
    for module_name, module in (("gas_f", gas_f), ("gas_f.interpolation", gas_f.interpolation)):
        for name in sorted(dir(module)):
            obj = getattr(module, name)
            call = _CALL.fullmatch((getattr(obj, "__doc__", None) or "").split("\n", 1)[0])
            if type(obj).__name__ == "fortran" and call and call.group(2) == name:
                found.append((name, module_name, obj))
    return found


ROUTINES: Dict[str, RoutineRow] = {name: parse_row(name, module, obj.__doc__) for name, module, obj in module_routines()}
"""Every routine, gas_f's in alphabetical order, then the interpolation module's."""

KERNEL_NAMES = tuple(name for name, row in ROUTINES.items() if row.module == "gas_f")
NAMES = tuple(ROUTINES)

CONSTANT_NAMES = tuple(re.findall(r"^(\w+) : 'd'-scalar$", gas_f.constants.__doc__ or "", re.M))
"""The constants in storage order."""


def routine(name):
    return gas_f.interpolation.interp1d if ROUTINES[name].module == "gas_f.interpolation" else getattr(gas_f, name)


def extent(bound, sizes):
    """Length that `bound` asks for, given the sizes (Python ints)."""
    if bound.isdigit():
        return int(bound)
    if bound.startswith("1+"):
        return 1 + sizes[bound[2:]]
    return sizes[bound]


def defining(args, size):
    """Index of the argument that defines `size` and whether its bound is 1 + size."""
    for index, field in enumerate(args):
        if field.kind != "f" and field.bound in (size, "1+" + size):
            return index, field.bound != size
    raise AssertionError(size)
