"""The driver package is installed with the module: every one of its files is in the build's list."""

import pathlib
import re

import disk_evolution

ROOT = pathlib.Path(__file__).resolve().parents[1]


def package_files(top: pathlib.Path) -> set:
    """The package's own files below top (subpackages included), as paths relative to it."""
    return {p.relative_to(top).as_posix() for p in top.rglob("*")
            if p.suffix in (".py", ".typed", ".csv", ".ecsv", ".json") and "__pycache__" not in p.parts}


def test_every_file_of_the_package_is_installed():
    listed = set(re.findall(r"'disk_evolution/([\w./-]+)'", (ROOT / "meson.build").read_text()))
    present = package_files(ROOT / "disk_evolution")
    assert listed == present
    # The package imported here (installed or from the tree) has them all.
    assert present <= package_files(pathlib.Path(disk_evolution.__file__).parent)
