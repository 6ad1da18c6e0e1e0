"""The kernels' rules for NaN and signed zeros, written once for the NumPy
forms: the upwind parts of a velocity and the surface-density floor."""

from __future__ import annotations

import numpy as np


def _as_given(value, like):
    """A 0-d result back as a Python float, arrays as arrays."""
    return float(value) if np.ndim(like) == 0 else value


def positive_part(v):
    """v where v > 0; +0 for both zeros and negative v; NaN stays NaN
    (element-wise), so a bad velocity is never silently dropped."""
    v = np.asarray(v, dtype=np.float64)
    return _as_given(np.where(v > 0.0, v, np.where(np.isnan(v), v, 0.0)), v)


def negative_part(v):
    """v where v < 0; +0 for both zeros and positive v; NaN stays NaN."""
    v = np.asarray(v, dtype=np.float64)
    return _as_given(np.where(v < 0.0, v, np.where(np.isnan(v), v, 0.0)), v)


def floor_applied(sigma, sigmafloor):
    """The floor only where sigma is strictly below it: a NaN sigma stays
    NaN, a NaN floor leaves sigma, of two zeros sigma's sign is kept."""
    sigma, sigmafloor = np.asarray(sigma, dtype=np.float64), np.asarray(sigmafloor, dtype=np.float64)
    return _as_given(np.where(sigma < sigmafloor, sigmafloor, sigma), sigma)
