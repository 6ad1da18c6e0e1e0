"""Shared fixtures of the test suite."""

import numpy as np
import pytest

import gas_f

from reference.routines import CONSTANT_NAMES


@pytest.fixture
def rng():
    return np.random.default_rng(20261220)


@pytest.fixture(scope="session")
def cache_dir(tmp_path_factory):
    """A mypy cache for the session's mypy runs (also without pytest's cache plugin)."""
    return str(tmp_path_factory.mktemp("mypy-cache"))


@pytest.fixture
def restore_constants():
    """Give every constant back its value after a test that writes them."""
    saved = {name: float(getattr(gas_f.constants, name)) for name in CONSTANT_NAMES}
    yield gas_f.constants
    for name, value in saved.items():
        setattr(gas_f.constants, name, value)

