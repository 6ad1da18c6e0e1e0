"""Parameters that pass `validate` but leave the range of doubles in CGS units, or in what a run makes from them."""

import dataclasses
import itertools
import warnings

import numpy as np
import pytest

from disk_evolution import Parameters, RunStopped, evolve

pytest.importorskip("scipy")

SMALL = dict(nr=40, t_end=2.5e6, snapshots=2, steps=200)
STRUCTURE = "mstar, lstar, alpha, mu, rin and rout"
AT_R1 = "rc, mstar, lstar, alpha and mu"
LUMINOSITY = "lstar, luminosity_time and luminosity_power"


@pytest.mark.parametrize("change, message", [
    # A parameter whose conversion leaves the doubles.
    (dict(mstar=1e300), "mstar must be positive and finite in CGS units, not 1e+300 (= inf g)"),
    (dict(rc=1e300), "rc must be positive and finite in CGS units, not 1e+300 (= inf cm)"),
    (dict(mu=1e-300), "mu must be positive and finite in CGS units, not 1e-300 (= 0.0 g)"),
    (dict(lstar=1e300), "lstar must be positive and finite in CGS units, not 1e+300 (= inf erg s^-1)"),
    (dict(luminosity_time=1.7e308), "luminosity_time must be positive and finite in CGS units, not 1.7e+308 (= inf s)"),
    # A quantity made from them: r^3, r1^2 / nu(r1), cell areas, (1 + t / t_L)^-p.
    (dict(rc=1e-300), f"{AT_R1} must give a positive, finite viscosity at r1 in CGS units, not nan cm^2 s^-1"),
    (dict(alpha=5e-324), f"{AT_R1} must give a positive, finite viscous time r1^2 / (3 nu(r1)) in CGS units, "
                         "not inf s"),
    (dict(rin=1e-300), "rin and rout must give a positive, finite cell area in CGS units, not 0.0 cm^2 at r = 0.0 cm"),
    (dict(rout=1e200), "rin and rout must give a positive, finite cell area in CGS units, not inf cm^2 at r = inf cm"),
    (dict(alpha=1e300), f"{STRUCTURE} must give a positive, finite viscosity in CGS units, not inf cm^2 s^-1 "
                        "at r = 16308927873097.543 cm"),
    (dict(luminosity_time=1e5, luminosity_power=-1000),
     f"{LUMINOSITY} must give a positive, finite luminosity at t_end in CGS units, not inf erg s^-1"),
    (dict(luminosity_time=1e5, luminosity_power=1000),
     f"{LUMINOSITY} must give a positive, finite luminosity at t_end in CGS units, not 0.0 erg s^-1"),
    (dict(luminosity_time=1e300, luminosity_power=-1e300),
     f"{LUMINOSITY} must give a positive, finite viscous clock at t_end in CGS units, not inf s"),
    (dict(t_end=1.7e308), "t_end must give a positive, finite end time in CGS units, not inf s"),
])
def test_parameters_out_of_range_in_cgs_units_are_refused_naming_them(change, message):
    with pytest.raises(ValueError) as exc:
        evolve(Parameters(**dict(SMALL, **change)))
    assert str(exc.value) == message


EXTREMES = (5e-324, 1e-300, 1e-100, 1e-20, 1e20, 1e100, 1e300, 1.7e308)
FIELDS = ("mstar", "lstar", "mdisk", "rc", "alpha", "mu", "rin", "rout", "t_end", "luminosity_time",
          "luminosity_power")


@pytest.mark.parametrize("integrator", ["implicit", "explicit"])
def test_extreme_values_end_in_a_result_a_named_refusal_or_a_stopped_run(integrator):
    """Every field at the extremes of the doubles (and the luminosity history's pairs): nothing but a
    Result, a ValueError naming a parameter, or RunStopped."""
    base = Parameters(nr=20, steps=20, snapshots=1, t_end=1e6, max_steps=500, integrator=integrator)
    changes = [{name: value} for name in FIELDS for value in EXTREMES]
    changes += [dict(luminosity_time=t, luminosity_power=q)
                for t, q in itertools.product((1e-300, 1e5, 1e300), (-1e300, -1000.0, 1000.0, 1e300))]
    names = {f.name for f in dataclasses.fields(Parameters)}
    for change in changes:
        p = dataclasses.replace(base, **change)
        if "rin" in change and p.rin >= p.rout:
            p = dataclasses.replace(p, rout=min(10 * p.rin, 1.7e308))
        try:
            p.validate()
        except ValueError:
            continue
        try:
            with warnings.catch_warnings():
                # A run that overflows on the way may warn before it stops.
                warnings.simplefilter("ignore", RuntimeWarning)
                res = evolve(p)
        except ValueError as exc:
            assert str(exc).split(" must ")[0].replace(" and ", ", ").split(", ")[0] in names, (change, exc)
        except RunStopped:
            pass
        else:
            assert np.all(np.isfinite(res.sigma)), change
