"""Unit conversions: the module's CGS constants, read when used, and the solar luminosity."""

import gas_f

# Nominal solar luminosity (erg s^-1); the module's constants have no luminosity.
L_SUN = 3.828e33


def const(name: str) -> float:
    """A constant of gas_f.constants as a Python float, read when called.

    Reading at the time of use keeps a value written to gas_f.constants
    consistent between the kernels, which read it on every call, and the
    driver's own conversions.
    """
    return float(getattr(gas_f.constants, name))
