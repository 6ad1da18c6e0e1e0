"""The tri-diagonal pattern of the Jacobian and the LAPACK solves on the module's output."""

import numpy as np
import pytest

import gas_f
from disk_evolution import (FactoredTridiagonal, Parameters, SingularMatrixError, TridiagonalPattern,
                            TridiagonalSolver)
from disk_evolution.evolution import prepare

spla = pytest.importorskip("scipy.sparse.linalg")


@pytest.mark.parametrize("nr", [1, 2, 3, 5, 9])
def test_pattern_stores_every_diagonal_entry_at_fixed_strides(nr, rng):
    a, b, c = rng.normal(size=(3, nr))
    b[0] = b[-1] = 0.0          # boundary rows of the Jacobian are zero
    pattern = TridiagonalPattern(nr)
    data = pattern.fill(a, b, c)
    dense = np.diag(b) + np.diag(a[1:], -1) + np.diag(c[:-1], 1)
    assert data.size == pattern.nd == 3 * nr - 2
    assert np.array_equal(pattern.matrix(data).toarray(), dense)
    assert pattern.indices.dtype == np.int32 and pattern.indptr.dtype == np.int32
    sub, diag, sup = pattern.diagonals(data)
    assert np.array_equal(sub, a[1:]) and np.array_equal(diag, b) and np.array_equal(sup, c[:-1])
    # The zero diagonal entries are stored, so I - dt*J gets its ones there.
    amod = gas_f.modified_jacobian(0.5, data, pattern.indices, pattern.indptr)
    assert np.array_equal(pattern.matrix(amod).toarray(), np.eye(nr) - 0.5 * dense)


def test_pattern_needs_a_row():
    with pytest.raises(ValueError):
        TridiagonalPattern(0)


def disk_system(nr, dt_scale=1.0):
    """I - dt J of the default disk on nr cells and the state at t = 0."""
    setup = prepare(Parameters(nr=nr))
    pattern = TridiagonalPattern(nr)
    a, b, c = setup.implicit.jacobian
    data = pattern.fill(a, b, c)
    op = gas_f.modified_jacobian(setup.dt * dt_scale, data, pattern.indices, pattern.indptr)
    return pattern, (a, b, c), op, setup.initial_state()


@pytest.mark.parametrize("nr", [200, 1000])
def test_lapack_solutions_equal_spsolve_on_the_same_system(nr):
    pattern, _, op, rhs = disk_system(nr)
    want = spla.spsolve(pattern.matrix(op).tocsc(), rhs)
    factored = FactoredTridiagonal(*pattern.diagonals(op))
    got = rhs.copy()
    factored.solve_in_place(got)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=0)
    solver = TridiagonalSolver(nr)
    solver.load(op)
    again = rhs.copy()
    solver.solve_in_place(again)
    np.testing.assert_allclose(again, want, rtol=1e-12, atol=0)
    # The factorisation serves many right-hand sides: the next step.
    second = got.copy()
    factored.solve_in_place(second)
    np.testing.assert_allclose(second, spla.spsolve(pattern.matrix(op).tocsc(), got), rtol=1e-12, atol=0)


@pytest.mark.parametrize("nr", [5, 200])
def test_operator_assembled_from_the_rows_equals_modified_jacobian(nr):
    pattern, (a, b, c), op, _ = disk_system(nr, dt_scale=0.37)
    dt = prepare(Parameters(nr=nr)).dt * 0.37
    solver = TridiagonalSolver(nr)
    for got, want in zip(solver.assemble(a, b, c, dt), pattern.diagonals(op)):
        assert np.array_equal(got, want) and np.array_equal(np.signbit(got), np.signbit(want))


def test_solves_overwrite_only_their_right_hand_side_and_reject_a_singular_matrix():
    sub, diag, sup = np.array([1.0, 1.0]), np.array([2.0, 3.0, 4.0]), np.array([0.5, 0.5])
    factored = FactoredTridiagonal(sub, diag, sup)
    assert np.array_equal(diag, [2.0, 3.0, 4.0])       # the factorisation leaves its inputs
    x = np.array([1.0, 2.0, 3.0])
    factored.solve_in_place(x)
    dense = np.diag(diag) + np.diag(sub, -1) + np.diag(sup, 1)
    np.testing.assert_allclose(dense @ x, [1.0, 2.0, 3.0], rtol=1e-15)
    with pytest.raises(SingularMatrixError, match="singular"):
        FactoredTridiagonal(np.zeros(2), np.zeros(3), np.zeros(2))
    solver = TridiagonalSolver(3)
    solver.sub[:], solver.diag[:], solver.sup[:] = 0.0, 0.0, 0.0
    with pytest.raises(SingularMatrixError):
        solver.solve_in_place(np.ones(3))
