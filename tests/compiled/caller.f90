! Calls every exported kernel through the Fortran module gas_f, the way a
! compiled program would, without Python. The same input and output files
! as caller.c: see there.
program caller
  use, intrinsic :: iso_c_binding, only: c_double, c_int32_t
  use gas_f
  implicit none
  integer(c_int32_t) :: sizes(3), nr, nd, nc
  real(c_double), allocatable :: c(:, :), ri(:), f(:), dat(:), o(:), a(:), b(:), cc(:)
  integer(c_int32_t), allocatable :: ind(:), indptr(:)
  real(c_double) :: s, dt, ret(4)
  character(len=4096) :: input, output
  integer :: u, v

  call get_command_argument(1, input)
  call get_command_argument(2, output)
  open (newunit=u, file=trim(input), access="stream", form="unformatted", status="old", action="read")
  read (u) sizes
  nr = sizes(1)
  nd = sizes(2)
  nc = sizes(3)
  allocate (c(nr, 0:7), ri(nr + 1), f(nr + 1), dat(nd), ind(nd), indptr(nc + 1))
  read (u) c, ri, f, s, dat, ind, indptr
  close (u)
  allocate (o(nr + 1), a(nr), b(nr), cc(nr))

  open (newunit=v, file=trim(output), access="stream", form="unformatted", status="replace", action="write")
  write (v) au, g, k_b, m_p, m_earth, m_jup, m_sun, pi, twopi, r_sun, sigma_h2, sigma_sb, year

  o = 0
  call cs_isothermal(c(:, 0), c(:, 1), o, nr)
  call cells
  call hp(c(:, 0), c(:, 1), o, nr)
  call cells
  call mfp_midplane(c(:, 0), o, nr)
  call cells
  call n_midplane(c(:, 0), c(:, 1), o, nr)
  call cells
  call p_midplane(c(:, 0), c(:, 1), o, nr)
  call cells
  call rho_midplane(c(:, 0), c(:, 1), o, nr)
  call cells
  call t_pass(s, c(:, 2), o, nr)
  call cells
  call viscosity(c(:, 0), c(:, 1), c(:, 3), o, nr)
  call cells
  call eta_midplane(c(:, 0), c(:, 1), c(:, 2), ri, o, nr)
  call cells
  call v_visc(c(:, 0), c(:, 1), c(:, 2), ri, o, nr)
  call cells
  call v_rad(c(:, 0), c(:, 1), c(:, 3), c(:, 4), c(:, 2), c(:, 5), c(:, 6), o, nr)
  call cells
  call fi(c(:, 0), c(:, 7), c(:, 2), ri, o, nr)
  write (v) o(1:nr + 1)
  o = 0
  call s_hyd(f, ri, o, nr)
  call cells
  call s_tot(c(:, 0), c(:, 1), o, nr)
  call cells
  call enforce_floor(c(:, 0), c(:, 1), o, nr)
  call cells
  dt = 0
  call timestep(c(:, 7), c(:, 0), c(:, 1), dt, nr)
  write (v) dt
  a = 0
  b = 0
  cc = 0
  call jac_abc(c(:, 0), c(:, 1), c(:, 2), ri, c(:, 7), a, b, cc, nr)
  write (v) a, b, cc
  ret = 0
  call implicit_boundaries(s, f, ri, c(:, 0), c(:, 1), ret, nr)
  write (v) ret
  deallocate (a)
  allocate (a(nd))
  a = 0
  call modified_jacobian(s, dat, ind, indptr, a, nd, nc)
  write (v) a
  call modified_rhs(s, c(:, 0), c(:, 1), o, nr)
  call cells
  call interp1d(ri, c(:, 2), c(:, 0), o, nr)
  write (v) o(1:nr + 1)
  o = 0

  k_b = 2 * k_b
  call cs_isothermal(c(:, 0), c(:, 1), o, nr)
  call cells
  close (v)

contains

  ! Writes the cell output and zeroes it for the next call.
  subroutine cells
    write (v) o(1:nr)
    o = 0
  end subroutine cells

end program caller
