"""The exact edge values of many disks computed at once: each disk's own doubles."""

import numpy as np
import pytest

from disk_evolution.edge_values import SimilarityEdgeValues, joint_edge_values
from disk_evolution.exact import ViscousSpreadingDisk
from disk_evolution.similarity import SelfSimilarDisk
from disk_evolution.units import const

AU, MSUN = const("au"), const("m_sun")


def solutions(rng, count):
    """Similarity solutions of both kinds over wide ranges of mass, radius, viscous time and gamma."""
    out = []
    for j in range(count):
        mass = 10 ** rng.uniform(-4, -1) * MSUN
        r1 = 10 ** rng.uniform(0, 2.5) * AU
        t_nu = 10 ** rng.uniform(10, 14)
        if j % 2:
            out.append(SelfSimilarDisk(mass, r1, t_nu))
        else:
            out.append(ViscousSpreadingDisk(mass, r1, t_nu, float(rng.uniform(0.1, 1.9))))
    return out


@pytest.mark.parametrize("r_first, r_last", [(0.05, 1e4), (1.0, 300.0)])
def test_joint_values_are_each_disks_own_bit_for_bit(r_first, r_last):
    # Far out the exponential underflows to subnormals and 0; early and late
    # times take T near 1 and far beyond it.
    rng = np.random.default_rng(7)
    values = [s.edge_values(r_first * AU, r_last * AU) for s in solutions(rng, 64)]
    assert all(type(v) is SimilarityEdgeValues for v in values)
    at = joint_edge_values(values)
    for t in [0.0, 1e3, *np.geomspace(1e6, 1e17, 300).tolist()]:
        got = at(t)
        expected = np.array([v(t) for v in values])
        assert got.shape == (64, 2)
        assert np.array_equal(got.view(np.int64), expected.view(np.int64)), t
