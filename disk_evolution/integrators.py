"""The integrators a run can choose, by the name `Parameters.integrator` takes.

Each is a `steppers.Stepper`; adding one is its class and its line here.
"""

from __future__ import annotations

from typing import Dict, Type

from .explicit import ExplicitStep
from .implicit import ImplicitStep
from .steppers import Stepper

STEPPERS: Dict[str, Type[Stepper]] = {"implicit": ImplicitStep, "explicit": ExplicitStep}
