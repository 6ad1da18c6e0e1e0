"""Disks whose outermost cells hold no gas: the exact profile falls as exp(-r / r1) and is 0 there."""

import math
import warnings

import numpy as np
import pytest

from disk_evolution import Parameters, evolve
from disk_evolution.boundaries import OpenEdges

pytest.importorskip("scipy")

# r1 = 10 au on a grid to 10^4 au: exp(-1000) underflows, so the last cells
# start empty. About 1.2 viscous times, 60 cells (d ln r = 0.19); the grid
# starts at 0.1 au so that the open inner edge (nu Sigma of its neighbour)
# errs little. The errors are 0.4 to 0.6 % (implicit) and 5 % (explicit),
# as with a grid that ends at 10^3 au and holds gas in every cell.
EMPTY_EDGE = dict(nr=60, rin=0.1, rc=10.0, rout=1e4, t_end=1e6, snapshots=2, steps=200)
# As for the small runs of test_driver_evolution: the explicit integrator is
# first order in space, the implicit one about ten times closer.
TOLERANCE = {"implicit": 1.5e-2, "explicit": 8e-2}


@pytest.mark.parametrize("boundary", ["analytic", "open"])
@pytest.mark.parametrize("integrator, floor", [("implicit", {}), ("explicit", {}), ("explicit", dict(floor=0.0))],
                         ids=["implicit", "explicit", "explicit-no-floor"])
def test_disk_with_empty_outer_cells_matches_the_exact_solution_and_conserves_mass(integrator, floor, boundary):
    with warnings.catch_warnings():
        warnings.simplefilter("error")          # no 0/0 on the way
        res = evolve(Parameters(integrator=integrator, boundary=boundary, **floor, **EMPTY_EDGE))
    assert np.count_nonzero(res.sigma_exact[0] == 0.0) >= 2    # the fixture starts with empty cells
    assert np.all(np.isfinite(res.sigma))
    assert np.all(res.l1[1:] < TOLERANCE[integrator]), res.l1
    budget = res.mass_imbalances
    assert np.all(np.abs(budget) < 1e-12), budget
    # The disk has spread into the cells that were empty.
    assert np.all(res.sigma[-1] > 0.0)


def test_population_default_grid_disk_with_empty_outer_cells_runs_with_open_edges():
    """The fastest disk of the population's default grid (0.01 to 10^4 au) that starts with empty cells."""
    p = Parameters(nr=200, rin=0.01, rout=1e4, steps=4000, ages=(1e5, 1e6, 3e6, 1e7), t_end=1e7,
                   rc=10.0, alpha=1e-2, mdisk=0.1, boundary="open")
    res = evolve(p)
    assert np.count_nonzero(res.sigma[0] == 0.0) >= 2
    # About 120 viscous times: the open inner edge at 0.01 au is what errs.
    assert np.all(res.l1[1:] < 1e-2), res.l1
    assert np.all(np.abs(res.mass_imbalances) < 1e-12)


NAN = float("nan")


@pytest.mark.parametrize("inner, outer, ratio", [
    (0.0, 0.0, 0.0),        # neither neighbour holds gas: 0/0 without this rule
    (1e-300, 0.0, 0.0),     # the last but one holds none: the limit of the power law
    (0.0, 1e-300, 0.0),     # a power of 0 with a negative lever
    (-1e-300, 1e-300, 0.0),
    (NAN, 1.0, NAN), (1.0, NAN, NAN),     # a state that is not finite stays so
    (2.0, 1.0, None),                      # gas in both: the power law
])
def test_outer_open_edge_is_empty_where_its_neighbours_hold_no_gas(inner, outer, ratio):
    r = np.geomspace(1.0, 100.0, 8)
    edges = OpenEdges(np.ones(8), r)
    sigma = np.ones(8)
    sigma[-3], sigma[-2] = inner, outer
    got = edges.outer_ratio(sigma)
    if ratio is None:
        assert got == (inner / outer) ** edges.lever and edges.lever < 0
    elif math.isnan(ratio):
        assert math.isnan(got)
    else:
        assert got == ratio
