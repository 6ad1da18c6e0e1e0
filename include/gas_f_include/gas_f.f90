! gas_f.f90: module gas_f, the kernels that the gas_f extension module
! exports, and the storage of its thirteen constants, for Fortran callers
! (Fortran 2003 C interoperability; tested with gfortran).
!
! Compile this file with the program: gfortran gas_f.f90 program.f90 ...
! Every argument is passed by address: the inputs in the order of the Python
! signature, then the outputs, then the sizes. The kernels check nothing and
! never fail: sizes and lengths are the caller's to keep consistent, and bad
! values come back as IEEE infinities or NaN. Cell k of the Python arrays is
! element k here (1-based). The Python functions hand zero-filled outputs to
! the kernels; a caller that wants bit-identical results does the same.
!
! The symbols live in the extension module's shared object, which refers to
! the Python runtime: link the libpython of the Python that gas_f is
! installed for, or loading fails with "undefined symbol: PyExc_ValueError".
! See gas_f_include.link_args() in Python. No interpreter needs to be running.
module gas_f
  use, intrinsic :: iso_c_binding, only: c_double, c_int32_t
  implicit none
  private :: c_double, c_int32_t

  ! The thirteen constants (CGS), the same storage as gas_f.constants: a
  ! value assigned here is seen by Python and by every later kernel call.
  real(c_double), bind(C, name="__constants_MOD_au") :: au
  real(c_double), bind(C, name="__constants_MOD_g") :: g
  real(c_double), bind(C, name="__constants_MOD_k_b") :: k_b
  real(c_double), bind(C, name="__constants_MOD_m_p") :: m_p
  real(c_double), bind(C, name="__constants_MOD_m_earth") :: m_earth
  real(c_double), bind(C, name="__constants_MOD_m_jup") :: m_jup
  real(c_double), bind(C, name="__constants_MOD_m_sun") :: m_sun
  real(c_double), bind(C, name="__constants_MOD_pi") :: pi
  real(c_double), bind(C, name="__constants_MOD_twopi") :: twopi
  real(c_double), bind(C, name="__constants_MOD_r_sun") :: r_sun
  real(c_double), bind(C, name="__constants_MOD_sigma_h2") :: sigma_h2
  real(c_double), bind(C, name="__constants_MOD_sigma_sb") :: sigma_sb
  real(c_double), bind(C, name="__constants_MOD_year") :: year

  interface
    ! ---- Local disk structure (element-wise)

    subroutine cs_isothermal(mu, t, cs, nr) bind(C, name="cs_isothermal_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: mu(nr), t(nr)
      real(c_double), intent(out) :: cs(nr)
    end subroutine cs_isothermal

    subroutine hp(cs, omegak, h_p, nr) bind(C, name="hp_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: cs(nr), omegak(nr)
      real(c_double), intent(out) :: h_p(nr)
    end subroutine hp

    subroutine mfp_midplane(n, mfp, nr) bind(C, name="mfp_midplane_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: n(nr)
      real(c_double), intent(out) :: mfp(nr)
    end subroutine mfp_midplane

    subroutine n_midplane(mu, rho, n, nr) bind(C, name="n_midplane_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: mu(nr), rho(nr)
      real(c_double), intent(out) :: n(nr)
    end subroutine n_midplane

    subroutine p_midplane(cs, rho, p, nr) bind(C, name="p_midplane_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: cs(nr), rho(nr)
      real(c_double), intent(out) :: p(nr)
    end subroutine p_midplane

    subroutine rho_midplane(hp, sigma, rho, nr) bind(C, name="rho_midplane_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: hp(nr), sigma(nr)
      real(c_double), intent(out) :: rho(nr)
    end subroutine rho_midplane

    subroutine t_pass(l, r, t, nr) bind(C, name="t_pass_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: l, r(nr)
      real(c_double), intent(out) :: t(nr)
    end subroutine t_pass

    subroutine viscosity(alpha, cs, hp, nu, nr) bind(C, name="viscosity_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: alpha(nr), cs(nr), hp(nr)
      real(c_double), intent(out) :: nu(nr)
    end subroutine viscosity

    ! ---- Pressure gradient and radial velocities

    subroutine eta_midplane(hp, p, r, ri, eta, nr) bind(C, name="eta_midplane_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: hp(nr), p(nr), r(nr), ri(nr + 1)
      real(c_double), intent(out) :: eta(nr)
    end subroutine eta_midplane

    subroutine v_visc(sigma, nu, r, ri, vvisc, nr) bind(C, name="v_visc_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: sigma(nr), nu(nr), r(nr), ri(nr + 1)
      real(c_double), intent(out) :: vvisc(nr)
    end subroutine v_visc

    subroutine v_rad(a, b, eta, omegak, r, vv, vtor, v, nr) bind(C, name="v_rad_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: a(nr), b(nr), eta(nr), omegak(nr), r(nr), vv(nr), vtor(nr)
      real(c_double), intent(out) :: v(nr)
    end subroutine v_rad

    ! ---- Fluxes, sources, floor and time step

    subroutine fi(sigma, v, r, ri, f_i, nr) bind(C, name="fi_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: sigma(nr), v(nr), r(nr), ri(nr + 1)
      real(c_double), intent(out) :: f_i(nr + 1)
    end subroutine fi

    subroutine s_hyd(fi, ri, shyd, nr) bind(C, name="s_hyd_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: fi(nr + 1), ri(nr + 1)
      real(c_double), intent(out) :: shyd(nr)
    end subroutine s_hyd

    subroutine s_tot(s_ext, s_hyd, s, nr) bind(C, name="s_tot_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: s_ext(nr), s_hyd(nr)
      real(c_double), intent(out) :: s(nr)
    end subroutine s_tot

    subroutine enforce_floor(sigma, sigmafloor, r, nr) bind(C, name="enforce_floor_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: sigma(nr), sigmafloor(nr)
      real(c_double), intent(out) :: r(nr)
    end subroutine enforce_floor

    subroutine timestep(s, sigma, sigmafloor, dt, nr) bind(C, name="timestep_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: s(nr), sigma(nr), sigmafloor(nr)
      real(c_double), intent(out) :: dt
    end subroutine timestep

    ! ---- Implicit update

    subroutine jac_abc(area, nu, r, ri, v, a, b, c, nr) bind(C, name="jac_abc_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: area(nr), nu(nr), r(nr), ri(nr + 1), v(nr)
      real(c_double), intent(out) :: a(nr), b(nr), c(nr)
    end subroutine jac_abc

    subroutine implicit_boundaries(dt, fi, ri, sigma, sigmaold, ret, nr) &
        bind(C, name="implicit_boundaries_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: dt, fi(nr + 1), ri(nr + 1), sigma(nr), sigmaold(nr)
      real(c_double), intent(out) :: ret(4)
    end subroutine implicit_boundaries

    subroutine modified_jacobian(dt, dat, ind, indptr, a, nd, nc) bind(C, name="modified_jacobian_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nd, nc
      real(c_double), intent(in) :: dt, dat(nd)
      integer(c_int32_t), intent(in) :: ind(nd), indptr(nc + 1)
      real(c_double), intent(out) :: a(nd)
    end subroutine modified_jacobian

    subroutine modified_rhs(dt, rhs, s, r, nr) bind(C, name="modified_rhs_")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: nr
      real(c_double), intent(in) :: dt, rhs(nr), s(nr)
      real(c_double), intent(out) :: r(nr)
    end subroutine modified_rhs

    ! ---- Interpolation from cell centres to interfaces

    subroutine interp1d(xi, x, y, yi, n) bind(C, name="__interpolation_MOD_interp1d")
      import :: c_double, c_int32_t
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: xi(n + 1), x(n), y(n)
      real(c_double), intent(out) :: yi(n + 1)
    end subroutine interp1d
  end interface
end module gas_f
