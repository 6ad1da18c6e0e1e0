"""Shared fixtures of the test suite."""

import numpy as np
import pytest

import gas_f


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


CONSTANT_NAMES = (
    "au", "g", "k_b", "m_p", "m_earth", "m_jup", "m_sun",
    "pi", "twopi", "r_sun", "sigma_h2", "sigma_sb", "year",
)

ROUTINE_NAMES = (
    "cs_isothermal", "enforce_floor", "eta_midplane", "fi", "hp",
    "implicit_boundaries", "jac_abc", "mfp_midplane", "modified_jacobian",
    "modified_rhs", "n_midplane", "p_midplane", "rho_midplane", "s_hyd",
    "s_tot", "t_pass", "timestep", "v_rad", "v_visc", "viscosity",
)
