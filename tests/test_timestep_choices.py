"""timestep chooses, bit for bit, what testing each interior cell in turn
chooses: a cell counts when its source is negative and its surface density
above the floor, and its candidate -(sigma / s) replaces the limit only when
strictly smaller. So NaN candidates never win, and of two zeros of opposite
sign the first one met is kept; the kernel selects through masks instead of
branches, and must make exactly these choices.
"""

from __future__ import annotations

import struct

import numpy as np
import pytest

import gas_f

SPECIALS = [0.0, -0.0, np.inf, -np.inf, np.nan, -np.nan, 5e-324, -5e-324, 1e300, -1e300, 1.0, -1.0]


def chosen_by_testing_each_cell(s, sigma, floor):
    limit = 1e100
    for k in range(1, len(s) - 1):
        if s[k] < 0.0 and sigma[k] > floor[k]:
            candidate = -(sigma[k] / s[k])
            if candidate < limit:
                limit = candidate
    return limit


def bits(value):
    return struct.pack("<d", value)


def drawn(rng, n):
    """n values, a third of them from the special values."""
    values = rng.uniform(-2.0, 2.0, n)
    special = rng.random(n) < 1 / 3
    values[special] = rng.choice(SPECIALS, special.sum())
    return values


@pytest.mark.parametrize("seed", range(40))
def test_choices_are_those_of_testing_each_cell(seed):
    rng = np.random.default_rng(seed)
    for n in (3, 4, 7, 16, 33):
        s, sigma, floor = drawn(rng, n), drawn(rng, n), drawn(rng, n)
        with np.errstate(all="ignore"):
            expected = chosen_by_testing_each_cell(s, sigma, floor)
        assert bits(gas_f.timestep(s, sigma, floor)) == bits(expected), (s, sigma, floor)


@pytest.mark.parametrize("zeros, kept", [((0.0, -0.0), 0.0), ((-0.0, 0.0), -0.0)])
def test_first_of_two_zeros_is_kept(zeros, kept):
    # Candidates -(sigma / s) of +0 and -0: equal, so the later one loses.
    sigma = np.array([1.0, -zeros[0], -zeros[1], 1.0]) * -1.0
    s = np.array([-1.0, -1.0, -1.0, -1.0])
    floor = np.full(4, -1.0)
    assert bits(gas_f.timestep(s, sigma, floor)) == bits(kept)
