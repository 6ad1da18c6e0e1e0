"""The module frame: attributes, docstrings, the exception class and the
Fortran objects `interpolation` and `constants`."""

import ctypes
import re

import numpy as np
import pytest

import gas_f

from reference.routines import CONSTANT_NAMES, KERNEL_NAMES

ROUTINES = KERNEL_NAMES

MODULE_DOC = (
    "This module 'gas_f' is auto-generated with f2py (version:2.3.1).\n"
    "Functions:\n"
    "    cs = cs_isothermal(mu,t,nr=shape(mu, 0))\n"
    "    r = enforce_floor(sigma,sigmafloor,nr=shape(sigma, 0))\n"
    "    eta = eta_midplane(hp,p,r,ri,nr=shape(hp, 0))\n"
    "    f_i = fi(sigma,v,r,ri,nr=shape(sigma, 0))\n"
    "    h_p = hp(cs,omegak,nr=shape(cs, 0))\n"
    "    ret = implicit_boundaries(dt,fi,ri,sigma,sigmaold,nr=-1 + shape(fi, 0))\n"
    "    a,b,c = jac_abc(area,nu,r,ri,v,nr=shape(area, 0))\n"
    "    mfp = mfp_midplane(n,nr=shape(n, 0))\n"
    "    a = modified_jacobian(dt,dat,ind,indptr,nd=shape(dat, 0),nc=-1 + shape(indptr, 0))\n"
    "    r = modified_rhs(dt,rhs,s,nr=shape(rhs, 0))\n"
    "    n = n_midplane(mu,rho,nr=shape(mu, 0))\n"
    "    p = p_midplane(cs,rho,nr=shape(cs, 0))\n"
    "    rho = rho_midplane(hp,sigma,nr=shape(hp, 0))\n"
    "    shyd = s_hyd(fi,ri,nr=-1 + shape(fi, 0))\n"
    "    s = s_tot(s_ext,s_hyd,nr=shape(s_ext, 0))\n"
    "    t = t_pass(l,r,nr=shape(r, 0))\n"
    "    dt = timestep(s,sigma,sigmafloor,nr=shape(s, 0))\n"
    "    v = v_rad(a,b,eta,omegak,r,vv,vtor,nr=shape(a, 0))\n"
    "    vvisc = v_visc(sigma,nu,r,ri,nr=shape(sigma, 0))\n"
    "    nu = viscosity(alpha,cs,hp,nr=shape(alpha, 0))\n"
    "Fortran 90/95 modules:\n"
    "  constants --- au,g,k_b,m_p,m_earth,m_jup,m_sun,pi,twopi,r_sun,sigma_h2,"
    "sigma_sb,year  interpolation --- interp1d()."
)

ROUTINE_DOCS = {
    "cs_isothermal": """\
cs = cs_isothermal(mu,t,[nr])

Wrapper for ``cs_isothermal``.

Parameters
----------
mu : input rank-1 array('d') with bounds (nr)
t : input rank-1 array('d') with bounds (nr)

Other Parameters
----------------
nr : input int, optional
    Default: shape(mu, 0)

Returns
-------
cs : rank-1 array('d') with bounds (nr)
""",
    "timestep": """\
dt = timestep(s,sigma,sigmafloor,[nr])

Wrapper for ``timestep``.

Parameters
----------
s : input rank-1 array('d') with bounds (nr)
sigma : input rank-1 array('d') with bounds (nr)
sigmafloor : input rank-1 array('d') with bounds (nr)

Other Parameters
----------------
nr : input int, optional
    Default: shape(s, 0)

Returns
-------
dt : float
""",
    "modified_jacobian": """\
a = modified_jacobian(dt,dat,ind,indptr,[nd,nc])

Wrapper for ``modified_jacobian``.

Parameters
----------
dt : input float
dat : input rank-1 array('d') with bounds (nd)
ind : input rank-1 array('i') with bounds (nd)
indptr : input rank-1 array('i') with bounds (1 + nc)

Other Parameters
----------------
nd : input int, optional
    Default: shape(dat, 0)
nc : input int, optional
    Default: -1 + shape(indptr, 0)

Returns
-------
a : rank-1 array('d') with bounds (nd)
""",
    "implicit_boundaries": """\
ret = implicit_boundaries(dt,fi,ri,sigma,sigmaold,[nr])

Wrapper for ``implicit_boundaries``.

Parameters
----------
dt : input float
fi : input rank-1 array('d') with bounds (1 + nr)
ri : input rank-1 array('d') with bounds (1 + nr)
sigma : input rank-1 array('d') with bounds (nr)
sigmaold : input rank-1 array('d') with bounds (nr)

Other Parameters
----------------
nr : input int, optional
    Default: -1 + shape(fi, 0)

Returns
-------
ret : rank-1 array('d') with bounds (4)
""",
    "jac_abc": """\
a,b,c = jac_abc(area,nu,r,ri,v,[nr])

Wrapper for ``jac_abc``.

Parameters
----------
area : input rank-1 array('d') with bounds (nr)
nu : input rank-1 array('d') with bounds (nr)
r : input rank-1 array('d') with bounds (nr)
ri : input rank-1 array('d') with bounds (1 + nr)
v : input rank-1 array('d') with bounds (nr)

Other Parameters
----------------
nr : input int, optional
    Default: shape(area, 0)

Returns
-------
a : rank-1 array('d') with bounds (nr)
b : rank-1 array('d') with bounds (nr)
c : rank-1 array('d') with bounds (nr)
""",
}

