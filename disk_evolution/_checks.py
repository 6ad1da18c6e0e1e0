"""Argument checks shared by the exact solutions and the sink profiles."""

from __future__ import annotations

import math
from typing import Callable

import numpy as np

from ._types import Array


def require(name: str, value: float, valid: Callable[[float], bool], allowed: str) -> None:
    """Raise ValueError "<name> must be <allowed>, not <value>" unless valid(value)."""
    if not valid(value):
        raise ValueError(f"{name} must be {allowed}, not {value!r}")


def require_positive(name: str, value: float) -> None:
    require(name, value, lambda v: math.isfinite(v) and v > 0, "positive and finite")


def require_non_negative(name: str, value: float) -> None:
    require(name, value, lambda v: math.isfinite(v) and v >= 0, "finite and >= 0")


def interfaces(ri: object) -> Array:
    """Cell interfaces as a float64 array: one-dimensional, at least two,
    positive, finite and increasing (cm)."""
    edges = np.asarray(ri, dtype=np.float64)
    if edges.ndim != 1 or edges.size < 2:
        raise ValueError(f"ri must be a one-dimensional array of at least two interfaces, not shape {edges.shape}")
    if not (np.all(np.isfinite(edges)) and edges[0] > 0 and np.all(np.diff(edges) > 0)):
        raise ValueError("ri must be positive, finite and increasing")
    return edges
