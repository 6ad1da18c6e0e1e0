"""The package's version: the version of gas_f that it was built and installed with."""

from __future__ import annotations

import pathlib
import re
from importlib import metadata
from typing import Optional


def source_tree_version() -> Optional[str]:
    """The version that meson.build declares, when the package runs from its
    source tree (an editable install, or the tree on ``PYTHONPATH``); None
    for an installed package, which has no meson.build beside it."""
    build = pathlib.Path(__file__).resolve().parent.parent / "meson.build"
    try:
        text = build.read_text()
    except OSError:
        return None
    found = re.search(r"project\(\s*'gas_f'.*?\bversion:\s*'([^']+)'", text, re.S)
    return found.group(1) if found else None


def package_version() -> str:
    """The source tree's version where the package runs from one (its files are
    that tree's, whatever a stale install's metadata says), else the installed
    distribution's."""
    tree = source_tree_version()
    if tree is not None:
        return tree
    try:
        return metadata.version("gas_f")
    except metadata.PackageNotFoundError:
        return "unknown"


__version__ = package_version()
