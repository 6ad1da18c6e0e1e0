"""The example driver: a viscous disk evolved with the module against its exact solution."""

import importlib
import math
import pathlib
import sys
import types
import warnings

import numpy as np
import pytest

import gas_f

scipy = pytest.importorskip("scipy")
from scipy import integrate  # noqa: E402

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "viscous_disk.py"


@pytest.fixture(scope="module")
def vd():
    # The example is a script, not a package: import it from its folder.
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        yield importlib.import_module(EXAMPLE.stem)
    finally:
        sys.path.remove(str(EXAMPLE.parent))
        sys.modules.pop(EXAMPLE.stem, None)


# A small run: 40 cells from 1 to 1000 au (d ln r = 0.17) over about one
# viscous time, which takes well under a second with either integrator.
SMALL = dict(nr=40, t_end=2.5e6, snapshots=2, steps=200)

# Tolerances on the mass-weighted relative L1 error. The explicit integrator
# is first order in space (upwind fluxes of the viscous velocity): at
# d ln r = 0.17 it errs by about 4.2 %, halving when the cells double, and
# 8 % leaves room for that. The implicit one differences the viscous flux
# centrally and errs by about 0.5 % here (0.55 % with the open edges); 1.5 %
# still holds a first-order scheme's bound at this resolution to a third.
# Transport of the wrong sign moves mass the wrong way and errs by order
# unity or more (see test_sign_error_in_viscous_transport_is_caught).
TOLERANCE = {"implicit": 1.5e-2, "explicit": 8e-2}


def test_exact_solution_carries_its_mass_and_solves_the_diffusion_equation(vd):
    au, msun, year = gas_f.constants.au, gas_f.constants.m_sun, gas_f.constants.year
    mass, r1, t_s = 0.01 * msun, 30 * au, 2.5e6 * year
    for t in (0.0, 2.0 * t_s):
        total, _ = integrate.quad(lambda r: 2 * math.pi * r * vd.analytic_sigma(r, t, mass, r1, t_s),
                                  0.0, 200 * r1, limit=200, points=[r1, 10 * r1])
        assert total == pytest.approx(mass / math.sqrt(1 + t / t_s), rel=1e-9)
    # dSigma/dt = (3/r) d/dr [r^1/2 d/dr(nu Sigma r^1/2)] with nu = nu1 r/r1,
    # t_s = r1^2 / (3 nu1), checked by central differences.
    nu1 = r1 * r1 / (3 * t_s)
    sig = lambda r, t: vd.analytic_sigma(r, t, mass, r1, t_s)  # noqa: E731
    q = lambda r, t: nu1 * r / r1 * sig(r, t) * math.sqrt(r)  # noqa: E731
    for r in (0.3 * r1, r1, 4 * r1):
        t, h, k = 0.7 * t_s, 1e-3 * r, 1e-4 * t_s
        flux = lambda x: math.sqrt(x) * (q(x + h, t) - q(x - h, t)) / (2 * h)  # noqa: E731
        rhs = 3 / r * (flux(r + h) - flux(r - h)) / (2 * h)
        lhs = (sig(r, t + k) - sig(r, t - k)) / (2 * k)
        assert lhs == pytest.approx(rhs, rel=1e-4)


def test_viscosity_of_the_chain_is_proportional_to_radius(vd):
    au = gas_f.constants.au
    r = np.geomspace(1, 1000, 50) * au
    nu, _ = vd.disk_viscosity(r, gas_f.constants.m_sun, 3.828e33, 1e-3, 2.3 * gas_f.constants.m_p)
    ratio = nu / r
    # The fourth root in t_pass is within one ulp of exact; nothing else rounds much.
    assert np.max(np.abs(ratio / ratio[0] - 1)) < 1e-14


@pytest.mark.parametrize("nr", [5, 6, 9])
def test_tridiagonal_pattern_stores_every_diagonal_entry(vd, nr, rng):
    a, b, c = rng.normal(size=(3, nr))
    b[0] = b[-1] = 0.0          # boundary rows of the Jacobian are zero
    a[0] = c[-1] = 0.0
    csc = vd.TridiagonalCSC(nr)
    data = csc.fill(a, b, c)
    dense = np.diag(b) + np.diag(a[1:], -1) + np.diag(c[:-1], 1)
    assert np.array_equal(csc.matrix(data).toarray(), dense)
    assert csc.indices.dtype == np.int32 and csc.indptr.dtype == np.int32
    # The zero diagonal entries are stored, so I - dt*J gets its ones there.
    amod = gas_f.modified_jacobian(0.5, data, csc.indices, csc.indptr)
    assert np.array_equal(csc.matrix(amod).toarray(), np.eye(nr) - 0.5 * dense)


