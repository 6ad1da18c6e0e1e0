"""The API reference (docs/api.md) lists every public module of the driver package, and only those."""

import importlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[1]
PACKAGE = ROOT / "disk_evolution"


def public_modules():
    """Dotted names below disk_evolution of its modules and subpackages whose names do not start with _."""
    names = set()
    for path in PACKAGE.rglob("*.py"):
        parts = path.relative_to(PACKAGE).with_suffix("").parts
        if parts[-1] == "__init__":
            parts = parts[:-1]
        if parts and not any(part.startswith("_") for part in parts):
            names.add(".".join(parts))
    return names


def test_api_page_lists_every_public_module_and_each_imports():
    text = (ROOT / "docs" / "api.md").read_text()
    listing = text.split(".. autosummary::", 1)[1].split("```", 1)[0]
    listed = re.findall(r"^   ([\w.]+)$", listing, re.M)
    assert len(listed) == len(set(listed))
    assert set(listed) == public_modules()
    for name in listed:
        importlib.import_module(f"disk_evolution.{name}")
