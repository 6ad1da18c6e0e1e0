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

# Local disk structure.

class _CsIsothermal(Protocol):
    def __call__(self, mu: ArrayLike, t: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _Hp(Protocol):
    def __call__(self, cs: ArrayLike, omegak: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _RhoMidplane(Protocol):
    def __call__(self, hp: ArrayLike, sigma: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _PMidplane(Protocol):
    def __call__(self, cs: ArrayLike, rho: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _NMidplane(Protocol):
    def __call__(self, mu: ArrayLike, rho: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _MfpMidplane(Protocol):
    def __call__(self, n: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _TPass(Protocol):
    def __call__(self, l: SupportsFloat, r: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _Viscosity(Protocol):
    def __call__(self, alpha: ArrayLike, cs: ArrayLike, hp: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

cs_isothermal: _CsIsothermal
hp: _Hp
rho_midplane: _RhoMidplane
p_midplane: _PMidplane
n_midplane: _NMidplane
mfp_midplane: _MfpMidplane
t_pass: _TPass
viscosity: _Viscosity

# Pressure gradient and velocities.

class _EtaMidplane(Protocol):
    def __call__(self, hp: ArrayLike, p: ArrayLike, r: ArrayLike, ri: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _VVisc(Protocol):
    def __call__(self, sigma: ArrayLike, nu: ArrayLike, r: ArrayLike, ri: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _VRad(Protocol):
    def __call__(
        self,
        a: ArrayLike,
        b: ArrayLike,
        eta: ArrayLike,
        omegak: ArrayLike,
        r: ArrayLike,
        vv: ArrayLike,
        vtor: ArrayLike,
        nr: SupportsIndex = ...,
    ) -> _Array: ...

eta_midplane: _EtaMidplane
v_visc: _VVisc
v_rad: _VRad

# Fluxes, sources, floor and time step.

class _Fi(Protocol):
    def __call__(self, sigma: ArrayLike, v: ArrayLike, r: ArrayLike, ri: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _SHyd(Protocol):
    def __call__(self, fi: ArrayLike, ri: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _STot(Protocol):
    def __call__(self, s_ext: ArrayLike, s_hyd: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _EnforceFloor(Protocol):
    def __call__(self, sigma: ArrayLike, sigmafloor: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

class _Timestep(Protocol):
    def __call__(self, s: ArrayLike, sigma: ArrayLike, sigmafloor: ArrayLike, nr: SupportsIndex = ...) -> float: ...

fi: _Fi
s_hyd: _SHyd
s_tot: _STot
enforce_floor: _EnforceFloor
timestep: _Timestep

# Implicit Jacobian, boundary fluxes and implicit Euler operator.

class _JacAbc(Protocol):
    def __call__(
        self, area: ArrayLike, nu: ArrayLike, r: ArrayLike, ri: ArrayLike, v: ArrayLike, nr: SupportsIndex = ...
    ) -> tuple[_Array, _Array, _Array]: ...

class _ImplicitBoundaries(Protocol):
    def __call__(
        self, dt: SupportsFloat, fi: ArrayLike, ri: ArrayLike, sigma: ArrayLike, sigmaold: ArrayLike, nr: SupportsIndex = ...
    ) -> _Array: ...

class _ModifiedJacobian(Protocol):
    def __call__(
        self, dt: SupportsFloat, dat: ArrayLike, ind: ArrayLike, indptr: ArrayLike, nd: SupportsIndex = ..., nc: SupportsIndex = ...
    ) -> _Array: ...

class _ModifiedRhs(Protocol):
    def __call__(self, dt: SupportsFloat, rhs: ArrayLike, s: ArrayLike, nr: SupportsIndex = ...) -> _Array: ...

jac_abc: _JacAbc
implicit_boundaries: _ImplicitBoundaries
modified_jacobian: _ModifiedJacobian
modified_rhs: _ModifiedRhs

# Module objects.

class _Interp1d(Protocol):
    def __call__(self, xi: ArrayLike, x: ArrayLike, y: ArrayLike, n: SupportsIndex = ...) -> _Array: ...

@final
class _Interpolation:
    @property
    def interp1d(self) -> _Interp1d: ...

# Each constant reads as a 0-d float64 array over the storage the kernels use;
# a value assigned to it is what the next kernel call sees.
@final
class _Constants:
    @property
    def au(self) -> NDArray[np.float64]: ...
    @au.setter
    def au(self, value: ArrayLike, /) -> None: ...
    @property
    def g(self) -> NDArray[np.float64]: ...
    @g.setter
    def g(self, value: ArrayLike, /) -> None: ...
    @property
    def k_b(self) -> NDArray[np.float64]: ...
    @k_b.setter
    def k_b(self, value: ArrayLike, /) -> None: ...
    @property
    def m_p(self) -> NDArray[np.float64]: ...
    @m_p.setter
    def m_p(self, value: ArrayLike, /) -> None: ...
    @property
    def m_earth(self) -> NDArray[np.float64]: ...
    @m_earth.setter
    def m_earth(self, value: ArrayLike, /) -> None: ...
    @property
    def m_jup(self) -> NDArray[np.float64]: ...
    @m_jup.setter
    def m_jup(self, value: ArrayLike, /) -> None: ...
    @property
    def m_sun(self) -> NDArray[np.float64]: ...
    @m_sun.setter
    def m_sun(self, value: ArrayLike, /) -> None: ...
    @property
    def pi(self) -> NDArray[np.float64]: ...
    @pi.setter
    def pi(self, value: ArrayLike, /) -> None: ...
    @property
    def twopi(self) -> NDArray[np.float64]: ...
    @twopi.setter
    def twopi(self, value: ArrayLike, /) -> None: ...
    @property
    def r_sun(self) -> NDArray[np.float64]: ...
    @r_sun.setter
    def r_sun(self, value: ArrayLike, /) -> None: ...
    @property
    def sigma_h2(self) -> NDArray[np.float64]: ...
    @sigma_h2.setter
    def sigma_h2(self, value: ArrayLike, /) -> None: ...
    @property
    def sigma_sb(self) -> NDArray[np.float64]: ...
    @sigma_sb.setter
    def sigma_sb(self, value: ArrayLike, /) -> None: ...
    @property
    def year(self) -> NDArray[np.float64]: ...
    @year.setter
    def year(self, value: ArrayLike, /) -> None: ...

interpolation: _Interpolation
constants: _Constants
