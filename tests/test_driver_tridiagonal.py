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
    a, b, c = setup.stepper.jacobian
    data = pattern.fill(a, b, c)
    op = gas_f.modified_jacobian(setup.stepper.dt * dt_scale, data, pattern.indices, pattern.indptr)
    return pattern, (a, b, c), op, setup.initial_state()


@pytest.mark.parametrize("nr", [200, 1000])
def test_lapack_solutions_equal_spsolve_on_the_same_system(nr):
    pattern, _, op, rhs = disk_system(nr)
    want = spla.spsolve(pattern.matrix(op).tocsc(), rhs)
    factored = FactoredTridiagonal(*pattern.diagonals(op))
    assert factored.symmetric       # diffusion with nu > 0: the row-scaled symmetric solve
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
    dt = prepare(Parameters(nr=nr)).stepper.dt * 0.37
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


def tridiagonal(sub, diag, sup):
    return np.diag(diag) + np.diag(sub, -1) + np.diag(sup, 1)


def identity_edged(rng, n, lower, upper):
    """Diagonals of a matrix with identity first and last rows, the given
    couplings between the inner rows and random ones to the edges."""
    sub = np.concatenate([[rng.normal()], lower, [0.0]])
    sup = np.concatenate([[0.0], upper, [rng.normal()]])
    diag = np.concatenate([[1.0], 3.0 + rng.random(n - 2), [1.0]])
    return sub, diag, sup


@pytest.mark.parametrize("case, symmetric", [
    ("diffusion", True),            # opposite couplings of one sign: symmetrised
    ("one product negative", False),
    ("one coupling zero", False),
    ("not positive-definite", False),
    ("edge row not identity", False),
])
def test_factorisation_symmetrises_only_where_it_holds_and_solves_either_way(case, symmetric, rng):
    n = 12
    lower, upper = -0.5 - rng.random(n - 3), -2.0 * rng.random(n - 3) - 0.1
    sub, diag, sup = identity_edged(rng, n, lower, upper)
    if case == "one product negative":
        sub[4] = -sub[4]
    elif case == "one coupling zero":
        sup[6] = 0.0
    elif case == "not positive-definite":
        diag[5] = -3.0
    elif case == "edge row not identity":
        sup[0] = 0.25
    factored = FactoredTridiagonal(sub, diag, sup)
    assert factored.symmetric is symmetric
    rhs = rng.normal(size=n)
    x = rhs.copy()
    factored.solve_in_place(x)
    np.testing.assert_allclose(tridiagonal(sub, diag, sup) @ x, rhs, rtol=0, atol=1e-13)
    assert x[0] == rhs[0] or not symmetric        # identity rows give their values exactly
    # A strided right-hand side is solved and written back in place.
    strided = np.zeros(2 * n)[::2]
    strided[...] = rhs
    factored.solve_in_place(strided)
    np.testing.assert_allclose(strided, x, rtol=1e-15, atol=0)


@pytest.mark.parametrize("n, symmetric", [(3, False), (4, True)])
def test_solves_on_the_smallest_inner_blocks(n, symmetric, rng):
    # One inner row is left to the general solve; two are the smallest symmetric block.
    sub, diag, sup = identity_edged(rng, n, -0.5 - rng.random(n - 3), -0.5 - rng.random(n - 3))
    factored = FactoredTridiagonal(sub, diag, sup)
    assert factored.symmetric is symmetric
    rhs = rng.normal(size=n)
    x = rhs.copy()
    factored.solve_in_place(x)
    np.testing.assert_allclose(x, np.linalg.solve(tridiagonal(sub, diag, sup), rhs), rtol=1e-14)


def test_row_weights_out_of_range_fall_back_to_the_general_solve():
    # Each coupling ratio 10 multiplies the row weights by 10: over 400 rows
    # they overflow a double, and the symmetric form does not serve.
    n = 400
    sub = np.concatenate([[-1.0], np.full(n - 3, -0.1), [0.0]])
    sup = np.concatenate([[0.0], np.full(n - 3, -1.0), [-1.0]])
    diag = np.concatenate([[1.0], np.full(n - 2, 3.0), [1.0]])
    factored = FactoredTridiagonal(sub, diag, sup)
    assert not factored.symmetric
    x = np.ones(n)
    factored.solve_in_place(x)
    np.testing.assert_allclose(tridiagonal(sub, diag, sup) @ x, np.ones(n), rtol=0, atol=1e-13)


@pytest.mark.parametrize("size", [4, 6])
def test_factored_solve_rejects_a_right_hand_side_of_another_length(size):
    sub, diag, sup = np.full(4, -1.0), np.full(5, 3.0), np.full(4, -1.0)
    sub[-1] = sup[0] = 0.0
    diag[[0, -1]] = 1.0
    for factored in (FactoredTridiagonal(sub, diag, sup), FactoredTridiagonal(np.ones(4), diag, sup)):
        with pytest.raises(ValueError, match="5 rows"):
            factored.solve_in_place(np.ones(size))
    with pytest.raises(ValueError, match="5 rows"):
        FactoredTridiagonal(sub, diag, sup).solve_with_edge_values(np.ones(size), 1.0, 2.0)


@pytest.mark.parametrize("case", ["diffusion", "edge rows not symmetrisable"])
def test_solve_with_edge_values_equals_the_solve_of_a_right_hand_side_that_holds_them(case, rng):
    """The step's solve with given edge values: the same doubles as writing them into the
    right-hand side and solving (symmetric), the values exact in the solution, and every
    right-hand side its own (the inner rows' view follows the array solved)."""
    n = 12
    sub, diag, sup = identity_edged(rng, n, -0.5 - rng.random(n - 3), -2.0 * rng.random(n - 3) - 0.1)
    if case != "diffusion":
        sub[4] = -sub[4]
    factored = FactoredTridiagonal(sub, diag, sup)
    assert factored.symmetric is (case == "diffusion")
    for _ in range(2):
        for rhs in (rng.normal(size=n), rng.normal(size=n)):
            first, last = rng.normal(size=2).tolist()
            want = rhs.copy()
            want[0], want[-1] = first, last
            factored.solve_in_place(want)
            got = rhs.copy()
            got[0] = got[-1] = np.nan       # not read
            factored.solve_with_edge_values(got, first, last)
            assert got[0] == first and got[-1] == last
            if factored.symmetric:
                assert np.array_equal(got, want)
            else:
                np.testing.assert_array_equal(got[1:-1], want[1:-1])