INTERP1D_DOC = """\
yi = interp1d(xi,x,y,[n])

Wrapper for ``interp1d``.

Parameters
----------
xi : input rank-1 array('d') with bounds (1 + n)
x : input rank-1 array('d') with bounds (n)
y : input rank-1 array('d') with bounds (n)

Other Parameters
----------------
n : input int, optional
    Default: -1 + shape(xi, 0)

Returns
-------
yi : rank-1 array('d') with bounds (1 + n)
"""


def capsule_address(capsule):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get(capsule, None)


def all_routines():
    return [getattr(gas_f, name) for name in ROUTINES] + [gas_f.interpolation.interp1d]


class TestModuleAttributes:
    def test_versions(self):
        assert gas_f.__version__ == "2.3.1"
        assert gas_f.__f2py_numpy_version__ == "2.3.1"

    def test_module_docstring_exact(self):
        assert gas_f.__doc__ == MODULE_DOC
        assert len(gas_f.__doc__.split("\n")) == 24

    def test_dictionary_order(self):
        # __doc__ already has its slot from module creation; the rest are
        # stored by initialisation in this order.
        expected = ["__version__", "__f2py_numpy_version__", "_gas_f_error",
                    *ROUTINES, "interpolation", "constants"]
        keys = [k for k in gas_f.__dict__ if k in set(expected)]
        assert keys == expected

    def test_exception_class(self):
        err = gas_f._gas_f_error
        assert isinstance(err, type)
        assert err.__name__ == "error"
        assert err.__module__ == "gas_f"
        assert err.__bases__ == (Exception,)
        assert not hasattr(gas_f, "error")

    def test_reprs_and_names(self):
        assert repr(gas_f.cs_isothermal) == "<fortran function cs_isothermal>"
        assert repr(gas_f.interpolation.interp1d) == "<fortran function interp1d>"
        assert repr(gas_f.constants) == "<fortran object>"
        assert repr(gas_f.interpolation) == "<fortran object>"
        for name in ROUTINES:
            obj = getattr(gas_f, name)
            assert type(obj).__name__ == "fortran"
            assert obj.__name__ == "function " + name
            assert repr(obj) == "<fortran function %s>" % name
        assert gas_f.interpolation.interp1d.__name__ == "function interp1d"


class TestDocstrings:
    @pytest.mark.parametrize("name", sorted(ROUTINE_DOCS))
    def test_routine_docstring_exact(self, name):
        assert getattr(gas_f, name).__doc__ == ROUTINE_DOCS[name]

    def test_interp1d_docstring_exact(self):
        assert gas_f.interpolation.interp1d.__doc__ == INTERP1D_DOC
        assert gas_f.interpolation.__doc__ == INTERP1D_DOC

    @pytest.mark.parametrize("routine", all_routines(), ids=repr)
    def test_docstring_ends_with_one_newline(self, routine):
        doc = routine.__doc__
        assert doc.endswith("\n") and not doc.endswith("\n\n")
        assert " : " in doc.splitlines()[-1]

    @pytest.mark.parametrize("name", ROUTINES)
    def test_routine_docstring_agrees_with_module_docstring(self, name):
        # Both texts come from the routine's row: the module docstring
        # writes each size as keyword=default, the routine docstring as
        # [keywords] plus an "Other Parameters" entry.
        line = next(l for l in MODULE_DOC.split("\n") if " %s(" % name in l)
        returns, call = line.strip().split(" = ")
        inner = call[len(name) + 1:-1]
        items = re.split(r",(?! )", inner)
        required = [i for i in items if "=" not in i]
        sizes = [i.split("=", 1) for i in items if "=" in i]
        doc = getattr(gas_f, name).__doc__
        head = "%s = %s(%s,[%s])\n\nWrapper for ``%s``.\n\nParameters\n----------\n" % (
            returns, name, ",".join(required), ",".join(k for k, _ in sizes), name)
        assert doc.startswith(head)
        params = doc[len(head):].split("\n\n")[0].split("\n")
        assert [p.split(" : ")[0] for p in params] == required
        other = "".join("%s : input int, optional\n    Default: %s\n" % (k, d) for k, d in sizes)
        assert "\n\nOther Parameters\n----------------\n" + other + "\nReturns\n-------\n" in doc
        outputs = doc.split("Returns\n-------\n")[1].splitlines()
        assert [o.split(" : ")[0] for o in outputs] == returns.split(",")

    def test_constants_docstring(self):
        doc = gas_f.constants.__doc__
        assert doc == "".join("%s : 'd'-scalar\n" % n for n in CONSTANT_NAMES)
        assert len(doc.splitlines()) == 13