@pytest.mark.parametrize("boundary", ["analytic", "open"])
@pytest.mark.parametrize("integrator", ["implicit", "explicit"])
def test_evolution_matches_the_exact_solution_and_conserves_mass(vd, integrator, boundary):
    cfg = vd.Config(integrator=integrator, boundary=boundary, **SMALL)
    advanced = []
    res = vd.evolve(cfg, progress=advanced.append)
    assert res.sigma.shape == res.sigma_exact.shape == (3, cfg.nr)
    assert np.array_equal(res.sigma[0], res.sigma_exact[0])
    assert res.l1[0] == 0.0
    assert np.all(res.l1[1:] < TOLERANCE[integrator]), res.l1
    # The disk has really evolved: it lost a good part of its mass inward.
    assert res.mass_inner > 0.1 * res.mass_initial
    assert res.mass_final < 0.9 * res.mass_initial
    # The boundary fluxes are those the steps applied, so the budget closes
    # to rounding (the steps' rounding errors add up over a few hundred to
    # a few thousand steps).
    assert abs(res.mass_imbalance) < 1e-12
    assert res.mass_floor == 0.0
    assert sum(advanced) == pytest.approx(cfg.t_end, rel=1e-12)
    assert len(advanced) == res.steps


@pytest.mark.parametrize("integrator", ["implicit", "explicit"])
def test_sign_error_in_viscous_transport_is_caught(vd, integrator, monkeypatch):
    """Viscous transport of the wrong sign fails the tolerance of the test above."""

    def flipped(name):
        real = getattr(gas_f, name)
        if name == "jac_abc":
            return lambda *a, **k: tuple(-x for x in real(*a, **k))
        return lambda *a, **k: -real(*a, **k)

    fake = types.SimpleNamespace(**{n: getattr(gas_f, n) for n in dir(gas_f) if not n.startswith("__")})
    fake.jac_abc, fake.v_visc = flipped("jac_abc"), flipped("v_visc")
    monkeypatch.setattr(vd, "gas_f", fake)
    # The correct run takes 200 implicit or about 1200 explicit steps.
    cfg = vd.Config(integrator=integrator, max_steps=20_000, **dict(SMALL, snapshots=1))
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        try:
            res = vd.evolve(cfg)
        except RuntimeError as exc:       # blew up, or the steps shrank without end
            assert "run stopped" in str(exc)
        else:
            assert not res.l1[-1] < TOLERANCE[integrator]


def test_default_run_meets_its_accuracy_and_budget(vd):
    res = vd.evolve(vd.Config())
    assert res.l1[-1] < 1e-2
    assert abs(res.mass_imbalance) < 1e-10
    assert res.times[-1] / res.t_s > 3     # a few viscous times


def test_main_reports_and_writes_the_figure(vd, tmp_path, capsys):
    png = tmp_path / "disk.png"
    rc = vd.main(["--nr", "40", "--t-end", "2.5e6", "--steps", "100", "--snapshots", "2",
                  "--boundary", "open", "--output", str(png)])
    out, err = capsys.readouterr()
    assert rc == 0
    assert err == ""          # no progress bar when stderr is not a terminal
    for text in ("relative L1 error at t_end", "mass budget [M_sun]: initial",
                 "left through the inner edge", "relative imbalance", "us per step",
                 f"figure: {png}"):
        assert text in out
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("argv, message", [
    (["--nr", "3"], "need nr >= 5"),
    (["--rin", "10", "--rout", "5"], "0 < rin < rout"),
])
def test_main_rejects_bad_parameters(vd, argv, message, tmp_path, capsys):
    assert vd.main(argv + ["--no-plot"]) == 2
    assert message in capsys.readouterr().err


def test_help_gives_units(vd, capsys):
    with pytest.raises(SystemExit) as exc:
        vd.parse_args(["--help"])
    assert exc.value.code == 0
    text = capsys.readouterr().out
    for unit in ("[M_sun]", "[L_sun]", "[au]", "[yr]", "[proton masses]", "[g cm^-2]"):
        assert unit in text
