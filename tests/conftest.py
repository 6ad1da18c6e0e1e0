"""Shared fixtures of the test suite."""

import numpy as np
import pytest

import gas_f


@pytest.fixture
def rng():
    return np.random.default_rng(20261220)


@pytest.fixture
def restore_constants():
    """Give every constant back its value after a test that writes them."""
    saved = {name: float(getattr(gas_f.constants, name)) for name in CONSTANT_NAMES}
    yield gas_f.constants
    for name, value in saved.items():
        setattr(gas_f.constants, name, value)


CONSTANT_NAMES = (
    "au", "g", "k_b", "m_p", "m_earth", "m_jup", "m_sun",
    "pi", "twopi", "r_sun", "sigma_h2", "sigma_sb", "year",
)