class TestCapsules:
    def test_cpointer_holds_kernel_address(self):
        lib = ctypes.CDLL(gas_f.__file__)
        for name in ROUTINES:
            symbol = ctypes.cast(getattr(lib, name + "_"), ctypes.c_void_p).value
            assert capsule_address(getattr(gas_f, name)._cpointer) == symbol, name
        symbol = ctypes.cast(lib["__interpolation_MOD_interp1d"], ctypes.c_void_p).value
        assert capsule_address(gas_f.interpolation.interp1d._cpointer) == symbol

    def test_cpointers_are_distinct(self):
        addresses = {capsule_address(r._cpointer) for r in all_routines()}
        assert len(addresses) == 21 and None not in addresses


class TestFortranObjects:
    def test_calling_interpolation_calls_interp1d(self):
        xi, x, y = [0.0, 2.0, 4.0, 7.0], [1.0, 3.0, 5.0], [10.0, 30.0, 20.0]
        direct = gas_f.interpolation.interp1d(xi, x, y)
        assert np.array_equal(gas_f.interpolation(xi, x, y), direct)
        assert np.array_equal(gas_f.interpolation(xi, x, y, n=3), direct)
        with pytest.raises(gas_f._gas_f_error, match=r"interp1d:n=2$"):
            gas_f.interpolation(xi, x, y, 2)

    def test_constants_object_not_callable(self):
        with pytest.raises(TypeError, match="^this fortran object is not callable$"):
            gas_f.constants()

    def test_interp1d_cannot_be_overwritten(self):
        routine = gas_f.interpolation.interp1d
        with pytest.raises(AttributeError, match="^over-writing fortran routine$"):
            gas_f.interpolation.interp1d = None
        with pytest.raises(AttributeError):
            del gas_f.interpolation.interp1d
        assert gas_f.interpolation.interp1d is routine

    def test_deleting_a_constant_is_refused(self, restore_constants):
        storage = gas_f.constants.pi
        with pytest.raises(AttributeError, match="^cannot delete fortran variable 'pi'$"):
            del gas_f.constants.pi
        assert float(gas_f.constants.pi) == 3.141592653589793
        # The attribute still views the same storage.
        gas_f.constants.pi = 3.0
        assert float(storage) == 3.0

    @pytest.mark.parametrize("obj", [gas_f.constants, gas_f.interpolation,
                                     gas_f.cs_isothermal], ids=repr)
    def test_other_names_set_and_delete(self, obj):
        obj.extra_name = 42
        try:
            assert obj.extra_name == 42
            assert obj.__dict__["extra_name"] == 42
        finally:
            del obj.extra_name
        assert "extra_name" not in obj.__dict__
        with pytest.raises(AttributeError):
            obj.extra_name
        with pytest.raises(AttributeError, match="^delete non-existing fortran attribute$"):
            del obj.extra_name

    def test_constants_are_zero_dim_views(self):
        names = [k for k in gas_f.constants.__dict__ if k != "__doc__"]
        assert names == list(CONSTANT_NAMES)
        for name in CONSTANT_NAMES:
            value = getattr(gas_f.constants, name)
            assert isinstance(value, np.ndarray)
            assert value.shape == () and value.dtype == np.float64
            assert value.flags.writeable and not value.flags.owndata
            # Every read hands back the same view of the storage.
            assert value is getattr(gas_f.constants, name)
