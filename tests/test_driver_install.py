"""The driver package is installed with the module: every one of its files is in the build's list."""

import pathlib
import re

import disk_evolution

ROOT = pathlib.Path(__file__).resolve().parents[1]


def test_every_file_of_the_package_is_installed():
    listed = set(re.findall(r"'disk_evolution/([\w.]+)'", (ROOT / "meson.build").read_text()))
    present = {p.name for p in (ROOT / "disk_evolution").iterdir() if p.suffix in (".py", ".typed")}
    assert listed == present
    # The package imported here (installed or from the tree) has them all.
    here = pathlib.Path(disk_evolution.__file__).parent
    assert present <= {p.name for p in here.iterdir()}
