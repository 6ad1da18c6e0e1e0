"""Interface files for compiled callers of the kernels that gas_f exports.

This directory holds ``gas_f.h`` (C and C++) and ``gas_f.f90`` (the Fortran
module ``gas_f``). A program that calls the kernels links gas_f's shared
object and the libpython it refers to::

    cc caller.c -I"$(python -c 'import gas_f_include as g; print(g.get_include())')" \\
        $(python -c 'import gas_f_include as g; print(*g.link_args())')
"""

import os
import sysconfig
from importlib.util import find_spec

__all__ = ["get_include", "get_library", "link_args"]


def get_include():
    """The directory that holds gas_f.h and gas_f.f90."""
    return os.path.dirname(os.path.abspath(__file__))


def get_library():
    """The path of gas_f's shared object, which exports the kernels and constants."""
    module_spec = find_spec("gas_f")
    if module_spec is None or module_spec.origin is None:
        raise ImportError("gas_f is not installed for this Python")
    return os.path.abspath(module_spec.origin)


def link_args():
    """Linker arguments for a program that calls the kernels.

    The shared object by its path, and this Python's libpython with a run
    path to it: the shared object refers to the Python runtime (for example
    PyExc_ValueError), so without libpython the program fails to load. The
    program itself uses nothing of libpython, so a linker that drops unused
    libraries (--as-needed, the default on some distributions) is told not
    to.
    """
    libdir = sysconfig.get_config_var("LIBDIR")
    version = sysconfig.get_config_var("LDVERSION") or sysconfig.get_config_var("VERSION")
    return [get_library(), f"-L{libdir}", "-Wl,--no-as-needed", f"-lpython{version}", f"-Wl,-rpath,{libdir}"]
